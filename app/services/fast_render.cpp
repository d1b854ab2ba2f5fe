/*
 * Builds a video with ffmpeg out of cached pieces, so a scene whose inputs are unchanged needs no
 * new encode. addScene makes a body, the frames shown alone, and an edges clip with the 15 frames
 * at each end that overlap a neighbour. finish crossfades adjoining edges into joins, lists bodies
 * and joins in playing order, and copies them into the output beside a newly mixed sound track.
 * Scenes must be added in playing order, and all of them before finish, which pairs them by
 * position in m_scenes.
 */
#include "services/fast_render.h"

#include "build_info.h"

#include "services/render_forms.h"

#include <QFile>

#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace forms = render_forms;

namespace {

// The ffmpeg graphs below also spell this rate out, as rate=30 and N/30/TB, so they must change
// with it.
constexpr int framesPerSecond = 30;
// Every clip lasts at least 1.5 s, so the crossfade is always half a second: 15 frames.
constexpr int fadeFrames = 15;
// Raised whenever the pieces' layout or the commands that make them change.
constexpr int pieceFormat = 1;

// Bodies and joins share these arguments because finish strings them together by stream copy,
// which needs matching codec settings.
QStringList bodyEncoderArguments()
{
    return {u"-c:v"_s,    u"libx264"_s, u"-crf"_s,     u"20"_s,
            u"-preset"_s, u"medium"_s,  u"-pix_fmt"_s, u"yuv420p"_s};
}

// The edges are only ever decoded into a join, so speed matters more than size; at this
// quality the join loses no more than today's joins did decoding finished clips.
QStringList edgeEncoderArguments()
{
    return {u"-c:v"_s,    u"libx264"_s,   u"-crf"_s,     u"14"_s,
            u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s};
}

Json jsonText(const QString& text)
{
    return text.toStdString();
}

Json jsonList(const QStringList& items)
{
    Json list = Json::array();
    for (const QString& item : items)
        list.push_back(item.toStdString());
    return list;
}

QString fileText(const QString& path)
{
    if (path.isEmpty())
        return QString();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The identities are taken once, so all keys of this render agree. m_fontIdentity reads m_font,
// not the moved-from parameter, so m_font must be declared before it.
SingleEncodeRender::SingleEncodeRender(const render_steps::RenderRun& run, SceneCache& cache,
                                       QString font, int sceneCount,
                                       RenderProgressCallback progress)
    : m_run(run)
    , m_cache(cache)
    , m_font(std::move(font))
    , m_ffmpegIdentity(render_steps::toolIdentity(u"ffmpeg"_s))
    , m_fontIdentity(render_steps::fileIdentity(m_font))
    , m_count(sceneCount)
    , m_progress(std::move(progress))
{
}

// Rounds up to whole frames, in integer microseconds so that floating-point residue cannot add
// one: 3.0 s gives 90 frames, and 3.01 s, or 90.3 frames, gives 91.
int SingleEncodeRender::clipFrames(double seconds)
{
    const qint64 micros = std::llround(seconds * 1e6);
    return int((micros * framesPerSecond + 999999) / 1000000);
}

// Runs ffmpeg into a staged folder and commits it under key only after a zero exit, so a failed
// run leaves no entry. failure must have one placeholder open for the reason. key and failure are
// references and must outlive the task, which holds when the caller awaits it in the same
// expression.
QCoro::Task<SceneCacheEntry> SingleEncodeRender::build(const QString& key, QStringList arguments,
                                                       const QString& failure)
{
    const QString staged = m_cache.stage(key);
    if (staged.isEmpty())
        throw RenderException(
            failure.arg(u"cannot make a folder in the render cache "_s + m_cache.directory()));
    // Callers do not know the staged folder, so they mark outputs with "@": "@/body.mp4" becomes
    // the staged path followed by "/body.mp4".
    for (QString& argument : arguments) {
        if (argument.startsWith(u"@/"))
            argument = staged + argument.mid(1);
    }
    CommandResult result;
    try {
        result = co_await m_run.run(u"ffmpeg"_s, arguments, 180s);
    } catch (...) {
        // Also when cancelled: the staged folder never becomes an entry.
        m_cache.discard(staged);
        throw;
    }
    if (result.exitCode != 0) {
        m_cache.discard(staged);
        throw RenderException(failure.arg(render_steps::toolFailure(u"ffmpeg"_s, result)));
    }
    const std::optional<SceneCacheEntry> entry = m_cache.commit(key, staged);
    if (!entry)
        throw RenderException(
            failure.arg(u"cannot store it in the render cache "_s + m_cache.directory()));
    m_used.insert(key);
    co_return *entry;
}

QCoro::Task<> SingleEncodeRender::addScene(int index, render_steps::PreparedScene prepared)
{
    const bool first = index == 0;
    const bool last = index == m_count - 1;
    const int frames = clipFrames(prepared.seconds);
    // A middle scene gives 15 frames to each neighbour, so it needs 31 for its body to keep one.
    if (frames <= 2 * fadeFrames)
        throw RenderException(u"a clip is too short for the crossfades"_s);

    // The key names the texts, never the paths of this render's text files.
    forms::SceneTextFiles placeholders;
    if (!prepared.files.kicker.isEmpty())
        placeholders.kicker = u"kicker"_s;
    if (!prepared.files.headline.isEmpty())
        placeholders.headline = u"headline"_s;
    if (!prepared.files.subtitle.isEmpty())
        placeholders.subtitle = u"subtitle"_s;
    // Whatever changes the encoded frames belongs in this key, since a match reuses the old pieces
    // as they are. first and last count because they decide which edges are cut off.
    const Json material{
        {"piece", "scene"},
        {"format", pieceFormat},
        {"program", build::version},
        {"ffmpeg", jsonText(m_ffmpegIdentity)},
        {"font", jsonText(m_fontIdentity)},
        {"chain", jsonText(forms::sceneFilterChain(prepared.scene, m_font, placeholders,
                                                   prepared.seconds, first, last))},
        {"texts", jsonList({fileText(prepared.files.kicker), fileText(prepared.files.headline),
                            fileText(prepared.files.subtitle)})},
        {"frames", frames},
        {"first", first},
        {"last", last},
        {"body", jsonList(bodyEncoderArguments())},
        {"edges", jsonList(edgeEncoderArguments())}};
    // The fourth value, edgeFrames, is 30 for a middle scene, 15 for the first or last of several,
    // and 0 for a lone one.
    Scene scene{prepared,
                SceneCache::keyOf(material),
                frames,
                (first ? 0 : fadeFrames) + (last ? 0 : fadeFrames),
                {}};

    // A hit is still recorded in m_scenes and m_used, because finish needs an entry for each
    // scene, found or built.
    if (const std::optional<SceneCacheEntry> hit = m_cache.find(scene.key)) {
        render_steps::report(m_progress, RenderPhase::cached, index, m_count);
        scene.entry = *hit;
        m_used.insert(scene.key);
        m_scenes.append(std::move(scene));
        co_return;
    }

    render_steps::report(m_progress, RenderPhase::encoding, index, m_count);
    const QString chain = forms::sceneFilterChain(prepared.scene, m_font, prepared.files,
                                                  prepared.seconds, first, last);
    // Of 90 frames, a middle scene's body takes 15 to 74, a first scene's 0 to 74 and a last
    // scene's 15 to 89; bodyEnd is exclusive.
    const int bodyStart = first ? 0 : fadeFrames;
    const int bodyEnd = last ? frames : frames - fadeFrames;
    QString graph = u"[0:v]"_s + chain;
    const QString bodyTrim = u"trim=start_frame=%1:end_frame=%2,setpts=PTS-STARTPTS[body]"_s.arg(
        QString::number(bodyStart), QString::number(bodyEnd));
    // The plus between the terms acts as "or". For a middle scene of 90 frames, select keeps 0 to
    // 14 and 75 to 89, and setpts closes the gap to make one 30-frame clip.
    QStringList edgeTerms;
    if (!first)
        edgeTerms << u"lt(n,%1)"_s.arg(fadeFrames);
    if (!last)
        edgeTerms << u"between(n,%1,%2)"_s.arg(frames - fadeFrames).arg(frames - 1);
    if (edgeTerms.isEmpty())
        graph += u',' + bodyTrim;
    else
        graph += u",split=2[b][e];[b]"_s + bodyTrim + u";[e]select='"_s + edgeTerms.join(u'+') +
                 u"',setpts=N/30/TB[edges]"_s;

    // One frame more than the clip holds, so the trims always find every frame they name.
    QStringList arguments{u"-hide_banner"_s,
                          u"-y"_s,
                          u"-f"_s,
                          u"lavfi"_s,
                          u"-i"_s,
                          u"color=c=0x0F172A:s=1920x1080:rate=30:duration="_s +
                              forms::durationText(double(frames + 1) / framesPerSecond),
                          u"-filter_complex"_s,
                          graph,
                          u"-map"_s,
                          u"[body]"_s};
    arguments << bodyEncoderArguments() << u"-an"_s << u"@/body.mp4"_s;
    if (!edgeTerms.isEmpty())
        arguments << u"-map"_s << u"[edges]"_s << edgeEncoderArguments() << u"-an"_s
                  << u"@/edges.mp4"_s;
    // arg fills the lowest placeholder, so the scene number takes %1 and %2 stays open for the
    // reason build adds.
    scene.entry =
        co_await build(scene.key, arguments, u"Encoding failed for scene %1 (%2)"_s.arg(index + 1));
    m_scenes.append(std::move(scene));
}

QCoro::Task<RenderResult> SingleEncodeRender::finish(QString output)
{
    if (m_scenes.size() != m_count || m_count == 0)
        throw RenderException(u"not every scene was encoded"_s);
    QList<double> clipSeconds;
    for (const Scene& scene : std::as_const(m_scenes))
        clipSeconds.append(double(scene.frames) / framesPerSecond);
    const forms::CrossfadeJoin crossfade = forms::crossfadeJoin(clipSeconds);
    // The bodies are already cut for a 15-frame overlap, so another fade length would no longer
    // fit them. A single scene has no join and skips the test.
    if (m_count > 1 && std::lround(crossfade.fadeSeconds * framesPerSecond) != fadeFrames)
        throw RenderException(u"the crossfade is not a whole half second"_s);
    const QString fade = forms::fixedText(crossfade.fadeSeconds, 3);

    render_steps::report(m_progress, RenderPhase::joining, -1, m_count);
    QStringList pieces{m_scenes.first().entry.file(u"body.mp4"_s)};
    int totalFrames = m_scenes.first().frames;
    for (int j = 1; j < m_count; ++j) {
        const Scene& previous = m_scenes[j - 1];
        const Scene& next = m_scenes[j];
        // Both scene keys go in, so a changed scene renews only the joins on either side of it.
        const Json material{{"piece", "join"},
                            {"format", pieceFormat},
                            {"program", build::version},
                            {"ffmpeg", jsonText(m_ffmpegIdentity)},
                            {"from", jsonText(previous.key)},
                            {"to", jsonText(next.key)},
                            {"fade", jsonText(fade)},
                            {"encoder", jsonList(bodyEncoderArguments())}};
        const QString key = SceneCache::keyOf(material);
        std::optional<SceneCacheEntry> join = m_cache.find(key);
        if (join) {
            m_used.insert(key);
        } else {
            // The previous scene's closing edge is the last 15 frames of its edges clip: trim
            // starts at 30 - 15 = 15 for a middle scene and at 15 - 15 = 0 for the first. The next
            // scene's opening edge is its first 15 frames. Both inputs are all overlap, hence
            // offset=0.
            QStringList arguments{u"-hide_banner"_s,
                                  u"-y"_s,
                                  u"-i"_s,
                                  previous.entry.file(u"edges.mp4"_s),
                                  u"-i"_s,
                                  next.entry.file(u"edges.mp4"_s),
                                  u"-filter_complex"_s,
                                  u"[0:v]trim=start_frame=%1,setpts=PTS-STARTPTS[a];"
                                  "[1:v]trim=end_frame=%2,setpts=PTS-STARTPTS[b];"
                                  "[a][b]xfade=transition=fade:duration=%3:offset=0[v]"_s.arg(
                                      QString::number(previous.edgeFrames - fadeFrames),
                                      QString::number(fadeFrames), fade),
                                  u"-map"_s,
                                  u"[v]"_s};
            arguments << bodyEncoderArguments() << u"-an"_s << u"@/join.mp4"_s;
            join = co_await build(key, arguments, u"Joining the clips failed: %1"_s);
        }
        pieces << join->file(u"join.mp4"_s) << next.entry.file(u"body.mp4"_s);
        // Neighbours share 15 frames: two clips of 90 give 90 + 75 = 165, or 5.5 s, the same as a
        // 75-frame body, the join and another 75-frame body.
        totalFrames += next.frames - fadeFrames;
    }

    const QString list = m_run.file(u"pieces.txt"_s);
    QString lines;
    for (const QString& piece : std::as_const(pieces))
        lines += forms::concatListLine(piece);
    render_steps::writeFile(list, lines.toUtf8());

    // The sound track in one pass: each narration resampled and padded to its clip's exact
    // length (silence for a silent scene), then crossfaded as the pictures are.
    QStringList arguments{u"-hide_banner"_s, u"-y"_s, u"-f"_s, u"concat"_s,
                          u"-safe"_s,        u"0"_s,  u"-i"_s, list};
    QStringList graph;
    // Input 0 is the piece list, so narrations start at 1. The counter skips silent scenes, while
    // the labels s0, s1 and so on follow the scene index.
    int input = 1;
    for (int i = 0; i < m_count; ++i) {
        const Scene& scene = m_scenes[i];
        const QString end = forms::durationText(double(scene.frames) / framesPerSecond);
        if (!scene.prepared.narration.isEmpty()) {
            arguments << u"-i"_s << scene.prepared.narration;
            graph << u"[%1:a]aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                     "apad,atrim=end=%2[s%3]"_s.arg(QString::number(input++), end,
                                                    QString::number(i));
        } else {
            graph << u"anullsrc=channel_layout=stereo:sample_rate=44100,atrim=end=%1[s%2]"_s.arg(
                end, QString::number(i));
        }
    }
    QString audio = u"s0"_s;
    // Folds the tracks from the left: s0 and s1 give x1, then x1 and s2 give x2. Each fade
    // shortens the sound by the overlap the joins take from the picture, keeping both in step. For
    // one scene, s0 is mapped directly.
    for (int j = 1; j < m_count; ++j) {
        const QString mixed = u"x"_s + QString::number(j);
        graph << u"[%1][s%2]acrossfade=d=%3[%4]"_s.arg(audio, QString::number(j), fade, mixed);
        audio = mixed;
    }
    arguments << u"-filter_complex"_s << graph.join(u';') << u"-map"_s << u"0:v:0"_s << u"-map"_s
              << u'[' + audio + u']' << u"-c:v"_s << u"copy"_s << u"-c:a"_s << u"aac"_s << output;

    const QString failure = u"Joining the clips failed: %1"_s;
    const CommandResult muxed = co_await m_run.run(u"ffmpeg"_s, arguments, 300s);
    if (muxed.exitCode != 0) {
        // A half-written video must not pass for the two-pass render's result.
        QFile::remove(output);
        throw RenderException(failure.arg(render_steps::toolFailure(u"ffmpeg"_s, muxed)));
    }
    // A zero exit is not enough to count as success; an output of size 0 is also a failure.
    const qint64 bytes = render_steps::fileSize(output);
    if (bytes == 0)
        throw RenderException(failure.arg(u"no video was written"_s));
    co_return RenderResult{output, double(totalFrames) / framesPerSecond, bytes};
}

} // namespace corvana
