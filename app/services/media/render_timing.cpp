/*
 * Finds out how long each scene lasts and where it starts, by having its narration spoken first
 * and fitting the clip around it. SceneTimer works through the scenes in order: m_timed holds the
 * finished ones, and its size is the index of the next, so one call of next or nextTwo must be
 * finished before another begins. Speech comes from the cache where it can and is stored there
 * after being spoken. Once scenes are timed, timing() lays them end to end, overlapped by the
 * crossfades, and counts the frames.
 */
#include "services/media/render_timing.h"

#include "build_info.h"

#include "services/media/render_forms.h"
#include "services/media/render_steps.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace corvana {

using namespace Qt::StringLiterals;
namespace forms = render_forms;

// Rounds up, so a clip is not shorter than asked: at 30 frames a second 2.01 s is 60.3 frames and
// becomes 61.
int clipFrames(double seconds)
{
    // The tolerance keeps a length that is already whole frames (n / 30, never exact in binary)
    // at n frames rather than one more.
    return int(std::ceil(seconds * videoFrameRate - 1e-6));
}

double framesSeconds(int frames)
{
    return double(frames) / videoFrameRate;
}

// Full clip lengths, with the crossfade overlap not yet taken off, as crossfadeJoin is given them.
QList<double> SceneTiming::durations() const
{
    QList<double> seconds;
    seconds.reserve(scenes.size());
    for (const TimedScene& scene : scenes)
        seconds.append(scene.seconds);
    return seconds;
}

// The workspace cannot be copied, so the timer works on the caller's and must not outlive it.
SceneTimer::SceneTimer(const render_steps::RenderWorkspace& workspace, SceneCache& cache,
                       QList<RenderScene> scenes, QString voice, QString narrationStem,
                       RenderProgressCallback progress)
    : m_workspace(workspace)
    , m_cache(cache)
    , m_scenes(std::move(scenes))
    , m_voice(std::move(voice))
    , m_narrationStem(std::move(narrationStem))
    , m_progress(std::move(progress))
{
}

// Needs at least one scene left. The scene is appended only after its timing succeeded, so after
// an exception the same index is still next.
QCoro::Task<TimedScene> SceneTimer::next()
{
    TimedScene timed = co_await timeScene(static_cast<int>(m_timed.size()));
    m_timed.append(timed);
    co_return timed;
}

