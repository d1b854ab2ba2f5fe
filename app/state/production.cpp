/*
 * Keeps a project's pipeline stage, voice, runtime and latest render, and works out the approve
 * label, whether a finished render moves the stage on, and whether it is out of date.
 */
#include "state/production.h"

namespace corvana {

using namespace Qt::StringLiterals;

Production::Production(int stage, QString voice, QString runtime, RenderRecord render)
    : m_stage(clampStage(stage))
    , m_voice(std::move(voice))
    , m_runtime(std::move(runtime))
    , m_render(std::move(render))
{
}

QString Production::stageName() const
{
    return pipelineStages().at(m_stage).key;
}

QString Production::approveLabel() const
{
    if (atPublish())
        return u"Export video"_s;
    if (atCompose())
        return u"Render"_s;
    return u"Approve & continue"_s;
}

void Production::setRender(const QString& path, double seconds, qint64 bytes)
{
    // No inputs are recorded, so renderOutdated() returns false for this render.
    m_render = {path, seconds, bytes, std::nullopt};
}

bool Production::recordRender(const RenderResult& result, std::optional<QString> inputs)
{
    // The record is replaced at any stage, but only at compose does the stage advance.
    m_render = {result.path,       result.seconds, result.bytes,
                std::move(inputs), result.quality, result.format};
    if (!atCompose())
        return false;
    setStage(m_stage + 1);
    return true;
}

bool Production::renderOutdated(const std::function<QString()>& fingerprint) const
{
    // fingerprint() is called last, only when a render has recorded inputs to compare.
    return m_render.path && !m_render.path->isEmpty() && m_render.inputs &&
           *m_render.inputs != fingerprint();
}

bool Production::offer(const QStringList& choices, QStringList& list, QString& current)
{
    if (choices.isEmpty())
        return false;
    list = choices;
    // A current choice that is still offered is kept; otherwise the first one replaces it.
    if (!choices.contains(current))
        current = choices.first();
    return true;
}

} // namespace corvana
