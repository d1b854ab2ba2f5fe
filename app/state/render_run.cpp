#include "state/render_run.h"

#include "models/project_naming.h"
#include "services/media/file_copy.h"
#include "services/media/render_forms.h"

#include <QPointer>

#include <algorithm>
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
    if (!draftsOffered())
        m_request.job.quality = RenderQuality::standard;
}

RenderRun::~RenderRun()
{
    close();
}

int RenderRun::sceneCount() const
{
    return static_cast<int>(m_request.job.scenes.size());
}

bool RenderRun::draftsOffered() const
{
    return m_request.job.runtime != RenderRuntime::remotion;
}

bool RenderRun::qualityChoosable() const
{
    return draftsOffered() && m_awaitingRenderer && !m_closed;
}

QString RenderRun::frameText() const
{
    const QSize frame = encodedFrameSize(m_request.job.format, quality());
    return QString::number(std::min(frame.width(), frame.height())) + u'p';
}

QString RenderRun::suggestedFileName() const
{
    const bool draft =
        m_result ? m_result->quality == RenderQuality::draft : quality() == RenderQuality::draft;
    return safeFileName(m_request.projectName) + m_request.job.format.fileNameSuffix(draft) +
           u".mp4"_s;
}

QString RenderRun::renderingText() const
{
    QString line = render_forms::renderingLine(runtime(), sceneCount());
    // Widescreen 1080p is what every render made before formats: only another one is named,
    // or a draft, which is made smaller.
    const VideoFormat& format = m_request.job.format;
    if (quality() == RenderQuality::draft) {
        const QSize frame = encodedFrameSize(format, quality());
        return line + u'\n' + format.label() +
               u" \u00B7 draft at %1 \u00D7 %2"_s.arg(frame.width()).arg(frame.height());
    }
    if (format == VideoFormat{})
        return line;
    return line + u'\n' + format.label() + u" \u00B7 "_s + format.pixelsText();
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
    // A render being cancelled for another choice reports no more: the next one starts over.
    if (m_closed || m_restart)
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

namespace {

// A renderer's message, cut so that a tool's long complaint cannot grow the dialog off screen.
QString failureText(const std::exception& error)
{
    constexpr qsizetype limit = 600;
    QString text;
    if (const auto* service = dynamic_cast<const ServiceException*>(&error))
        text = service->message();
    else
        text = QString::fromUtf8(error.what());
    text = text.trimmed();
    if (text.isEmpty())
        text = u"The render failed."_s;
    return text.size() > limit ? text.left(limit - 1) + u"\u2026"_s : text;
}

} // namespace

QCoro::Task<> RenderRun::render()
{
    if (m_closed || m_rendering)
        co_return;
    QPointer<RenderRun> self(this);
    m_phase = Phase::rendering;
    m_rendering = true;
    m_awaitingRenderer = true;
    m_stepsDone = 0;
    m_progressLine.clear();
    m_errorText.clear();
    m_mediaDown = false;
    Q_EMIT changed();
    // Copies, as the run may be gone before they finish.
    const auto renderJob = m_jobs.render;
    const auto keepJob = m_jobs.keep;
    std::optional<RenderResult> result;
    QString failure;
    try {
        // Named, not temporaries of the co_await expression: g++ 12 can destroy such
        // temporaries twice when the awaited task finishes.
        RenderProgressCallback onProgress = [self](const RenderProgress& progress) {
            if (self)
                self->onProgress(progress);
        };
        RenderJob job = m_request.job;
        RenderResult rendered = co_await renderJob(std::move(job), std::move(onProgress));
        if (self && !m_closed && keepJob) {
            QString name = m_request.projectName;
            rendered.path = co_await keepJob(std::move(name), rendered.path);
        }
        result = std::move(rendered);
    } catch (const std::exception& error) {
        result.reset();
        failure = failureText(error);
    }
    if (!self)
        co_return;
    m_awaitingRenderer = false;
    if (m_closed) {
        m_rendering = false;
        co_return;
    }
    if (m_restart) {
        // Another choice was made meanwhile. A render that finished before the cancel took
        // effect is kept and recorded all the same: it is the project's render file now.
        m_restart = false;
        m_rendering = false;
        if (result && m_onRendered)
            m_onRendered(*result);
        if (self)
            co_await render();
        co_return;
    }
    if (!result) {
        // Cancelled from elsewhere (the dialog's own Cancel closes it first): not a failure.
        if (failure == u"Render cancelled") {
            m_rendering = false;
            m_phase = Phase::cancelled;
            Q_EMIT changed();
            co_return;
        }
        // Whether the media tools are up decides what is on offer; the render's own message is
        // shown either way. The quality is no longer to be chosen meanwhile.
        Q_EMIT changed();
        if (const auto probe = m_jobs.probe)
            co_await probe();
        if (!self)
            co_return;
        m_rendering = false;
        if (m_closed)
            co_return;
        m_errorText = failure;
        m_mediaDown = !m_jobs.mediaPhase || m_jobs.mediaPhase() != MediaPhase::up;
        m_phase = Phase::error;
        Q_EMIT changed();
        co_return;
    }
    m_rendering = false;
    m_result = std::move(result);
    m_phase = Phase::done;
    m_stepsDone = stepCount();
    Q_EMIT changed();
    if (m_onRendered)
        m_onRendered(*m_result);
}

void RenderRun::chooseMusic(const std::optional<MusicBed>& music)
{
    if (!musicChoosable() || music == m_request.job.music)
        return;
    m_request.job.music = music;
    restartForChoice();
}

void RenderRun::chooseQuality(RenderQuality quality)
{
    if (!qualityChoosable() || quality == this->quality())
        return;
    m_request.job.quality = quality;
    Q_EMIT qualityChosen(quality);
    restartForChoice();
}

void RenderRun::restartForChoice()
{
    if (m_rendering && !m_restart) {
        m_restart = true;
        if (m_jobs.cancel)
            m_jobs.cancel();
    }
    m_stepsDone = 0;
    m_progressLine.clear();
    Q_EMIT changed();
}

QCoro::Task<> RenderRun::startAndRetry()
{
    if (m_closed || m_starting || m_phase != Phase::error || !m_mediaDown)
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
        m_jobs.chooseSavePath ? m_jobs.chooseSavePath(suggestedFileName()) : std::nullopt;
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
