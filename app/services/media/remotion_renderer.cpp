// The cinematic renderer: one narration track for the whole video, the scenes as timed cuts
// in a props file, and one run of the composer project's own renderer.
#include "services/media/render_client.h"

#include "services/media/background_layer.h"
#include "services/media/file_copy.h"
#include "services/media/render_forms.h"
#include "services/media/render_steps.h"
#include "services/media/render_timing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const std::optional<MusicBed> music = job.music;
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
        Json cut = forms::sceneToCut(i, scene.scene, start, seconds);
        if (const std::optional<SceneBackground>& background = scene.scene.background) {
            // Beside the narration in the composer's public folder, which is all it can read.
            const QString name = u"studio_background_%1.%2"_s.arg(i).arg(
                QFileInfo(background->file).suffix().toLower());
            QDir().mkpath(*project + u"/public"_s);
            const QString target = *project + u"/public/"_s + name;
            try {
                co_await copyFileReplacing(background->file, target);
            } catch (const FileCopyException& error) {
                throw RenderException(
                    u"Scene %1's background cannot be copied: %2"_s.arg(i + 1).arg(
                        error.message()));
            }
            cut["background"] = {{"kind", background->kind.toStdString()},
                                 {"src", name.toStdString()},
                                 {"start", background->start}};
        }
        cuts.push_back(std::move(cut));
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
    // The music bed reaches the composer mixed into the narration, ducked as in every runtime.
    const QString spoken = music ? run.file(u"rm_spoken.wav"_s) : track;
    const QStringList concat{u"-hide_banner"_s, u"-y"_s, u"-f"_s, u"concat"_s, u"-safe"_s, u"0"_s,
                             u"-i"_s,           list,    u"-c"_s, u"copy"_s,   spoken};
    const QString joinFailure = u"Joining the narration failed: %1"_s;
    co_await run.step(u"ffmpeg"_s, concat, joinFailure);
    if (music) {
        const QStringList mixing{
            u"-hide_banner"_s,
            u"-y"_s,
            u"-i"_s,
            spoken,
            u"-stream_loop"_s,
            u"-1"_s,
            u"-i"_s,
            music->file,
            u"-filter_complex"_s,
            media_layers::musicGraph(u"0:a"_s, u"1:a"_s, start, music->volume, u"mixed"_s),
            u"-map"_s,
            u"[mixed]"_s,
            u"-ar"_s,
            u"44100"_s,
            u"-ac"_s,
            u"2"_s,
            track};
        co_await run.step(u"ffmpeg"_s, mixing, u"Mixing the music failed (%1)"_s);
    }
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
