/*
 * Turns a list of scenes into one video by running command line tools, mainly say for the
 * narration and ffmpeg for encoding and joining. render() checks the payload and picks the
 * runtime; renderFfmpeg() then narrates each scene, writes its texts to files and encodes it,
 * either through a single-encode object or as one clip per scene with a join at the end. When the
 * first way fails, the second takes over with the narrations and text files already prepared.
 * Cache keys used on the way are collected and handed to the trim that follows the encoding.
 */
#include "services/render_client.h"

#include "models/json_fields.h"
#include "services/fast_render.h"
#include "services/media_paths.h"
#include "services/render_forms.h"
#include "services/render_steps.h"
#include "services/tts_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvana {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace forms = render_forms;

namespace {

// The H.264 settings of every encode, clip or join.
QStringList videoEncoderArguments()
{
    // yuv420p keeps the H.264 stream playable in common players, many of which cannot decode other
    // chroma formats.
    return {u"-c:v"_s,    u"libx264"_s, u"-crf"_s,     u"20"_s,
            u"-preset"_s, u"medium"_s,  u"-pix_fmt"_s, u"yuv420p"_s};
}

} // namespace

namespace render_steps {

// An empty callback is allowed and skipped, since calling an empty std::function throws. `scene`
// counts from 0 and is -1 for a step that concerns the whole film, as joining does.
void report(const RenderProgressCallback& progress, RenderPhase phase, int scene, int count)
{
    if (progress)
        progress(RenderProgress{phase, scene, count});
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The write itself happens in this condition, and only once the file is open. Fewer bytes
    // written than given counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw RenderException(u"could not write "_s + path + u": "_s + file.errorString());
}

// Path, size and modification time in one text, such as "/usr/bin/say:1200:1700000000000".
// Replacing the file normally changes the text, and with it any cache key built from it, without
// reading the contents.
QString fileIdentity(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return path + u":missing"_s;
    return path + u':' + QString::number(info.size()) + u':' +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

// Identifies the program found on the extended path. A tool that is not there gives "say:missing",
// so keys made before and after it is installed differ.
QString toolIdentity(const QString& name)
{
    const QString program = QStandardPaths::findExecutable(
        name, SystemCommandRunner::extendedPath().split(u':', Qt::SkipEmptyParts));
    return program.isEmpty() ? name + u":missing"_s : fileIdentity(program);
}

// A missing file, or a path that is a directory, counts as 0 bytes instead of an error.
qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// Speaks `text` into the file at `path` and returns its length in seconds, or 0.0 when say exits
// with an error. The texts are taken by value, so the coroutine owns them across its awaits.
QCoro::Task<double> narrate(const SystemCommandRunner& runner, QString text, QString voice,
                            QString path)
{
    // "--" keeps a narration that begins with "-" from being read as an option.
    const QStringList arguments{u"-v"_s, voice, u"-o"_s, path, u"--"_s, text};
    const CommandResult said = co_await runner.run(u"say"_s, arguments);
    if (said.exitCode != 0)
        co_return 0.0;
    co_return co_await TtsClient::durationSeconds(runner, path);
}

} // namespace render_steps

// The cache is built from m_options, as the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so m_options must stay declared ahead of m_cache.
RenderClient::RenderClient(const SystemCommandRunner& runner, RenderOptions options)
    : m_runner(runner)
    , m_options(std::move(options))
    , m_cache(std::make_unique<SceneCache>(m_options.cacheDirectory, m_options.cacheLimitBytes))
{
}

RenderClient::~RenderClient() = default;

QString renderPhaseName(RenderPhase phase)
{
    // Without a default case a compiler can warn about a phase that has no name yet. The empty
    // string after the switch covers a value outside the enumeration.
    switch (phase) {
    case RenderPhase::narrating:
        return u"narrating"_s;
    case RenderPhase::encoding:
        return u"encoding"_s;
    case RenderPhase::cached:
        return u"cached"_s;
    case RenderPhase::joining:
        return u"joining"_s;
    case RenderPhase::composing:
        return u"composing"_s;
    }
    return QString();
}

Json RenderResult::toJson() const
{
    return Json{{"path", json_fields::utf8(path)}, {"seconds", seconds}, {"bytes", bytes}};
}

Json renderPayload(const QList<Scene>& scenes)
{
    Json payload = Json::array();
    for (const Scene& scene : scenes) {
        // The length comes from the scene's two times: 12.0 to 15.5 gives 3.5 seconds. The mask
        // drops the top byte of the accent and the padding keeps six digits, so 0xFF00A3FF becomes
        // "00a3ff".
        Json map{{"title", json_fields::utf8(scene.title)},
                 {"type", json_fields::utf8(scene.type)},
                 {"headline", json_fields::utf8(scene.headline)},
                 {"subtitle", json_fields::utf8(scene.subtitle)},
                 {"seconds", scene.endSeconds - scene.startSeconds},
                 {"accent", json_fields::utf8(
                                u"%1"_s.arg(scene.accent & 0xFFFFFFu, 6, 16, QLatin1Char('0')))}};
        // A scene without chart data has no such key at all, rather than an empty array.
        if (!scene.chartData.isEmpty()) {
            Json data = Json::array();
            for (const ChartDatum& datum : scene.chartData)
                data.push_back(datum.toJson());
            map["chartData"] = std::move(data);
        }
        payload.push_back(std::move(map));
    }
    return payload;
}

QCoro::Task<RenderResult> RenderClient::render(Json scenes, QString runtime, QString voice,
                                               RenderProgressCallback progress) const
{
    // Every scene map is read first, so a field of the wrong kind fails before any tool runs.
    const QList<forms::PayloadScene> checked = forms::readPayload(scenes);
    if (checked.isEmpty())
        throw RenderException(u"nothing to render: the payload has no scenes"_s);
    // Remotion is looked for only when asked for. If it is not available, or another runtime is
    // named, the render goes on with ffmpeg instead of failing.
    if (runtime == u"remotion" && co_await remotionAvailable())
        co_return co_await renderRemotion(std::move(scenes), std::move(voice), std::move(progress));
    co_return co_await renderFfmpeg(std::move(scenes), std::move(voice), std::move(progress));
}

// Puts the narration at `path`, from the cache if possible, and returns its seconds. `narrating`
// is called only when say is about to run, so a cache hit reports no such phase. `usedKeys`
// receives the key of a hit or of a newly stored entry, and must stay valid until the task has
// finished.
QCoro::Task<double> RenderClient::narrateScene(QString text, QString voice, QString path,
                                               QSet<QString>* usedKeys,
                                               std::function<void()> narrating) const
{
    if (!m_cache->enabled()) {
        narrating();
        co_return co_await render_steps::narrate(m_runner, text, voice, path);
    }
    // Another text, voice, program version or say binary gives another key, so a recording made
    // under different conditions is not reused.
    const QString key =
        SceneCache::keyOf(Json{{"piece", "narration"},
                               {"format", 1},
                               {"program", CORVANA_VERSION},
                               {"say", render_steps::toolIdentity(u"say"_s).toStdString()},
                               {"voice", voice.toStdString()},
                               {"text", text.toStdString()}});
    if (const std::optional<SceneCacheEntry> hit = m_cache->find(key)) {
        const Json seconds = hit->meta.value("seconds", Json());
        // QFile::copy() refuses to overwrite, so a narration left at this path has to go first. If
        // the copy fails, or the stored length is not a number, the text is spoken anew below.
        QFile::remove(path);
        if (seconds.is_number() && QFile::copy(hit->file(u"narration.aiff"_s), path)) {
            usedKeys->insert(key);
            co_return seconds.get<double>();
        }
    }
    narrating();
    const double seconds = co_await render_steps::narrate(m_runner, text, voice, path);
    // Only a narration that worked is kept: a failed one is tried again next time.
    if (seconds > 0.0) {
        // The file is copied into a staged folder and committed only when that copy succeeded.
        // Failing to store it does not fail the narration: the seconds are returned either way.
        const QString staged = m_cache->stage(key);
        if (!staged.isEmpty()) {
            if (QFile::copy(path, staged + u"/narration.aiff"_s) &&
                m_cache->commit(key, staged, Json{{"seconds", seconds}}))
                usedKeys->insert(key);
            else
                m_cache->discard(staged);
        }
    }
    co_return seconds;
}

// Encodes one prepared scene as a 1920x1080 clip at 30 frames per second and returns its path. A
// non-zero exit of ffmpeg throws with the end of its error output.
QCoro::Task<QString> RenderClient::encodeClip(const render_steps::PreparedScene& prepared,
                                              int index, int count, QString directory,
                                              RenderProgressCallback progress) const
{
    const double seconds = prepared.seconds;
    // The two flags mark the first and the last scene of the film; in a film of one scene both are
    // true.
    const QString chain = forms::sceneFilterChain(prepared.scene, fastRenderFont(), prepared.files,
                                                  seconds, index == 0, index == count - 1);
    const QString clip = directory + u"/clip_"_s + QString::number(index) + u".mp4"_s;
    // The plain background is input 0 and the sound added next is input 1. The -map options
    // further down rely on this order.
    QStringList arguments{u"-hide_banner"_s,
                          u"-y"_s,
                          u"-f"_s,
                          u"lavfi"_s,
                          u"-i"_s,
                          u"color=c=0x0F172A:s=1920x1080:rate=30:duration="_s +
                              forms::durationText(seconds)};
    // A scene without narration gets generated silence, so its clip still has the audio stream the
    // join maps. Both anullsrc and the apad filter run without end, so the -t option is what stops
    // the encode.
    if (!prepared.narration.isEmpty())
        arguments << u"-i"_s << prepared.narration;
    else
        arguments << u"-f"_s << u"lavfi"_s << u"-i"_s
                  << u"anullsrc=channel_layout=stereo:sample_rate=44100"_s;
    // The audio is padded to the clip's length and stored as 44.1 kHz stereo: a narration
    // shorter than its scene would otherwise pull every later narration ahead of its
    // pictures in the crossfade, and clips of mixed sample rates cannot be concatenated.
    arguments << u"-vf"_s << chain << u"-af"_s << u"apad"_s << u"-map"_s << u"0:v:0"_s << u"-map"_s
              << u"1:a:0"_s << videoEncoderArguments() << u"-c:a"_s << u"aac"_s << u"-ar"_s
              << u"44100"_s << u"-ac"_s << u"2"_s << u"-t"_s << forms::durationText(seconds)
              << clip;
    render_steps::report(progress, RenderPhase::encoding, index, count);
    const RunOptions options{.timeout = 180s};
    const CommandResult encoded = co_await m_runner.run(u"ffmpeg"_s, arguments, options);
    if (encoded.exitCode != 0)
        throw RenderException(u"ffmpeg failed: "_s + forms::tail(encoded.stderrText));
    co_return clip;
}

QCoro::Task<RenderResult> RenderClient::renderFfmpeg(Json payload, QString voice,
                                                     RenderProgressCallback progress) const
{
    const QList<forms::PayloadScene> scenes = forms::readPayload(payload);
    const QString directory = mediaRenderDir();
    const QString font = fastRenderFont();
    const int count = static_cast<int>(scenes.size());
    const auto file = [&directory](const QString& stem, int index, const QString& suffix) {
        return directory + u'/' + stem + QString::number(index) + suffix;
    };
    const QString output = directory + u"/render.mp4"_s;
    // A failed render must never leave an earlier render's video to be taken for its own.
    QFile::remove(output);

    // --- single-encode hook: pieces go to the scene cache, or for this render only to a
    // scratch folder when caching is off; any failure hands over to the two-pass render.
    SceneCache scratch(m_cache->enabled() ? QString() : directory + u"/pieces"_s, 0);
    // With caching on, scratch has an empty folder name and goes unused. It is declared before
    // `single` and so destroyed after it, which keeps either cache alive as long as that object.
    SceneCache& pieceCache = m_cache->enabled() ? *m_cache : scratch;
    QSet<QString> usedKeys;
    // Null means the two-pass way: from the start when the option is off, or once the single
    // encode has failed.
    std::unique_ptr<SingleEncodeRender> single;
    if (m_options.singleEncode)
        single = std::make_unique<SingleEncodeRender>(m_runner, pieceCache, font, count, progress);

    // Filled in both ways of rendering, because a late failure of the single encode has to encode
    // the earlier scenes again from here.
    QList<render_steps::PreparedScene> prepared;
    QStringList clips;
    for (int i = 0; i < count; ++i) {
        const forms::PayloadScene& scene = scenes[i];
        render_steps::PreparedScene ready{scene, {}, QString(), 0.0};
        const QString text = forms::narrationText(scene.headline, scene.subtitle);
        double narrationSeconds = 0.0;
        if (!text.isEmpty()) {
            ready.narration = file(u"narr_"_s, i, u".aiff"_s);
            // The callback refers to `progress` and the call to `usedKeys`, both in this
            // coroutine's frame. Awaiting the task at once keeps them valid until it is done.
            narrationSeconds = co_await narrateScene(
                text, voice, ready.narration, &usedKeys, [&progress, i, count] {
                    render_steps::report(progress, RenderPhase::narrating, i, count);
                });
        }
        // This has to wait for the narration, whose length is one of the two inputs; it is 0.0 for
        // a scene without text.
        ready.seconds = forms::clipDuration(scene.seconds, narrationSeconds);

        // User texts reach ffmpeg only through these files, never inside the filter graph.
        if (!scene.title.isEmpty()) {
            ready.files.kicker = file(u"kick_"_s, i, u".txt"_s);
            render_steps::writeFile(ready.files.kicker, scene.title.toUpper().toUtf8());
        }
        if (!scene.headline.isEmpty()) {
            ready.files.headline = file(u"head_"_s, i, u".txt"_s);
            render_steps::writeFile(ready.files.headline, scene.headline.toUtf8());
        }
        if (!scene.subtitle.isEmpty()) {
            ready.files.subtitle = file(u"sub_"_s, i, u".txt"_s);
            render_steps::writeFile(ready.files.subtitle, scene.subtitle.toUtf8());
        }
        prepared.append(ready);

        if (single) {
            // co_await is not allowed inside a catch block, so the handlers only note the failure
            // and the encoding happens after them.
            bool failed = false;
            try {
                co_await single->addScene(i, ready);
            } catch (const RenderException&) {
                failed = true;
            } catch (const ProcessError&) {
                failed = true;
            }
            // As long as the single encode works, `clips` stays empty.
            if (!failed)
                continue;
            // Catches up in scene order: after a failure at scene 3, clips 0 to 2 are made here
            // and clip 3 just below, so the list matches `prepared` when later scenes are
            // appended.
            single.reset();
            for (int j = 0; j < i; ++j)
                clips.append(co_await encodeClip(prepared[j], j, count, directory, progress));
        }
        clips.append(co_await encodeClip(ready, i, count, directory, progress));
    }
    if (single) {
        std::optional<RenderResult> result;
        // Only these two kinds of failure lead to the two-pass render; any other exception leaves
        // this function. An empty `result` afterwards means that finish() failed.
        try {
            result = co_await single->finish(directory, output);
        } catch (const RenderException&) {
        } catch (const ProcessError&) {
        }
        // The trim comes before the return, as a successful single encode never reaches the one
        // further down. The set then holds the keys of narrations and of encoded pieces.
        usedKeys.unite(single->usedKeys());
        pieceCache.trim(usedKeys);
        if (result)
            co_return *result;
        single.reset();
        // No clip exists yet at this point, so all scenes are encoded, from first to last.
        for (int j = 0; j < count; ++j)
            clips.append(co_await encodeClip(prepared[j], j, count, directory, progress));
    }
    m_cache->trim(usedKeys);
    // --- end of the single-encode hook; the two-pass join follows.

    QList<double> durations;
    for (const render_steps::PreparedScene& scene : std::as_const(prepared))
        durations.append(scene.seconds);
    render_steps::report(progress, RenderPhase::joining, -1, count);
    double videoSeconds = 0.0;
    // A single clip has nothing to fade into, so its streams are copied to the output without
    // another encode.
    if (clips.size() == 1) {
        const QStringList arguments{u"-hide_banner"_s, u"-y"_s,   u"-i"_s, clips.first(),
                                    u"-c"_s,           u"copy"_s, output};
        co_await m_runner.run(u"ffmpeg"_s, arguments);
        videoSeconds = durations.first();
    } else {
        // Inputs and durations must be in the same order. The length is taken from the join, since
        // clips that overlap in a crossfade play for less than their sum.
        const forms::CrossfadeJoin join = forms::crossfadeJoin(durations);
        QStringList arguments{u"-hide_banner"_s, u"-y"_s};
        for (const QString& clip : std::as_const(clips))
            arguments << u"-i"_s << clip;
        arguments << u"-filter_complex"_s << join.graph << u"-map"_s
                  << u'[' + join.videoLabel + u']' << u"-map"_s << u'[' + join.audioLabel + u']'
                  << videoEncoderArguments() << u"-c:a"_s << u"aac"_s << output;
        // The join encodes the whole film again, hence 300 seconds against 180 for one clip.
        const RunOptions options{.timeout = 300s};
        const CommandResult joined = co_await m_runner.run(u"ffmpeg"_s, arguments, options);
        if (joined.exitCode == 0) {
            videoSeconds = join.videoSeconds;
        } else {
            // When the crossfade fails, the clips are put end to end with hard cuts. Copying the
            // streams works because encodeClip() gives them the same size, frame rate and codecs.
            const QString list = directory + u"/concat.txt"_s;
            QString lines;
            for (const QString& clip : std::as_const(clips))
                lines += forms::concatListLine(clip);
            render_steps::writeFile(list, lines.toUtf8());
            // The concat reader refuses absolute paths in its list unless -safe is 0.
            const QStringList concat{u"-hide_banner"_s, u"-y"_s,   u"-f"_s, u"concat"_s,
                                     u"-safe"_s,        u"0"_s,    u"-i"_s, list,
                                     u"-c"_s,           u"copy"_s, output};
            co_await m_runner.run(u"ffmpeg"_s, concat);
            // Nothing overlaps here, so the lengths simply add up: clips of 4, 5 and 6 seconds
            // make 15.
            videoSeconds = 0.0;
            for (const double seconds : std::as_const(durations))
                videoSeconds += seconds;
        }
    }
    co_return RenderResult{output, videoSeconds, render_steps::fileSize(output)};
}

QCoro::Task<QStringList> RenderClient::runtimes() const
{
    // ffmpeg is named without looking for it, as the runtime render() falls back to.
    QStringList names{u"ffmpeg"_s};
    if (co_await remotionAvailable())
        names.append(u"remotion"_s);
    co_return names;
}

void RenderClient::open(const QString& path) const
{
    // The macOS open command shows the file in its default application. Nothing is awaited or
    // returned, so the caller does not learn how it went.
    m_runner.spawn(u"open"_s, {path});
}

void RenderClient::reveal(const QString& path) const
{
    // With -R the file is selected in the Finder instead of being opened.
    m_runner.spawn(u"open"_s, {u"-R"_s, path});
}

QString RenderClient::fastRenderFont()
{
    // macOS first, then the common Linux sans fonts (Debian's fonts-dejavu-core and
    // fonts-liberation2 / fonts-liberation).
    static const char* const candidates[] = {
        "/System/Library/Fonts/Supplemental/Arial.ttf",
        "/System/Library/Fonts/Helvetica.ttc",
        "/Library/Fonts/Arial.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    };
    // The first file that exists wins, so the order of the list is the order of preference.
    for (const char* candidate : candidates) {
        const QString path = QString::fromLatin1(candidate);
        if (QFileInfo(path).isFile())
            return path;
    }
    // The result is never empty, but with none of the fonts installed it names a file that does
    // not exist.
    return QString::fromLatin1(candidates[0]);
}

std::optional<QString> RenderClient::findComposer()
{
    // applicationDirPath() needs an application object; without one the working directory serves
    // as both starting points.
    const QString executableDir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return forms::findComposerIn(forms::composerCandidates(QDir::currentPath(), executableDir));
}

QCoro::Task<bool> RenderClient::remotionAvailable() const
{
    // npx is looked for only once a composer project has been found, as it is of no use alone.
    if (!findComposer())
        co_return false;
    co_return co_await m_runner.exists(u"npx"_s);
}

} // namespace corvana
