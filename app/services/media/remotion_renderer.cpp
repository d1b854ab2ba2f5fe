// The cinematic renderer: one narration track for the whole video, the scenes as timed cuts
// in a props file, and one run of the composer project's own renderer.
#include "services/media/render_client.h"

#include "services/media/render_forms.h"
#include "services/media/render_steps.h"
#include "services/media/render_timing.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <optional>

namespace corvana {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace forms = render_forms;

QCoro::Task<RenderResult> RenderClient::renderRemotion(RenderJob job,
                                                       RenderProgressCallback progress) const
{
    const std::optional<QString> project = findComposer();
    if (!project)
        throw RenderException(u"Remotion composer not available"_s);

    render_steps::RenderWorkspace run(m_runner, m_cancellation);
    const int count = static_cast<int>(job.scenes.size());
    SceneTimer timer(run, *m_cache, std::move(job.scenes), std::move(job.voice), u"rm_narr_"_s,
                     progress);
    timer.setCaptioned(job.captions || job.captionTiming);
    const SceneTiming timing = co_await timeAllScenes(timer);
    m_cache->trim(timer.usedKeys());

    render_steps::report(progress, RenderPhase::joining, -1, count);
    Json cuts = Json::array();
    QString concatLines;
    double start = 0.0;
    QList<QList<captions::Cue>> sceneCues;
    QList<double> starts;
    for (int i = 0; i < count; ++i) {
        sceneCues.append(timing.scenes[i].cues);
        starts.append(start);
        const TimedScene& scene = timing.scenes[i];
        const double seconds = scene.seconds;
        // The composer plays the cuts one after the other, without crossfades.
        cuts.push_back(forms::sceneToCut(i, scene.scene, start, seconds));
        // Each segment lasts exactly its cut, so the track stays in step with the pictures.
        const QString segment = run.file(u"rm_seg_"_s, i, u".wav"_s);
        QStringList arguments{u"-hide_banner"_s, u"-y"_s};
        if (!scene.narration.isEmpty())
            arguments << u"-i"_s << scene.narration << u"-af"_s << u"apad"_s << u"-t"_s
                      << forms::durationText(seconds) << u"-ar"_s << u"44100"_s << u"-ac"_s
                      << u"2"_s << segment;
        else
            arguments << u"-f"_s << u"lavfi"_s << u"-i"_s << u"anullsrc=r=44100:cl=stereo"_s
                      << u"-t"_s << forms::durationText(seconds) << segment;
        co_await run.step(u"ffmpeg"_s, arguments,
                          u"Preparing the narration failed for scene %1 (%2)"_s.arg(i + 1));
        concatLines += forms::concatListLine(segment);
        start += seconds;
    }

    QDir().mkpath(*project + u"/public"_s);
    const QString list = run.file(u"rm_concat.txt"_s);
    render_steps::writeFile(list, concatLines.toUtf8());
    // The composer reads the track from its project; an earlier render's track must never pass
    // for this one's, so it goes before ffmpeg writes the new one.
    const QString track = *project + u"/public/studio_narration.wav"_s;
    QFile::remove(track);
    const QStringList concat{u"-hide_banner"_s, u"-y"_s, u"-f"_s, u"concat"_s, u"-safe"_s, u"0"_s,
                             u"-i"_s,           list,    u"-c"_s, u"copy"_s,   track};
    const QString joinFailure = u"Joining the narration failed: %1"_s;
    co_await run.step(u"ffmpeg"_s, concat, joinFailure);
    if (render_steps::fileSize(track) == 0)
        throw RenderException(joinFailure.arg(u"ffmpeg wrote no track"_s));

    const QString props = run.file(u"rm_props.json"_s);
    // Widescreen 1080p is every composer's own frame: its props stay as they always were.
    std::optional<RenderFormat> format;
    if (job.format != RenderFormat{})
        format = job.format;
    const QList<captions::Cue> cues = captions::videoCues(sceneCues, starts);
    render_steps::writeFile(props,
                            QByteArray::fromStdString(forms::propsFileText(
                                cuts, format, job.captions ? cues : QList<captions::Cue>())));

    render_steps::report(progress, RenderPhase::composing, -1, count);
    const QString output = run.file(u"render.mp4"_s);
    // "--no": npx must never download a composer; it runs the project's own program or fails.
    const QStringList arguments{
        u"--no"_s,      u"remotion"_s, u"render"_s,  *project + u"/src/index.tsx"_s,
        u"Explainer"_s, output,        u"--props"_s, props};
    const CommandResult rendered = co_await run.run(u"npx"_s, arguments, 600s, *project);
    if (rendered.exitCode != 0)
        throw RenderException(u"remotion failed: "_s + forms::tail(rendered.stderrText));

    const QString path = run.finish(output, u"remotion failed: %1"_s);
    int frames = 0;
    for (const TimedScene& scene : timing.scenes)
        frames += clipFrames(scene.seconds);
    co_return RenderResult{path, framesSeconds(frames), render_steps::fileSize(path), cues};
}

} // namespace corvana
