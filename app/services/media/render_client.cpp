#include "services/media/render_client.h"

#include "models/json_fields.h"
#include "models/project_naming.h"
#include "services/media/background_layer.h"
#include "services/media/clip_join.h"
#include "services/media/fast_render.h"
#include "services/media/media_paths.h"
#include "services/media/render_forms.h"
#include "services/media/render_quality.h"
#include "services/media/render_steps.h"
#include "services/media/render_timing.h"
#include "services/media/tts_client.h"

#include "models/scene_limits.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace corvana {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace forms = render_forms;

namespace {

QString cancelledMessage()
{
    return u"Render cancelled"_s;
}

// Removes a folder of ours with what is in it; a link, there or inside, is removed as a link.
void removeFolder(const QString& path)
{
    removeTree(path);
}

// The process a render folder ("render.run-<pid>-XXXXXX") belongs to; 0 for a folder of an
// earlier version, whose name carries none.
qint64 runFolderOwner(const QString& name)
{
    bool ok = false;
    const qint64 pid = name.section(u'-', 1, 1).toLongLong(&ok);
    return ok && name.count(u'-') >= 2 ? pid : 0;
}

// Folders of renders that were killed outright: at once when the process that made one has
// ended, else once they are a day old (a younger one may belong to a render another instance is
// still running). Previous render folders that could not be removed go after a day too.
void sweepStaleRuns(const QString& work)
{
    const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
    const QFileInfoList stale = QDir(work).entryInfoList(
        {u"render.run-*"_s, u"render.old-*"_s}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& folder : stale) {
        if (folder.isSymLink())
            continue;
        const qint64 owner =
            folder.fileName().startsWith(u"render.run-"_s) ? runFolderOwner(folder.fileName()) : 0;
        // ESRCH: no such process. EPERM means one runs, if another user's.
        const bool ownerGone = owner > 0 && owner != ::getpid() &&
                               ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH;
        if (ownerGone || folder.lastModified().toUTC() < dayAgo)
            removeFolder(folder.filePath());
    }
}

// Copies `source` to `target` through a temporary file beside `target` and a rename: QSaveFile
// writes beside the final file (a link's target) and renames it into place on commit; until
// then the old file stays whole. The error, or nothing. Runs on a worker thread.
QString copyFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return u"cannot read "_s + source + u": "_s + in.errorString();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return u"cannot write "_s + target + u": "_s + out.errorString();
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            return u"cannot write "_s + target + u": "_s + out.errorString();
    }
    if (in.error() != QFileDevice::NoError)
        return u"cannot read "_s + source + u": "_s + in.errorString();
    if (!out.commit())
        return u"cannot write "_s + target + u": "_s + out.errorString();
    return QString();
}

// The caption lines of scene `index`, one text file each: what a caption says reaches ffmpeg
// only through a file, never inside the filter graph.
QList<forms::CaptionLineFile> writeCaptionFiles(const render_steps::RenderWorkspace& run, int index,
                                                const QList<captions::Cue>& cues)
{
    QList<forms::CaptionLineFile> files;
    for (const captions::Cue& cue : cues) {
        const QStringList lines = cue.text.split(u'\n', Qt::SkipEmptyParts);
        for (qsizetype k = 0; k < lines.size(); ++k) {
            const QString file =
                run.file(u"cap_%1_%2_"_s.arg(QString::number(index), QString::number(files.size())),
                         int(k), u".txt"_s);
            render_steps::writeFile(file, lines[k].toUtf8());
            files.append({file, cue.start, cue.end, int(lines.size() - 1 - k)});
        }
    }
    return files;
}

} // namespace