QCoro::Task<> SceneTimer::nextTwo()
{
    const int index = static_cast<int>(m_timed.size());
    // With a single scene left there is no partner, so it is timed alone.
    if (index + 1 >= sceneCount()) {
        co_await next();
        co_return;
    }
    // Both are always awaited, whatever the first does: neither may outlive this timer.
    QCoro::Task<TimedScene> first = timeScene(index);
    // A QCoro task starts running when it is called, so the second scene is already under way
    // while the first is awaited.
    QCoro::Task<TimedScene> second = timeScene(index + 1);
    std::optional<TimedScene> firstTimed;
    std::optional<TimedScene> secondTimed;
    std::exception_ptr error;
    try {
        firstTimed = co_await std::move(first);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        secondTimed = co_await std::move(second);
    } catch (...) {
        // When both fail, the error of the earlier scene is the one reported.
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
    // Appended in scene order and only when both succeeded; m_timed would otherwise no longer
    // match the scene indices.
    m_timed.append(*firstTimed);
    m_timed.append(*secondTimed);
}

// The narration comes first because the clip length depends on it. A scene with nothing to say
// keeps an empty narration path and counts 0 seconds of speech.
QCoro::Task<TimedScene> SceneTimer::timeScene(int index)
{
    TimedScene timed{m_scenes.at(index), QString(), 0.0, 0.0};
    const QString text = narrationText(timed.scene);
    double narrationSeconds = 0.0;
    if (!text.isEmpty()) {
        timed.narration = m_workspace.file(m_narrationStem, index, u".aiff"_s);
        if (m_captioned)
            narrationSeconds = co_await narrateSentences(text, timed.narration, index, &timed.cues);
        else
            narrationSeconds = co_await narrate(text, timed.narration, index);
    }
    // Brought up to whole frames, so that the seconds and the frame count agree: 5.01 s becomes
    // 151 frames, 5.033 s.
    timed.seconds =
        framesSeconds(clipFrames(forms::clipDuration(timed.scene.seconds, narrationSeconds)));
    // Every clip lasts at least 1.5 s, so the crossfade into the next is half a second
    // (crossfadeJoin); a caption still showing then would sit over the next scene's.
    if (index + 1 < sceneCount()) {
        // In a 5 s clip a cue ending at 4.9 is cut to 4.5. The last scene is left out, as no fade
        // follows it.
        for (captions::Cue& cue : timed.cues)
            cue.end = std::min(cue.end, timed.seconds - 0.5);
    }
    co_return timed;
}

// Leaves the audio at `path` and returns its length, from the cache if possible.
QCoro::Task<double> SceneTimer::narrate(QString text, QString path, int index)
{
    const int count = sceneCount();
    if (!m_cache.enabled()) {
        render_steps::report(m_progress, RenderPhase::narrating, index, count);
        co_return co_await m_workspace.narrate(text, m_voice, path, index);
    }
    // Everything that shapes the spoken audio: a new version of the speech program or another
    // voice never reuses an earlier narration.
    const QString key =
        SceneCache::keyOf(Json{{"piece", "narration"},
                               {"format", 1},
                               {"program", build::version},
                               {"say", render_steps::toolIdentity(u"say"_s).toStdString()},
                               {"voice", m_voice.toStdString()},
                               {"text", text.toStdString()}});
    // Neither the path nor the scene index is in the key, so equal texts in the same voice share
    // one entry.
    if (const std::optional<SceneCacheEntry> hit = m_cache.find(key)) {
        const Json seconds = hit->meta.value("seconds", Json());
        // An entry without a usable length, or whose audio cannot be copied, counts as a miss and
        // the text is spoken again.
        if (seconds.is_number() && QFile::copy(hit->file(u"narration.aiff"_s), path)) {
            m_usedKeys.insert(key);
            co_return seconds.get<double>();
        }
        // Clears whatever a failed copy left before the speech is written to the same path.
        QFile::remove(path);
    }
    // Reported only after the lookup failed, so a narration taken from the cache shows no
    // narrating phase.
    render_steps::report(m_progress, RenderPhase::narrating, index, count);
    const double seconds = co_await m_workspace.narrate(text, m_voice, path, index);
    // Storing is optional: the audio is already at `path`, so a failure here costs the cache entry
    // and not the render.
    const QString staged = m_cache.stage(key);
    if (!staged.isEmpty()) {
        // The audio must be in the staged folder before the commit. The key counts as used only
        // once the entry is really in the cache.
        if (QFile::copy(path, staged + u"/narration.aiff"_s) &&
            m_cache.commit(key, staged, Json{{"seconds", seconds}}))
            m_usedKeys.insert(key);
        else
            m_cache.discard(staged);
    }
    co_return seconds;
}

// Speaks each sentence on its own to learn its exact length, then joins the pieces. Cue times
// count from the start of the scene's audio.
QCoro::Task<double> SceneTimer::narrateSentences(QString text, QString path, int index,
                                                 QList<captions::Cue>* cues)
{
    const QStringList sentences = captions::sentences(text);
    // One sentence needs no join and is written straight to `path`; the loop then adds its cue, or
    // none for an empty list.
    if (sentences.size() <= 1) {
        const double seconds = co_await narrate(text, path, index);
        for (const QString& sentence : sentences)
            cues->append(captions::sentenceCues(sentence, 0.0, seconds));
        co_return seconds;
    }
    QStringList arguments{u"-hide_banner"_s, u"-y"_s};
    double offset = 0.0;
    for (int k = 0; k < sentences.size(); ++k) {
        // With the stem "narr_", scene index 2 and k = 1 this is narr_2_s1.aiff, apart from the
        // scene's own narr_2.aiff.
        const QString part =
            m_workspace.file(m_narrationStem + QString::number(index) + u"_s"_s, k, u".aiff"_s);
        // Each sentence has its own cache entry, so editing one does not cause the others to be
        // spoken again.
        const double seconds = co_await narrate(sentences[k], part, index);
        cues->append(captions::sentenceCues(sentences[k], offset, offset + seconds));
        // Sentences of 1.5 s and 2.0 s get cues over 0 to 1.5 and 1.5 to 3.5, and 3.5 is returned.
        offset += seconds;
        arguments << u"-i"_s << part;
    }
    // Joined sample for sample, so each sentence starts in the scene's audio exactly where the
    // lengths before it add up to.
    QString graph;
    // For three sentences the graph is [0:a][1:a][2:a]concat=n=3:v=0:a=1[a]; the labels follow the
    // order of the inputs.
    for (int k = 0; k < sentences.size(); ++k)
        graph += u"[%1:a]"_s.arg(k);
    graph += u"concat=n=%1:v=0:a=1[a]"_s.arg(sentences.size());
    arguments << u"-filter_complex"_s << graph << u"-map"_s << u"[a]"_s << path;
    // arg fills %1 with the scene number and leaves %2 as the free placeholder that step fills
    // with the tool's error.
    co_await m_workspace.step(u"ffmpeg"_s, arguments,
                              u"Narration failed for scene %1 (%2)"_s.arg(index + 1));
    co_return offset;
}

SceneTiming SceneTimer::timing() const
{
    SceneTiming timing;
    timing.scenes = m_timed;
    const QList<double> durations = timing.durations();
    if (durations.isEmpty())
        return timing;
    // A single clip has nothing to fade into, so no join is asked for.
    if (durations.size() > 1) {
        const forms::CrossfadeJoin join = forms::crossfadeJoin(durations);
        timing.fadeSeconds = join.fadeSeconds;
    }
    const int fadeFrames = int(std::lround(timing.fadeSeconds * videoFrameRate));
    for (const double seconds : durations)
        timing.frameCount += clipFrames(seconds);
    // Each join shows two clips at once and saves one fade: three clips of 150 frames with
    // 15-frame fades give 450 - 30 = 420 frames.
    timing.frameCount -= fadeFrames * int(durations.size() - 1);
    timing.videoSeconds = framesSeconds(timing.frameCount);
    double start = 0.0;
    for (TimedScene& scene : timing.scenes) {
        scene.start = start;
        // The next scene starts when the fade begins: 5 s clips with half-second fades start at 0,
        // 4.5 and 9.
        start += scene.seconds - timing.fadeSeconds;
    }
    return timing;
}

// The timer is held by reference and must live until the task ends. Each round adds a scene or
// throws, so the loop comes to an end.
QCoro::Task<SceneTiming> timeAllScenes(SceneTimer& timer)
{
    while (!timer.done())
        co_await timer.nextTwo();
    co_return timer.timing();
}

} // namespace corvana
