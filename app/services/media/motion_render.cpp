// The motion renderer's place in the render client: narration as in the other runtimes, then
// one encode of frames the scene painter draws.
#include "services/media/render_client.h"

#include "services/media/background_layer.h"
#include "services/media/motion_renderer.h"
#include "services/media/render_forms.h"
#include "services/media/render_steps.h"
#include "services/media/render_timing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace corvana {

using namespace Qt::StringLiterals;
namespace forms = render_forms;

namespace {

// Each scene's picture, covered to the frame, or its clip's frames decoded into the run's folder.
QCoro::Task<QList<motion::BackdropMedia>> backdropMedia(const render_steps::RenderWorkspace& run,
                                                        QList<Scene> scenes,
                                                        QList<double> durations, QSize frame)
{
    QList<motion::BackdropMedia> media;
    for (qsizetype i = 0; i < scenes.size(); ++i) {
        motion::BackdropMedia item;
        const std::optional<SceneBackground>& background = scenes[i].background;
        // Fills in the scene number only, counted from 1; a later arg() replaces the lowest marker
        // left, which is %2.
        const QString failure = u"Scene %1's background cannot be read: %2"_s.arg(i + 1);
        if (background && background->isClip()) {
            // The closing underscore keeps scenes apart when the frames are counted:
            // "mo_bg_1_*.jpg" does not match the files of scene index 10.
            const QString stem = u"mo_bg_"_s + QString::number(i) + u'_';
            // Written from inside the run's folder: a "%" in its path is no frame number.
            const QStringList arguments = media_layers::clipFramesArguments(
                *background, frame, durations.value(i), stem + u"%05d.jpg"_s);
            co_await run.step(u"ffmpeg"_s, arguments, failure, std::chrono::minutes(10),
                              run.directory());
            item.framePrefix = run.file(stem);
            // Counted on disk, since FrameDrawer clamps its frame number between 1 and this count
            // and so needs at least one.
            item.frameCount =
                int(QDir(run.directory()).entryList({stem + u"*.jpg"_s}, QDir::Files).size());
            if (item.frameCount == 0)
                throw RenderException(failure.arg(background->file));
        } else if (background) {
            // Off the UI thread: a large picture takes a moment to decode and scale.
            const QString path = background->file;
            QFuture<QImage> reading =
                QtConcurrent::run([path, frame] { return media_layers::coverImage(path, frame); });
            item.cover = co_await reading;
            if (item.cover.isNull())
                throw RenderException(failure.arg(QFileInfo(path).fileName()));
        }
        // Appended for scenes without a background too, because FrameDrawer looks media up by
        // scene index; an empty entry gives the painted backdrop.
        media.append(std::move(item));
    }
    co_return media;
}

} // namespace

