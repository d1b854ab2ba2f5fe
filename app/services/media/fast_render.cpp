#include "services/media/fast_render.h"

#include "build_info.h"

#include "services/media/background_layer.h"
#include "services/media/render_forms.h"
#include "services/media/render_timing.h"

#include <QFile>

#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace forms = render_forms;

namespace {

constexpr int framesPerSecond = 30;
// Every clip lasts at least 1.5 s, so the crossfade is always half a second: 15 frames.
constexpr int fadeFrames = 15;
// Raised whenever the pieces' layout or the commands that make them change.
constexpr int pieceFormat = 4;

// The designed backdrop is drawn once per render and encoded as one picture that every piece
// decodes and repeats; x264 spends about half the time on it that it spends on the vignette's
// own output, whose dither it otherwise encodes anew in every piece. At CRF 14 the dither still
// breaks up the gradient's steps (at 20 the rings show), and each piece costs about a quarter
// less than from a CRF 10 picture, whose every grain x264 must code again.
QStringList backdropStillArguments(QSize frame, const QString& preset, const QString& output)
{
    return {u"-hide_banner"_s,
            u"-y"_s,
            u"-f"_s,
            u"lavfi"_s,
            u"-i"_s,
            u"color=c=0x0F172A:s=%1x%2:rate=30,"_s.arg(frame.width()).arg(frame.height()) +
                QString::fromUtf16(forms::sceneBackdropFilter),
            u"-frames:v"_s,
            u"1"_s,
            u"-c:v"_s,
            u"libx264"_s,
            u"-crf"_s,
            u"14"_s,
            u"-preset"_s,
            preset,
            u"-pix_fmt"_s,
            u"yuv420p"_s,
            output};
}

// The run that encodes the piece `name` (the graph's output of that label) into the staged
// folder, from backdrop inputs of the given lengths in frames. A draft's pictures are drawn at
// the format's size and scaled as they leave the graph, so the texts sit where they always do.
// An input given in `backgrounds` (the user's picture or clip) takes the backdrop's place; the
// others read `still`, the designed backdrop's picture, repeated.
QStringList pieceArguments(const QList<int>& inputFrames, QString graph, const QString& name,
                           const QString& still, const EncodeSettings& settings,
                           const QList<QStringList>& backgrounds = {})
{
    QStringList arguments{u"-hide_banner"_s, u"-y"_s};
    for (qsizetype i = 0; i < inputFrames.size(); ++i) {
        if (!backgrounds.value(i).isEmpty()) {
            arguments << backgrounds[i];
            continue;
        }
        arguments << u"-i"_s << still;
        const QString input = u"[%1:v]"_s.arg(i);
        // In 1/30 s steps, as the other backdrops: xfade joins only inputs of one time base.
        graph.replace(input, input + u"loop=loop=-1:size=1,settb=1/30,setpts=N,trim=end_frame="_s +
                                 QString::number(inputFrames[i]) + u',');
    }
    // The graph ends in its output's label; the scale goes last in the chain before it.
    const QString label = u'[' + name + u']';
    if (const QString scale = settings.scaleFilter(); !scale.isEmpty() && graph.endsWith(label))
        graph = graph.chopped(label.size()) + u',' + scale + label;
    arguments << u"-filter_complex"_s << graph << u"-map"_s << label << settings.x264Arguments()
              << u"-an"_s << u"@/"_s + name + u".mp4"_s;
    return arguments;
}

// The user's picture or clip behind a scene, from `offset` seconds into it; none for the
// designed backdrop.
QStringList backgroundInput(const render_steps::PreparedScene& scene, double offset)
{
    if (!scene.scene.background)
        return {};
    return media_layers::fastInputArguments(*scene.scene.background, offset);
}

// The chain that turns that input into `frames` frames from frame `offsetFrames` of the scene,
// ending in "," for the texts' chain to follow; empty for the designed backdrop.
QString backgroundChain(const render_steps::PreparedScene& scene, int offsetFrames, int frames)
{
    if (!scene.scene.background)
        return {};
    const int sceneFrames = SingleEncodeRender::clipFrames(scene.seconds);
    return media_layers::fastChain(*scene.scene.background, scene.frame, offsetFrames, sceneFrames,
                                   frames) +
           u',';
}

QString orNull(const QString& chain)
{
    return chain.isEmpty() ? u"null"_s : chain;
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

SingleEncodeRender::SingleEncodeRender(const render_steps::RenderWorkspace& run, SceneCache& cache,
                                       QString font, int sceneCount,
                                       RenderProgressCallback progress, EncodeSettings settings)
    : m_run(run)
    , m_cache(cache)
    , m_font(std::move(font))
    , m_ffmpegIdentity(render_steps::toolIdentity(u"ffmpeg"_s))
    , m_fontIdentity(render_steps::fileIdentity(m_font))
    , m_count(sceneCount)
    , m_progress(std::move(progress))
    , m_settings(settings)
{
}

int SingleEncodeRender::clipFrames(double seconds)
{
    return corvana::clipFrames(seconds);
}

QCoro::Task<SceneCacheEntry> SingleEncodeRender::build(QString key, QStringList arguments,
                                                       QString failure)
{
    const QString staged = m_cache.stage(key);
    if (staged.isEmpty())
        throw RenderException(
            failure.arg(u"cannot make a folder in the render cache "_s + m_cache.directory()));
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

QCoro::Task<QString> SingleEncodeRender::backdropStill(QSize frame, QString failure)
{
    // Every scene of a render has the same frame.
    // A copy: co_return of a member lvalue would move out of it (QCoro's forwarding
    // return_value), and every later scene would encode the picture again.
    if (!m_backdropStill.isEmpty())
        co_return QString(m_backdropStill);
    const QString still = m_run.file(u"backdrop.mp4"_s);
    const CommandResult result = co_await m_run.run(
        u"ffmpeg"_s, backdropStillArguments(frame, m_settings.preset(), still), 60s);
    if (result.exitCode != 0)
        throw RenderException(failure.arg(render_steps::toolFailure(u"ffmpeg"_s, result)));
    m_backdropStill = still;
    co_return still;
}

QCoro::Task<> SingleEncodeRender::addScene(int index, render_steps::PreparedScene prepared)
{
    const bool first = index == 0;
    const bool last = index == m_count - 1;
    const int frames = clipFrames(prepared.seconds);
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
    QStringList texts{fileText(prepared.files.kicker), fileText(prepared.files.headline),
                      fileText(prepared.files.subtitle)};
    for (forms::CaptionLineFile line : prepared.files.captions) {
        texts.append(fileText(line.file));
        line.file = u"caption"_s + QString::number(placeholders.captions.size());
        placeholders.captions.append(line);
    }
    Json material{
        {"piece", "scene"},
        {"format", pieceFormat},
        {"program", build::version},
        {"ffmpeg", jsonText(m_ffmpegIdentity)},
        {"font", jsonText(m_fontIdentity)},
        {"chain", jsonText(forms::sceneFilterChain(prepared.scene, m_font, placeholders,
                                                   prepared.seconds, first, last, prepared.frame))},
        {"texts", jsonList(texts)},
        {"frames", frames},
        {"first", first},
        {"last", last},
        {"quality", jsonText(qualityName(m_settings.quality))},
        {"encoder", jsonList(m_settings.x264Arguments())},
        {"scale", jsonText(m_settings.scaleFilter())}};
    // Only other frames name theirs, so the pieces of widescreen 1080p videos stay cached.
    if (prepared.frame != QSize(1920, 1080))
        material["frame"] = {prepared.frame.width(), prepared.frame.height()};
    const std::optional<SceneBackground>& background = prepared.scene.background;
    if (background) {
        // The file by its content's identity, so a replaced file is never taken from the cache.
        material["background"] = {
            {"kind", jsonText(background->kind)},
            {"file", jsonText(render_steps::fileIdentity(background->file))},
            {"start", background->start},
            {"chain", jsonText(media_layers::fastChain(*background, prepared.frame, 0, frames,
                                                       frames + 1))}};
    }
    Scene scene{prepared, SceneCache::keyOf(material), frames, {}, {}};

    std::optional<SceneCacheEntry> body = m_cache.find(scene.key);
    if (body)
        m_used.insert(scene.key);
    // The crossfade from the scene before into this one is its own piece, keyed by both.
    QString joinKey;
    std::optional<SceneCacheEntry> join;
    if (!first) {
        const Json joinMaterial{{"piece", "join"},
                                {"format", pieceFormat},
                                {"program", build::version},
                                {"ffmpeg", jsonText(m_ffmpegIdentity)},
                                {"from", jsonText(m_scenes.last().key)},
                                {"to", jsonText(scene.key)},
                                {"fade", fadeFrames},
                                {"quality", jsonText(qualityName(m_settings.quality))},
                                {"encoder", jsonList(m_settings.x264Arguments())},
                                {"scale", jsonText(m_settings.scaleFilter())}};
        joinKey = SceneCache::keyOf(joinMaterial);
        join = m_cache.find(joinKey);
        if (join)
            m_used.insert(joinKey);
    }
    const bool makeBody = !body;
    const bool makeJoin = !first && !join;
    render_steps::report(m_progress, makeBody ? RenderPhase::encoding : RenderPhase::cached, index,
                         m_count);

    const QString chain = orNull(forms::sceneOverlayChain(
        prepared.scene, m_font, prepared.files, prepared.seconds, first, last, prepared.frame));
    const QString failure = u"Encoding failed for scene %1 (%2)"_s.arg(index + 1);
    const bool designed =
        !prepared.scene.background || (makeJoin && !m_scenes.last().prepared.scene.background);
    QString still;
    if ((makeBody || makeJoin) && designed)
        still = co_await backdropStill(prepared.frame, failure);
    if (makeBody) {
        // One frame more than the clip holds, so the trim always finds every frame it names.
        const QString graph = u"[0:v]"_s + backgroundChain(prepared, 0, frames + 1) + chain +
                              u",trim=start_frame=%1:end_frame=%2,setpts=PTS-STARTPTS[body]"_s.arg(
                                  QString::number(first ? 0 : fadeFrames),
                                  QString::number(last ? frames : frames - fadeFrames));
        const QStringList arguments =
            pieceArguments(QList<int>{frames + 1}, graph, u"body"_s, still, m_settings,
                           {backgroundInput(prepared, 0)});
        body = co_await build(scene.key, arguments, failure);
    }
    if (makeJoin) {
        // This scene's first half second, and the scene before drawn again for its last half
        // second only. Its texts' fades are timed from its start; ffmpeg starts every input at
        // 0, so its frames are moved to their place in its clip inside the graph. A run of its
        // own: beside the body's encoder, a second one costs more time and memory than it saves.
        const Scene& previous = m_scenes.last();
        const QString previousChain = orNull(
            forms::sceneOverlayChain(previous.prepared.scene, m_font, previous.prepared.files,
                                     previous.prepared.seconds, index == 1, false, prepared.frame));
        const QString cut = u",trim=end_frame=%1,setpts=PTS-STARTPTS"_s.arg(fadeFrames);
        const int tailStart = previous.frames - fadeFrames;
        const QString graph =
            u"[0:v]"_s + backgroundChain(prepared, 0, fadeFrames + 1) + chain + cut +
            u"[head];[1:v]"_s + backgroundChain(previous.prepared, tailStart, fadeFrames + 1) +
            u"setpts=PTS+%1/(30*TB),"_s.arg(tailStart) + previousChain + cut +
            u"[tail];[tail][head]xfade=transition=fade:duration=%1:offset=0[join]"_s.arg(
                forms::fixedText(double(fadeFrames) / framesPerSecond, 3));
        const QStringList arguments = pieceArguments(
            QList<int>{fadeFrames + 1, fadeFrames + 1}, graph, u"join"_s, still, m_settings,
            {backgroundInput(prepared, 0),
             backgroundInput(previous.prepared, double(tailStart) / framesPerSecond)});
        join = co_await build(joinKey, arguments, failure);
    }
    scene.body = *body;
    if (join)
        scene.join = *join;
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
    if (m_count > 1 && std::lround(crossfade.fadeSeconds * framesPerSecond) != fadeFrames)
        throw RenderException(u"the crossfade is not a whole half second"_s);
    const QString fade = forms::fixedText(crossfade.fadeSeconds, 3);

    render_steps::report(m_progress, RenderPhase::joining, -1, m_count);
    QStringList pieces{m_scenes.first().body.file(u"body.mp4"_s)};
    int totalFrames = m_scenes.first().frames;
    for (int j = 1; j < m_count; ++j) {
        pieces << m_scenes[j].join.file(u"join.mp4"_s) << m_scenes[j].body.file(u"body.mp4"_s);
        totalFrames += m_scenes[j].frames - fadeFrames;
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
    const qint64 bytes = render_steps::fileSize(output);
    if (bytes == 0)
        throw RenderException(failure.arg(u"no video was written"_s));
    co_return RenderResult{output, double(totalFrames) / framesPerSecond, bytes};
}

} // namespace corvana
