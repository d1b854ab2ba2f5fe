// The motion renderer's place in the render client: narration as in the other runtimes, then
// one encode of frames the scene painter draws.
#include "services/media/render_client.h"

#include "services/media/motion_renderer.h"
#include "services/media/render_forms.h"
#include "services/media/render_steps.h"
#include "services/media/render_timing.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace corvana {

using namespace Qt::StringLiterals;
namespace forms = render_forms;

QCoro::Task<RenderResult> RenderClient::renderMotion(RenderJob job,
                                                     RenderProgressCallback progress) const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw RenderException(u"the motion renderer draws with QtGui and needs a "
                              "QGuiApplication (the offscreen platform will do)"_s);
    // Read before any tool runs, so chart data of the wrong kind fails at once.
    QList<Scene> drawn;
    for (int i = 0; i < job.scenes.size(); ++i)
        drawn.append(motion::sceneForFrames(job.scenes[i], i));

    render_steps::RenderWorkspace run(m_runner, m_cancellation);
    const int count = static_cast<int>(job.scenes.size());
    SceneTimer timer(run, *m_cache, std::move(job.scenes), std::move(job.voice), u"mo_narr_"_s,
                     progress);
    timer.setCaptioned(job.captions || job.captionTiming);
    const SceneTiming timing = co_await timeAllScenes(timer);
    m_cache->trim(timer.usedKeys());
    run.throwIfCancelled();
    QStringList narrations;
    for (const TimedScene& scene : timing.scenes)
        narrations.append(scene.narration);
    const QList<double> durations = timing.durations();

    // One narration track for the whole video: each narration decoded to a raw segment of its
    // scene's length, then crossfaded like the pictures.
    const motion::Timeline timeline = motion::timeline(durations);
    QStringList segments;
    for (int i = 0; i < count; ++i) {
        QString segment;
        if (!narrations[i].isEmpty()) {
            segment = run.file(u"mo_seg_"_s, i, u".pcm"_s);
            co_await run.step(
                u"ffmpeg"_s,
                motion::narrationSegmentArguments(narrations[i], durations[i], segment),
                u"Preparing the narration failed for scene %1 (%2)"_s.arg(i + 1));
        }
        segments.append(segment);
    }
    const QString track = run.file(u"mo_narration.pcm"_s);
    // Off the UI thread: a long video's track is tens of megabytes.
    QFuture<QString> mixing = QtConcurrent::run([timeline, segments, track]() -> QString {
        try {
            motion::mixNarrationTrack(timeline, segments, track);
            return QString();
        } catch (const RenderException& error) {
            return error.message();
        }
    });
    if (const QString failure = co_await mixing; !failure.isEmpty())
        throw RenderException(failure);
    for (const QString& segment : std::as_const(segments)) {
        if (!segment.isEmpty())
            QFile::remove(segment);
    }
    run.throwIfCancelled();

    const QString output = run.file(u"render.mp4"_s);
    QList<QList<captions::Cue>> sceneCues;
    for (const TimedScene& scene : timing.scenes)
        sceneCues.append(scene.cues);
    const QList<captions::Cue> cues = captions::videoCues(sceneCues, timeline.starts);
    const EncodeSettings settings{job.format, job.quality};
    auto drawer =
        std::make_shared<motion::FrameDrawer>(std::move(drawn), timeline, settings.size());
    if (job.captions)
        drawer->setCaptions(cues);
    motion::FrameEncoder encoder;
    int reportedScene = -1;
    const auto onFrame = [&](int frame) {
        const int scene = motion::frameState(timeline, frame - 1).base.scene;
        if (scene != reportedScene) {
            reportedScene = scene;
            render_steps::report(progress, RenderPhase::encoding, scene, count);
        }
    };
    QStringList encoding = motion::encoderArguments(track, output, settings);
    co_await encoder.run(drawer, std::move(encoding), onFrame, m_cancellation);
    const QString path = run.finish(output, u"Encoding the video failed: %1"_s);
    co_return RenderResult{path, framesSeconds(timeline.frameCount), render_steps::fileSize(path),
                           cues};
}

} // namespace corvana