namespace render_steps {

void report(const RenderProgressCallback& progress, RenderPhase phase, int scene, int count)
{
    if (progress)
        progress(RenderProgress{phase, scene, count});
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw RenderException(u"could not write "_s + path + u": "_s + file.errorString());
}

QString fileIdentity(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return path + u":missing"_s;
    return path + u':' + QString::number(info.size()) + u':' +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

QString toolIdentity(const QString& name)
{
    const QString program = QStandardPaths::findExecutable(
        name, SystemCommandRunner::extendedPath().split(u':', Qt::SkipEmptyParts));
    return program.isEmpty() ? name + u":missing"_s : fileIdentity(program);
}

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

QString toolFailure(const QString& tool, const CommandResult& result)
{
    const QString said = forms::tail(result.stderrText);
    return tool + u": "_s +
           (said.isEmpty() ? u"exit status "_s + QString::number(result.exitCode) : said);
}

RenderWorkspace::RenderWorkspace(const SystemCommandRunner& runner,
                                 std::shared_ptr<CommandCancellation> cancellation)
    : m_runner(runner)
    , m_cancellation(std::move(cancellation))
{
    QString work;
    try {
        work = mediaWorkDir();
    } catch (const MediaFolderError& error) {
        throw RenderException(QString::fromStdString(error.what()));
    }
    sweepStaleRuns(work);
    // mkdtemp: a new folder of our own, mode 0700, that no one can have prepared.
    // The process id in the name lets the next render remove it at once if this process dies.
    QByteArray pattern =
        QFile::encodeName(work + u"/render.run-"_s + QString::number(::getpid()) + u"-XXXXXX"_s);
    if (!::mkdtemp(pattern.data()))
        throw RenderException(u"could not make a render folder in "_s + work + u": "_s +
                              QString::fromLocal8Bit(std::strerror(errno)));
    m_directory = QFile::decodeName(pattern);
}

RenderWorkspace::~RenderWorkspace()
{
    if (!m_finished)
        removeFolder(m_directory);
}

QString RenderWorkspace::file(const QString& stem, int index, const QString& suffix) const
{
    return m_directory + u'/' + stem + QString::number(index) + suffix;
}

QString RenderWorkspace::file(const QString& name) const
{
    return m_directory + u'/' + name;
}

void RenderWorkspace::throwIfCancelled() const
{
    if (m_cancellation && m_cancellation->isCancelled())
        throw RenderException(cancelledMessage());
}

QCoro::Task<CommandResult> RenderWorkspace::run(QString executable, QStringList arguments,
                                                std::chrono::milliseconds timeout,
                                                QString workingDirectory) const
{
    throwIfCancelled();
    const RunOptions options{.timeout = timeout,
                             .workingDirectory = std::move(workingDirectory),
                             .cancellation = m_cancellation};
    CommandResult result;
    try {
        result = co_await m_runner.run(std::move(executable), std::move(arguments), options);
    } catch (const ProcessError& error) {
        if (error.kind() != ProcessError::Kind::cancelled)
            throw;
    }
    throwIfCancelled();
    co_return result;
}

QCoro::Task<> RenderWorkspace::step(QString executable, QStringList arguments, QString failure,
                                    std::chrono::milliseconds timeout,
                                    QString workingDirectory) const
{
    const CommandResult result =
        co_await run(executable, std::move(arguments), timeout, std::move(workingDirectory));
    if (result.exitCode != 0)
        throw RenderException(failure.arg(toolFailure(executable, result)));
}

QCoro::Task<double> RenderWorkspace::narrate(QString text, QString voice, QString path,
                                             int index) const
{
    const QString failure = u"Narration failed for scene %1 (%2)"_s.arg(index + 1);
    // "--" keeps a narration that begins with "-" from being read as an option.
    const QStringList arguments{u"-v"_s, voice, u"-o"_s, path, u"--"_s, text};
    co_await step(u"say"_s, arguments, failure);
    if (fileSize(path) == 0)
        throw RenderException(failure.arg(u"say wrote no audio"_s));
    const double seconds = co_await TtsClient::durationSeconds(m_runner, path);
    throwIfCancelled();
    co_return seconds;
}

QString RenderWorkspace::finish(const QString& output, const QString& failure)
{
    throwIfCancelled();
    if (fileSize(output) == 0)
        throw RenderException(failure.arg(u"no video was written"_s));
    const QString work = QFileInfo(m_directory).path();
    const QString target = work + u"/render"_s;
    // The previous render folder goes aside first; a link or file there is removed, never
    // followed.
    QFileInfo previous(target);
    if (previous.isSymLink() || previous.isFile()) {
        QFile::remove(target);
    } else if (previous.exists()) {
        QByteArray aside = QFile::encodeName(work + u"/render.old-XXXXXX"_s);
        if (::mkdtemp(aside.data()) &&
            ::rename(QFile::encodeName(target).constData(), aside.constData()) == 0)
            removeFolder(QFile::decodeName(aside));
    }
    if (::rename(QFile::encodeName(m_directory).constData(),
                 QFile::encodeName(target).constData()) != 0) {
        // Another program's render took the place meanwhile: this run's folder stays the result.
        m_finished = true;
        return output;
    }
    m_finished = true;
    return target + u'/' + QFileInfo(output).fileName();
}

} // namespace render_steps

RenderClient::RenderClient(const SystemCommandRunner& runner, RenderOptions options)
    : m_runner(runner)
    , m_options(std::move(options))
    , m_cache(std::make_unique<SceneCache>(m_options.cacheDirectory, m_options.cacheLimitBytes))
{
}

RenderClient::~RenderClient() = default;

QString renderPhaseName(RenderPhase phase)
{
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
    Json json{{"path", json_fields::utf8(path)}, {"seconds", seconds}, {"bytes", bytes}};
    if (quality == RenderQuality::draft)
        json["quality"] = "draft";
    return json;
}

Json renderPayload(const QList<Scene>& scenes)
{
    Json payload = Json::array();
    for (const Scene& scene : scenes) {
        Json map{{"title", json_fields::utf8(scene.title)},
                 {"type", json_fields::utf8(scene.type)},
                 {"headline", json_fields::utf8(scene.headline)},
                 {"subtitle", json_fields::utf8(scene.subtitle)},
                 {"seconds", scene.endSeconds - scene.startSeconds},
                 {"accent", json_fields::utf8(
                                u"%1"_s.arg(scene.accent & 0xFFFFFFU, 6, 16, QLatin1Char('0')))}};
        if (!scene.chartData.isEmpty()) {
            Json data = Json::array();
            for (const ChartDatum& datum : scene.chartData)
                data.push_back(datum.toJson());
            map["chartData"] = std::move(data);
        }
        if (scene.narration)
            map["narration"] = json_fields::utf8(*scene.narration);
        if (scene.background)
            map["background"] = scene.background->toJson();
        payload.push_back(std::move(map));
    }
    return payload;
}

QString renderInputsFingerprint(const Json& payload, const QString& runtime, const QString& voice,
                                const VideoFormat& format, bool captions,
                                const std::optional<MusicBed>& music)
{
    Json inputs{{"scenes", payload},
                {"runtime", json_fields::utf8(runtime)},
                {"voice", json_fields::utf8(voice)}};
    if (format != VideoFormat{})
        video_format_json::write(inputs, format);
    if (captions)
        inputs["captions"] = true;
    if (music)
        inputs["music"] = music->toJson();
    const std::string text = inputs.dump();
    return u"sha256:"_s +
           QString::fromLatin1(
               QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
                   .toHex());
}

namespace {

// Lays the music bed under a finished video's sound track, the pictures copied as they are;
// the result replaces the video only once it is complete.
QCoro::Task<RenderResult> mixMusic(const SystemCommandRunner& runner,
                                   std::shared_ptr<CommandCancellation> cancellation,
                                   RenderResult result, std::optional<MusicBed> music)
{
    if (!music)
        co_return result;
    const QString mixed = result.path + u".music.mp4"_s;
    const QStringList arguments =
        media_layers::musicPassArguments(result.path, *music, result.seconds, mixed);
    const RunOptions options{std::chrono::minutes(10), {}, std::move(cancellation)};
    const CommandResult done = co_await runner.run(u"ffmpeg"_s, arguments, options);
    if (done.exitCode != 0 || render_steps::fileSize(mixed) == 0) {
        QFile::remove(mixed);
        throw RenderException(
            u"Mixing the music failed (%1)"_s.arg(render_steps::toolFailure(u"ffmpeg"_s, done)));
    }
    QFile::remove(result.path);
    if (!QFile::rename(mixed, result.path))
        throw RenderException(u"Mixing the music failed: the video cannot be replaced"_s);
    result.bytes = render_steps::fileSize(result.path);
    co_return result;
}

} // namespace

QCoro::Task<RenderResult> RenderClient::render(RenderJob job, RenderProgressCallback progress)
{
    if (m_rendering)
        throw RenderException(u"A render is already running"_s);
    // A job read from a payload was checked as it was read; one made from the studio's scenes
    // (or by hand) is checked here, before any tool runs.
    try {
        checkRenderLimits(job.scenes);
    } catch (const PayloadLimitError& error) {
        throw RenderException(QString::fromStdString(error.what()));
    }
    if (job.scenes.isEmpty())
        throw RenderException(u"nothing to render: the payload has no scenes"_s);
    media_layers::resolveMediaFiles(job, m_options.libraryDirectory);
    // Motion and Cinematic mix the music into their narration track; Fast gets it in a pass of
    // its own under the finished video (its pieces hold no sound, its two-pass clips do).
    const std::optional<MusicBed> music =
        job.runtime == RenderRuntime::motion ? std::nullopt : job.music;

    m_rendering = true;
    const RenderQuality quality = job.quality;
    const VideoFormat format = job.format;
    const auto cancellation = std::make_shared<CommandCancellation>();
    m_cancellation = cancellation;
    const auto done = qScopeGuard([this] {
        m_rendering = false;
        m_cancellation.reset();
    });
    const bool captioned = job.captions || job.captionTiming;
    try {
        RenderResult result;
        if (job.runtime == RenderRuntime::motion) {
            if (cancellation->isCancelled())
                throw RenderException(cancelledMessage());
            result = co_await renderMotion(std::move(job), std::move(progress));
            result.quality = quality;
        } else if (job.runtime == RenderRuntime::remotion && co_await remotionAvailable()) {
            if (cancellation->isCancelled())
                throw RenderException(cancelledMessage());
            // The composer draws every frame itself: a draft is not its to make.
            result = co_await renderRemotion(std::move(job), std::move(progress));
        } else {
            if (cancellation->isCancelled())
                throw RenderException(cancelledMessage());
            result = co_await renderFfmpeg(std::move(job), std::move(progress));
            result = co_await mixMusic(m_runner, cancellation, std::move(result), music);
            result.quality = quality;
        }
        result.format = format;
        // The caption files live beside the video, so keeping or exporting it takes them along.
        if (captioned) {
            if (const QString error = captions::writeSidecars(result.path, result.captions);
                !error.isEmpty())
                throw RenderException(u"Writing the captions failed: "_s + error);
        }
        co_return result;
    } catch (...) {
        // Whatever a cancelled tool's end caused, the render was cancelled.
        if (cancellation->isCancelled())
            throw RenderException(cancelledMessage());
        throw;
    }
}

void RenderClient::cancel()
{
    if (m_cancellation)
        m_cancellation->cancel();
}

QCoro::Task<QString> RenderClient::encodeClip(const render_steps::RenderWorkspace& run,
                                              const render_steps::PreparedScene& prepared,
                                              int index, int count, RenderProgressCallback progress,
                                              EncodeSettings settings) const
{
    const double seconds = prepared.seconds;
    QString chain =
        forms::sceneFilterChain(prepared.scene, fastRenderFont(), prepared.files, seconds,
                                index == 0, index == count - 1, prepared.frame);
    if (const QString scale = settings.scaleFilter(); !scale.isEmpty())
        chain += u',' + scale;
    const QString clip = run.file(u"clip_"_s, index, u".mp4"_s);
    QStringList arguments{
        u"-hide_banner"_s,
        u"-y"_s,
        u"-f"_s,
        u"lavfi"_s,
        u"-i"_s,
        u"color=c=0x0F172A:s=%1x%2:rate=30:duration="_s.arg(prepared.frame.width())
                .arg(prepared.frame.height()) +
            forms::durationText(seconds)};
    if (!prepared.narration.isEmpty())
        arguments << u"-i"_s << prepared.narration;
    else
        arguments << u"-f"_s << u"lavfi"_s << u"-i"_s
                  << u"anullsrc=channel_layout=stereo:sample_rate=44100"_s;
    // The audio is padded to the clip's length and stored as 44.1 kHz stereo: a narration
    // shorter than its scene would otherwise pull every later narration ahead of its
    // pictures in the crossfade, and clips of mixed sample rates cannot be concatenated.
    arguments << u"-vf"_s << chain << u"-af"_s << u"apad"_s << u"-map"_s << u"0:v:0"_s << u"-map"_s
              << u"1:a:0"_s << settings.x264Arguments() << u"-c:a"_s << u"aac"_s << u"-ar"_s
              << u"44100"_s << u"-ac"_s << u"2"_s << u"-t"_s << forms::durationText(seconds)
              << clip;
    render_steps::report(progress, RenderPhase::encoding, index, count);
    const QString failure = u"Encoding failed for scene %1 (%2)"_s.arg(index + 1);
    co_await run.step(u"ffmpeg"_s, arguments, failure, 180s);
    if (render_steps::fileSize(clip) == 0)
        throw RenderException(failure.arg(u"ffmpeg wrote no clip"_s));
    co_return clip;
}

QCoro::Task<RenderResult> RenderClient::renderFfmpeg(RenderJob job,
                                                     RenderProgressCallback progress) const
{
    render_steps::RenderWorkspace run(m_runner, m_cancellation);
    const QString font = fastRenderFont();
    const int count = static_cast<int>(job.scenes.size());
    const QSize frame = job.format.pixels();
    const EncodeSettings settings{job.format, job.quality};
    SceneTimer timer(run, *m_cache, std::move(job.scenes), std::move(job.voice), u"narr_"_s,
                     progress);
    const bool captioned = job.captions || job.captionTiming;
    timer.setCaptioned(captioned);
    QList<QList<captions::Cue>> sceneCues;
    // The cues placed by the clips' lengths as the video has them.
    const auto videoCues = [&](const QList<double>& clipSeconds, double fade) {
        QList<double> starts;
        double start = 0.0;
        for (const double seconds : clipSeconds) {
            starts.append(start);
            start += seconds - fade;
        }
        return captioned ? captions::videoCues(sceneCues, starts) : QList<captions::Cue>();
    };

    // --- single-encode hook: pieces go to the scene cache, or for this render only to a
    // scratch folder in the run's own folder when caching is off. Any failure other than a
    // cancellation hands over to the two-pass render below.
    SceneCache scratch(m_cache->enabled() ? QString() : run.file(u"pieces"_s), 0);
    SceneCache& pieceCache = m_cache->enabled() ? *m_cache : scratch;
    std::unique_ptr<SingleEncodeRender> single;
    if (m_options.singleEncode)
        single =
            std::make_unique<SingleEncodeRender>(run, pieceCache, font, count, progress, settings);

    // Every scene narrated first, two at a time, while no encoder needs the cores.
    const SceneTiming timing = co_await timeAllScenes(timer);
    QList<render_steps::PreparedScene> prepared;
    QStringList clips;
    for (int i = 0; i < count; ++i) {
        const TimedScene& timed = timing.scenes.at(i);
        const RenderScene& scene = timed.scene;
        render_steps::PreparedScene ready{scene, {}, timed.narration, timed.seconds, frame};

        // User texts reach ffmpeg only through these files, never inside the filter graph.
        if (!scene.title.isEmpty()) {
            ready.files.kicker = run.file(u"kick_"_s, i, u".txt"_s);
            render_steps::writeFile(ready.files.kicker, scene.title.toUpper().toUtf8());
        }
        if (!scene.headline.isEmpty()) {
            ready.files.headline = run.file(u"head_"_s, i, u".txt"_s);
            render_steps::writeFile(ready.files.headline, scene.headline.toUtf8());
        }
        if (!scene.subtitle.isEmpty()) {
            ready.files.subtitle = run.file(u"sub_"_s, i, u".txt"_s);
            render_steps::writeFile(ready.files.subtitle, scene.subtitle.toUtf8());
        }
        sceneCues.append(timed.cues);
        if (job.captions)
            ready.files.captions = writeCaptionFiles(run, i, timed.cues);
        prepared.append(ready);

        if (single) {
            bool failed = false;
            std::exception_ptr error;
            try {
                co_await single->addScene(i, ready);
            } catch (const RenderException&) {
                failed = true;
                error = std::current_exception();
            } catch (const ProcessError&) {
                failed = true;
                error = std::current_exception();
            }
            if (!failed)
                continue;
            run.throwIfCancelled();
            // The two-pass render draws no backgrounds: the scene would lose its picture.
            if (ready.scene.background)
                std::rethrow_exception(error);
            single.reset();
            for (int j = 0; j < i; ++j)
                clips.append(co_await encodeClip(run, prepared[j], j, count, progress, settings));
        }
        clips.append(co_await encodeClip(run, ready, i, count, progress, settings));
    }
    QSet<QString> usedKeys = timer.usedKeys();
    if (single) {
        std::optional<RenderResult> result;
        std::exception_ptr error;
        try {
            result = co_await single->finish(run.file(u"render.mp4"_s));
        } catch (const RenderException&) {
            error = std::current_exception();
        } catch (const ProcessError&) {
            error = std::current_exception();
        }
        run.throwIfCancelled();
        if (error && std::any_of(prepared.cbegin(), prepared.cend(), [](const auto& scene) {
                return scene.scene.background.has_value();
            }))
            std::rethrow_exception(error);
        usedKeys.unite(single->usedKeys());
        pieceCache.trim(usedKeys);
        if (result) {
            result->path = run.finish(result->path, u"Joining the clips failed: %1"_s);
            QList<double> clipSeconds;
            for (const render_steps::PreparedScene& scene : std::as_const(prepared))
                clipSeconds.append(double(SingleEncodeRender::clipFrames(scene.seconds)) / 30.0);
            result->captions =
                videoCues(clipSeconds, forms::crossfadeJoin(clipSeconds).fadeSeconds);
            co_return *result;
        }
        single.reset();
        for (int j = 0; j < count; ++j)
            clips.append(co_await encodeClip(run, prepared[j], j, count, progress, settings));
    }
    m_cache->trim(usedKeys);
    // --- end of the single-encode hook; the two-pass join follows.

    QList<double> durations;
    for (const render_steps::PreparedScene& scene : std::as_const(prepared))
        durations.append(scene.seconds);
    render_steps::report(progress, RenderPhase::joining, -1, count);
    const QString output = run.file(u"render.mp4"_s);
    double videoSeconds = 0.0;
    QList<captions::Cue> cues;
    QString failure = u"Joining the clips failed: %1"_s;
    if (clips.size() == 1) {
        failure = u"Writing the video failed: %1"_s;
        const QStringList arguments{u"-hide_banner"_s, u"-y"_s,   u"-i"_s, clips.first(),
                                    u"-c"_s,           u"copy"_s, output};
        co_await run.step(u"ffmpeg"_s, arguments, failure);
        videoSeconds = durations.first();
        cues = videoCues(durations, 0.0);
    } else {
        const forms::CrossfadeJoin join = forms::crossfadeJoin(durations);
        QList<int> frames;
        for (const double seconds : std::as_const(durations))
            frames.append(clipFrames(seconds));
        const int fadeFrames = int(std::lround(join.fadeSeconds * videoFrameRate));
        std::optional<int> joinedFrames;
        try {
            joinedFrames = co_await joinClips(run, clips, frames, fadeFrames, settings, output);
        } catch (const RenderException&) {
        } catch (const ProcessError&) {
        }
        run.throwIfCancelled();
        if (joinedFrames) {
            videoSeconds = framesSeconds(*joinedFrames);
            cues = videoCues(durations, join.fadeSeconds);
        } else {
            // A half-written crossfade must not pass for the concatenation's result.
            QFile::remove(output);
            const QString list = run.file(u"concat.txt"_s);
            QString lines;
            for (const QString& clip : std::as_const(clips))
                lines += forms::concatListLine(clip);
            render_steps::writeFile(list, lines.toUtf8());
            const QStringList concat{u"-hide_banner"_s, u"-y"_s,   u"-f"_s, u"concat"_s,
                                     u"-safe"_s,        u"0"_s,    u"-i"_s, list,
                                     u"-c"_s,           u"copy"_s, output};
            co_await run.step(u"ffmpeg"_s, concat, failure);
            int total = 0;
            for (const int clip : std::as_const(frames))
                total += clip;
            videoSeconds = framesSeconds(total);
            cues = videoCues(durations, 0.0);
        }
    }
    const QString path = run.finish(output, failure);
    co_return RenderResult{path, videoSeconds, render_steps::fileSize(path), cues};
}

QString RenderClient::keptRenderName(const QString& projectId)
{
    return identifierFileStem(projectId, 12, u"project"_s) + u".mp4"_s;
}

QCoro::Task<> RenderClient::copyVideo(QString source, QString target)
{
    // Off the UI thread: a video can be hundreds of megabytes.
    QFuture<QString> copying = QtConcurrent::run(copyFile, source, target);
    const QString error = co_await copying;
    if (!error.isEmpty())
        throw RenderException(error);
}

QString RenderClient::keptRoot() const
{
    return m_options.keptDirectory.isEmpty() ? studioDataDir() + u"/renders"_s
                                             : m_options.keptDirectory;
}

QString RenderClient::keptRenderPath(const QString& projectId, const QString& projectName) const
{
    return keptRoot() + u'/' + keptRenderName(projectId).chopped(4) + u'/' +
           safeFileName(projectName) + u".mp4"_s;
}

QCoro::Task<QString> RenderClient::keepRender(QString projectId, QString projectName,
                                              QString renderedPath) const
{
    const QString target = keptRenderPath(projectId, projectName);
    const QString folder = QFileInfo(target).path();
    if (!QDir().mkpath(folder))
        throw RenderException(u"could not keep the render: cannot create "_s + folder);
    QFuture<QString> copying = QtConcurrent::run(copyFile, renderedPath, target);
    const QString error = co_await copying;
    if (!error.isEmpty())
        throw RenderException(u"could not keep the render: "_s + error);
    // The render's caption files go with it; a render without captions leaves none behind.
    const QStringList renderedCaptions = captions::sidecarPaths(renderedPath);
    const QStringList keptCaptions = captions::sidecarPaths(target);
    for (int i = 0; i < 2; ++i) {
        if (!QFileInfo(renderedCaptions[i]).isFile()) {
            QFile::remove(keptCaptions[i]);
            continue;
        }
        QFuture<QString> copyingCaptions =
            QtConcurrent::run(copyFile, renderedCaptions[i], keptCaptions[i]);
        if (const QString failed = co_await copyingCaptions; !failed.isEmpty())
            throw RenderException(u"could not keep the captions: "_s + failed);
    }
    // One kept video per project: the ones kept under an earlier name go, with their captions.
    for (const QFileInfo& earlier : QDir(folder).entryInfoList(
             {u"*.mp4"_s, u"*.srt"_s, u"*.vtt"_s}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (earlier.completeBaseName() != QFileInfo(target).completeBaseName())
            QFile::remove(earlier.filePath());
    }
    const QString flat = keptRoot() + u'/' + keptRenderName(projectId);
    if (QFileInfo(flat).isFile() || QFileInfo(flat).isSymLink())
        QFile::remove(flat);
    co_return target;
}

QCoro::Task<QStringList> RenderClient::runtimes() const
{
    QStringList names{runtimeName(RenderRuntime::ffmpeg), runtimeName(RenderRuntime::motion)};
    if (co_await remotionAvailable())
        names.append(runtimeName(RenderRuntime::remotion));
    co_return names;
}

void RenderClient::open(const QString& path) const
{
    m_runner.spawn(u"open"_s, {path});
}

void RenderClient::reveal(const QString& path) const
{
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
    for (const char* candidate : candidates) {
        QString path = QString::fromLatin1(candidate);
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString::fromLatin1(candidates[0]);
}

std::optional<QString> RenderClient::findComposer()
{
    const QString executableDir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return forms::findComposerIn(forms::composerCandidates(executableDir, studioDataDir()));
}

QCoro::Task<bool> RenderClient::remotionAvailable() const
{
    if (!findComposer())
        co_return false;
    co_return co_await m_runner.exists(u"npx"_s);
}

} // namespace corvana
