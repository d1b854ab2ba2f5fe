#include "state/render_run.h"

#include "models/project_naming.h"
#include "services/file_copy.h"
#include "services/render_forms.h"

#include <QPointer>

#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;

RenderRun::RenderRun(RenderJobs jobs, Request request,
                     std::function<void(const RenderResult&)> onRendered, QObject* parent)
    : QObject(parent)
    , m_jobs(std::move(jobs))
    , m_request(std::move(request))
    , m_onRendered(std::move(onRendered))
{
}

RenderRun::~RenderRun()
{
    close();
}

int RenderRun::sceneCount() const
{
    return m_request.payload.is_array() ? static_cast<int>(m_request.payload.size()) : 0;
}

QString RenderRun::renderingText() const
{
    return render_forms::renderingLine(m_request.runtime, sceneCount());
}

QString RenderRun::resultSummary(const RenderResult& result)
{
    return QString::number(std::llround(result.seconds)) + u"s \u00B7 "_s +
           QString::number(std::llround(static_cast<double>(result.bytes) / 1024.0)) + u" KB"_s;
}

QString RenderRun::fileName(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

void RenderRun::onProgress(const RenderProgress& progress)
{
    if (m_closed)
        return;
    const QString phase = renderPhaseName(progress.phase);
    const int count = progress.sceneCount;
    if (progress.scene >= 0) {
        // Narrating a scene comes before encoding it: the scene counts once it is encoded.
        m_stepsDone = progress.scene;
        m_progressLine = u"Scene %1 of %2 \u00B7 "_s.arg(progress.scene + 1).arg(count) + phase;
    } else {
        m_stepsDone = progress.phase == RenderPhase::composing ? count + 1 : count;
        m_progressLine = u"All %1 scenes \u00B7 "_s.arg(count) + phase;
    }
    Q_EMIT changed();
}

QCoro::Task<> RenderRun::render()
{
    if (m_closed || m_rendering)
        co_return;
    QPointer<RenderRun> self(this);
    m_phase = Phase::rendering;
    m_rendering = true;
    m_stepsDone = 0;
    m_progressLine.clear();
    Q_EMIT changed();
    // Copies, as the run may be gone before they finish.
    const auto renderJob = m_jobs.render;
    const auto keepJob = m_jobs.keep;
    std::optional<RenderResult> result;
    try {
        // Named, not temporaries of the co_await expression: g++ 12 can destroy such
        // temporaries twice when the awaited task finishes.
        RenderProgressCallback onProgress = [self](const RenderProgress& progress) {
            if (self)
                self->onProgress(progress);
        };
        Json payload = m_request.payload;
        QString runtime = m_request.runtime;
        QString voice = m_request.voice;
        RenderResult rendered = co_await renderJob(std::move(payload), std::move(runtime),
                                                   std::move(voice), std::move(onProgress));
        if (self && !m_closed && keepJob)
            rendered.path = co_await keepJob(rendered.path);
        result = std::move(rendered);
    } catch (const std::exception&) {
        result.reset(); // every failure reads the same; its text is not shown
    }
    if (!self)
        co_return;
    m_rendering = false;
    if (m_closed)
        co_return;
    if (!result) {
        m_phase = Phase::error;
        Q_EMIT changed();
        co_return;
    }
    m_result = std::move(result);
    m_phase = Phase::done;
    m_stepsDone = stepCount();
    Q_EMIT changed();
    if (m_onRendered)
        m_onRendered(*m_result);
}

QCoro::Task<> RenderRun::startAndRetry()
{
    if (m_closed || m_starting || m_phase != Phase::error)
        co_return;
    QPointer<RenderRun> self(this);
    m_starting = true;
    Q_EMIT changed();
    if (const auto probe = m_jobs.probe)
        co_await probe();
    if (!self || m_closed)
        co_return;
    m_starting = false;
    const bool up = m_jobs.mediaPhase && m_jobs.mediaPhase() == MediaPhase::up;
    Q_EMIT changed();
    if (up)
        co_await render();
}

QCoro::Task<> RenderRun::saveCopy()
{
    if (!m_result || m_closed)
        co_return;
    QPointer<RenderRun> self(this);
    const QString source = m_result->path;
    const std::optional<QString> target =
        m_jobs.chooseSavePath
            ? m_jobs.chooseSavePath(safeFileName(m_request.projectName) + u".mp4"_s)
            : std::nullopt;
    if (!self || m_closed || !target)
        co_return;
    bool failed = false;
    try {
        if (const auto copy = m_jobs.copyFile)
            co_await copy(source, *target);
        else
            co_await copyFileReplacing(source, *target);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self || m_closed)
        co_return;
    Q_EMIT notice(failed ? u"Could not save the file."_s : u"Saved to "_s + *target);
}

void RenderRun::reveal()
{
    if (m_result && m_jobs.reveal)
        m_jobs.reveal(m_result->path);
}

void RenderRun::play()
{
    if (m_result && m_jobs.play)
        m_jobs.play(m_result->path);
}

void RenderRun::close()
{
    if (m_closed)
        return;
    m_closed = true;
    // No render goes on unseen.
    if (m_rendering && m_jobs.cancel)
        m_jobs.cancel();
}

} // namespace corvana