// Works in stages that hand files on through the run's folder: narration timing, raw segments, one
// mixed track, optional music, background pictures, then frames piped into the encoder. The scenes
// and voice are moved out of the job on the way, so what later stages need of the scenes is taken
// first.
QCoro::Task<RenderResult> RenderClient::renderMotion(RenderJob job,
                                                     RenderProgressCallback progress) const
{
    // The cast also gives null when there is no application object at all.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw RenderException(u"the motion renderer draws with QtGui and needs a "
                              "QGuiApplication (the offscreen platform will do)"_s);
    // Read before any tool runs, so chart data of the wrong kind fails at once.
    QList<Scene> drawn;
    for (int i = 0; i < job.scenes.size(); ++i)
        drawn.append(motion::sceneForFrames(job.scenes[i], i));

    const std::optional<MusicBed> music = job.music;
    render_steps::RenderWorkspace run(m_runner, m_cancellation);
    // Counted here because the next statement moves the scenes away.
    const int count = static_cast<int>(job.scenes.size());
    SceneTimer timer(run, *m_cache, std::move(job.scenes), std::move(job.voice), u"mo_narr_"_s,
                     progress);
    // Cues are wanted in both cases, as they are part of the result; only job.captions has them
    // drawn into the frames.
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
    // Holds one entry per scene, empty for a silent one, since mixNarrationTrack goes by scene
    // index and reads an empty name as silence. With the second of three scenes silent, this list
    // has three entries and spoken has two.
    QStringList segments;
    QList<motion::NarrationSegment> spoken;
    for (int i = 0; i < count; ++i) {
        QString segment;
        if (!narrations[i].isEmpty()) {
            segment = run.file(u"mo_seg_"_s, i, u".pcm"_s);
            spoken.append({narrations[i], durations[i], segment});
        }
        segments.append(segment);
    }
    // With no narration at all ffmpeg would have no input; the mixer then writes a silent track by
    // itself.
    if (!spoken.isEmpty()) {
        co_await run.step(u"ffmpeg"_s, motion::narrationSegmentArguments(spoken),
                          u"Preparing the narration failed (%1)"_s);
    }
    QString track = run.file(u"mo_narration.pcm"_s);
    // Off the UI thread: a long video's track is tens of megabytes.
    QFuture<QString> mixing = QtConcurrent::run([timeline, segments, track]() -> QString {
        // The message travels as the result, empty on success, and is thrown again after the
        // await: QtConcurrent passes on an exception not derived from QException only as
        // QUnhandledException.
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

    // The mix goes to a second file because ffmpeg cannot write the file it is reading; track then
    // names whichever file the encoder should take.
    if (music) {
        const QString mixed = run.file(u"mo_music.pcm"_s);
        co_await run.step(
            u"ffmpeg"_s,
            media_layers::musicTrackArguments(track, *music, timeline.videoSeconds, mixed),
            u"Mixing the music failed (%1)"_s);
        QFile::remove(track);
        track = mixed;
    }
    // The drawer and the encoder arguments must share this size: raw frames carry no header, so
    // ffmpeg splits the stream by it alone.
    const EncodeSettings settings{job.format, job.quality};
    const QList<motion::BackdropMedia> media =
        co_await backdropMedia(run, drawn, durations, settings.size());

    const QString output = run.file(u"render.mp4"_s);
    QList<QList<captions::Cue>> sceneCues;
    for (const TimedScene& scene : timing.scenes)
        sceneCues.append(scene.cues);
    // Cues are kept per scene, but the drawer looks them up by time in the video, hence the scene
    // starts.
    const QList<captions::Cue> cues = captions::videoCues(sceneCues, timeline.starts);
    auto drawer =
        std::make_shared<motion::FrameDrawer>(std::move(drawn), timeline, settings.size());
    // Captions and media are set before the encoder runs, as copyForThread passes on only what the
    // drawer holds at that moment.
    if (job.captions)
        drawer->setCaptions(cues);
    drawer->setBackdropMedia(media);
    motion::FrameEncoder encoder;
    int reportedScene = -1;
    const auto onFrame = [&](int frame) {
        // The encoder reports how many frames it has handed over, so frame 1 means index 0. During
        // a crossfade base is still the outgoing scene, and the next one is reported once the fade
        // is over.
        const int scene = motion::frameState(timeline, frame - 1).base.scene;
        if (scene != reportedScene) {
            reportedScene = scene;
            render_steps::report(progress, RenderPhase::encoding, scene, count);
        }
    };
    QStringList encoding = motion::encoderArguments(track, output, settings);
    // Throws when cancelled or when ffmpeg fails or stops early, so the output is finished only
    // after the last frame went in. The callback's references stay valid because this coroutine
    // waits here.
    co_await encoder.run(drawer, std::move(encoding), onFrame, m_cancellation);
    const QString path = run.finish(output, u"Encoding the video failed: %1"_s);
    // The length comes from the whole number of frames encoded, not from the unrounded
    // videoSeconds.
    co_return RenderResult{path, framesSeconds(timeline.frameCount), render_steps::fileSize(path),
                           cues};
}

} // namespace corvana
