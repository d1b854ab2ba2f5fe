#include "cli.h"
#include "interrupt.h"
#include "rendering.h"

#include "models/defaults.h"
#include "models/json_fields.h"
#include "services/media/media_library.h"
#include "services/media/render_client.h"
#include "services/media/render_job.h"
#include "services/media/tts_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <optional>

namespace corvana::cli {

using namespace Qt::StringLiterals;

namespace {

// The largest payload file read: far beyond any payload within the render limits written
// plainly, and a bound on what a wrong file name can make the command read.
constexpr qint64 maxPayloadFileBytes = qint64(64) << 20;

struct RenderOptions {
    QString payloadPath;
    QString output;
    QString runtime = unnamedRuntime();
    std::optional<QString> voice;
    // Over the saved project's own format; a payload has none.
    std::optional<VideoAspect> aspect;
    std::optional<VideoSize> size;
    // "burn", "files", "both" or "none"; unset: a project's own setting, none for a payload.
    std::optional<QString> captions;
    RenderQuality quality = RenderQuality::standard;
    std::optional<QString> music;
    std::optional<double> musicVolume;
};

// The message of a JSON error without nlohmann's "[json.exception.x.n] " prefix.
std::string bareMessage(const std::exception& error)
{
    const std::string what = error.what();
    const auto end = what.find("] ");
    return end == std::string::npos ? what : what.substr(end + 2);
}

RenderOptions parseOptions(const QStringList& arguments)
{
    RenderOptions options;
    ArgumentReader reader(arguments);
    while (reader.next()) {
        const QString& argument = reader.current();
        if (argument == u"-o" || argument == u"--output") {
            options.output = reader.value();
            if (options.output.isEmpty())
                throw UsageError("the output path is empty");
        } else if (argument == u"--runtime") {
            options.runtime = runtimeOption(reader.value());
        } else if (argument == u"--voice") {
            options.voice = reader.value();
            if (options.voice->trimmed().isEmpty())
                throw UsageError("the voice name is empty");
        } else if (argument == u"--format") {
            options.aspect = aspectOption(reader.value());
        } else if (argument == u"--size") {
            options.size = sizeOption(reader.value());
        } else if (argument == u"--captions") {
            const QString value = reader.value();
            if (value != u"burn" && value != u"files" && value != u"both" && value != u"none")
                throw UsageError("--captions takes burn, files, both or none, not " +
                                 quoted(value));
            options.captions = value;
        } else if (argument == u"--quality") {
            const QString value = reader.value();
            const std::optional<RenderQuality> quality = qualityFromName(value);
            if (!quality)
                throw UsageError("unknown quality " + quoted(value) + " (use draft or standard)");
            options.quality = *quality;
        } else if (argument == u"--music") {
            options.music = reader.value();
            if (options.music->isEmpty())
                throw UsageError("the music file name is empty");
        } else if (argument == u"--music-volume") {
            const QString value = reader.value();
            bool number = false;
            const double volume = value.toDouble(&number);
            if (!number || !(volume >= -60.0 && volume <= 12.0))
                throw UsageError("the music volume " + quoted(value) +
                                 " is not a number of dB from -60 to 12");
            options.musicVolume = volume;
        } else if (reader.isOption()) {
            throw UsageError("unknown option " + quoted(argument));
        } else if (options.payloadPath.isEmpty()) {
            options.payloadPath = argument;
        } else {
            throw UsageError("unexpected argument " + quoted(argument));
        }
    }
    if (options.payloadPath.isEmpty())
        throw UsageError("missing PAYLOAD.json (usage: corvana render PAYLOAD.json [-o OUT.mp4] "
                         "[--runtime ffmpeg|motion|remotion] [--voice NAME] "
                         "[--format 16:9|9:16|1:1] [--size 720p|1080p|2160p] "
                         "[--captions burn|files|both|none] [--quality draft|standard] "
                         "[--music FILE [--music-volume DB]])");
    if (!options.output.isEmpty()) {
        const QFileInfo target(options.output);
        if (target.isDir())
            throw UsageError("the output path " + quoted(options.output) + " is a folder");
        if (!target.absoluteDir().exists())
            throw UsageError("the output folder " + quoted(target.absolutePath()) +
                             " does not exist");
        // Found out now rather than after a long render. The video is written beside the final
        // file, which for a link is where the link leads.
        const QString folder = target.isSymLink() ? QFileInfo(target.symLinkTarget()).absolutePath()
                                                  : target.absolutePath();
        QTemporaryFile probe(folder + u"/.corvana-XXXXXX"_s);
        if (!probe.open())
            throw UsageError("cannot write to the output folder " + quoted(folder) + ": " +
                             probe.errorString().toStdString());
    }
    return options;
}

// The scenes to render and where their video is kept when no -o is given: under the saved
// project's id and named after the project, or under the payload file's name with a hash of its
// full path and named after the file.
struct PayloadFile {
    QList<RenderScene> scenes;
    QString keepName;
    QString videoName;
    VideoFormat format;            // a saved project's; widescreen 1080p for a payload
    bool captions = false;         // a project's captions setting
    std::optional<MusicBed> music; // a saved project's
};

// A render payload (a list of scene maps) or a saved project, whose scenes are read as the
// studio reads them.
PayloadFile readPayloadFile(const QString& path)
{
    const std::string name = path.toStdString();
    QFile file(path);
    if (!file.exists())
        throw UsageError(name + ": no such file");
    // A device or a pipe could be read without end (/dev/zero) or block the command forever.
    if (!QFileInfo(path).isFile())
        throw UsageError(name + ": not a regular file");
    const std::string tooLarge = name + ": larger than " +
                                 std::to_string(maxPayloadFileBytes >> 20) +
                                 " MiB, the most a payload file may have";
    if (QFileInfo(path).size() > maxPayloadFileBytes)
        throw UsageError(tooLarge);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(name + ": cannot read: " + file.errorString().toStdString());
    // Read with the same bound: the file may have grown since it was measured.
    const QByteArray bytes = file.read(maxPayloadFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw UsageError(name + ": cannot read: " + file.errorString().toStdString());
    if (bytes.size() > maxPayloadFileBytes)
        throw UsageError(tooLarge);
    Json document;
    try {
        document = json_fields::parse(bytes.toStdString());
    } catch (const Json::parse_error& error) {
        throw UsageError(name + " is not JSON: " + bareMessage(error));
    } catch (const Json::exception& error) {
        // Such as a number too large for a double (1e999).
        throw UsageError(name + ": " + bareMessage(error));
    }
    QList<RenderScene> scenes;
    const QFileInfo info(path);
    QString keepName =
        info.completeBaseName() + u'-' +
        QString::fromLatin1(
            QCryptographicHash::hash(info.absoluteFilePath().toUtf8(), QCryptographicHash::Sha256)
                .toHex()
                .left(8));
    QString videoName = info.completeBaseName();
    VideoFormat format;
    bool captions = false;
    std::optional<MusicBed> music;
    try {
        if (document.is_object()) {
            const StudioProject project = StudioProject::fromJson(document);
            scenes = renderScenes(project.scenes);
            checkRenderLimits(scenes);
            videoName = project.name;
            format = project.format;
            captions = project.captionsOn();
            music = project.music;
            if (const std::optional<QString> id = json_fields::text(document, "id");
                id && !id->isEmpty())
                keepName = *id;
        } else if (document.is_array())
            scenes = readRenderScenes(document);
        else
            throw UsageError(name +
                             ": expected a list of scene maps or a saved project, but "
                             "found a " +
                             document.type_name());
    } catch (const Json::type_error& error) {
        throw UsageError(name + ": " + bareMessage(error));
    } catch (const PayloadLimitError& error) {
        throw UsageError(name + ": " + error.what());
    }
    if (scenes.isEmpty())
        throw UsageError(name + ": there are no scenes to render");
    // A payload's background path is read from the payload file's folder.
    for (RenderScene& scene : scenes) {
        if (scene.background && !isLibraryName(scene.background->file))
            scene.background->file = info.absoluteDir().absoluteFilePath(scene.background->file);
    }
    return PayloadFile{std::move(scenes), keepName, videoName, format, captions, std::move(music)};
}

// Every picture, clip and music file of the job checked as an import checks it, so a file that
// is not usable ends the command before the render with one line.
QCoro::Task<> checkMediaFiles(const SystemCommandRunner& runner, const QList<RenderScene>& scenes,
                              const std::optional<MusicBed>& music)
{
    const QString library = MediaLibrary::defaultDirectory();
    int number = 0;
    for (const RenderScene& scene : scenes) {
        ++number;
        if (!scene.background)
            continue;
        const QString path = MediaLibrary::resolveIn(library, scene.background->file);
        const MediaKind kind = scene.background->isClip() ? MediaKind::clip : MediaKind::image;
        try {
            co_await probeMedia(runner, path, kind);
        } catch (const MediaImportException& error) {
            throw UsageError("scene " + std::to_string(number) +
                             ": background: " + error.message().toStdString());
        }
    }
    if (music) {
        try {
            co_await probeMedia(runner, MediaLibrary::resolveIn(library, music->file),
                                MediaKind::music);
        } catch (const MediaImportException& error) {
            throw UsageError("music: " + error.message().toStdString());
        }
    }
}

// Whether two paths name the same existing file, links resolved.
bool sameFile(const QString& a, const QString& b)
{
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

} // namespace

void printRenderProgress(const QString& prefix, const RenderProgress& progress)
{
    err() << prefix;
    if (progress.scene >= 0)
        err() << "scene " << progress.scene + 1 << " of " << progress.sceneCount << ": ";
    else
        err() << progress.sceneCount << (progress.sceneCount == 1 ? " scene: " : " scenes: ");
    err() << renderPhaseName(progress.phase) << '\n';
    err().flush();
}

QCoro::Task<RenderResult> renderVideo(RenderClient& client, RenderJob job,
                                      RenderProgressCallback progress)
{
    co_return co_await client.render(std::move(job), std::move(progress));
}

QCoro::Task<QString> firstVoice(const SystemCommandRunner& runner)
{
    TtsClient tts(runner);
    const QStringList voices = co_await tts.voices();
    if (voices.isEmpty())
        throw std::runtime_error("no speech voice available: \"say -v ?\" failed");
    co_return voices.first();
}

bool drawsScenes(const QStringList& arguments)
{
    if (arguments.value(0) != u"render" && arguments.value(0) != u"batch")
        return false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--runtime=motion" ||
            (arguments[i] == u"--runtime" && arguments.value(i + 1) == u"motion"))
            return true;
    }
    return false;
}

QCoro::Task<int> renderCommand(QStringList arguments)
{
    const RenderOptions options = parseOptions(arguments);
    PayloadFile input = readPayloadFile(options.payloadPath);

    const SystemCommandRunner runner;
    RenderClient client(runner);
    // Ctrl-C and SIGTERM end the render's tools and fail it, instead of leaving them running.
    bool interrupted = false;
    const InterruptGuard guard([&client, &interrupted] {
        interrupted = true;
        client.cancel();
    });

    std::optional<MusicBed> music = std::move(input.music);
    if (options.music)
        music = MusicBed{QFileInfo(*options.music).absoluteFilePath(), MusicBed().volume};
    if (music && options.musicVolume)
        music->volume = *options.musicVolume;
    // Before any tool of the render runs.
    co_await checkMediaFiles(runner, input.scenes, music);
    if (interrupted)
        throw RenderException(u"Render cancelled"_s);

    QString voice = options.voice.value_or(QString());
    if (voice.isEmpty())
        voice = co_await firstVoice(runner);
    if (interrupted)
        throw RenderException(u"Render cancelled"_s);

    // The renderer falls back without a word; a person at a terminal asked for remotion and is
    // told what they get instead.
    if (options.runtime == u"remotion" && !co_await client.remotionAvailable()) {
        err() << "corvana render: renders with Fast (ffmpeg) instead of remotion: "
              << (RenderClient::findComposer() ? "npx is not installed"
                                               : "no composer project (remotion-composer) is "
                                                 "installed")
              << '\n';
        err().flush();
    }

    // Named, not temporaries inside the co_await: GCC 12 may destroy such a temporary twice.
    VideoFormat format = input.format;
    format.aspect = options.aspect.value_or(format.aspect);
    format.size = options.size.value_or(format.size);
    const QString captionMode = options.captions.value_or(input.captions ? u"burn"_s : u"none"_s);
    const bool captionFiles = captionMode == u"files" || captionMode == u"both";
    RenderJob job{std::move(input.scenes), runtimeFromName(options.runtime), voice, format, false};
    job.captions = captionMode == u"burn" || captionMode == u"both";
    job.captionTiming = captionFiles;
    job.quality = options.quality;
    job.music = std::move(music);
    RenderProgressCallback progress = [](const RenderProgress& step) {
        printRenderProgress(QString(), step);
    };
    RenderResult result = co_await renderVideo(client, std::move(job), std::move(progress));

    // The printed path is where the video stays: OUT, or the project's kept render file; never
    // the render folder, which the next render replaces.
    if (options.output.isEmpty()) {
        result.path = co_await client.keepRender(input.keepName, input.videoName, result.path);
    } else {
        if (!sameFile(result.path, options.output))
            co_await RenderClient::copyVideo(result.path, options.output);
        result.path = QFileInfo(options.output).absoluteFilePath();
    }
    if (captionFiles) {
        if (const QString error = captions::writeSidecars(result.path, result.captions);
            !error.isEmpty())
            throw RenderException(error);
    }
    out() << QString::fromStdString(result.toJson().dump()) << '\n';
    co_return ok;
}

} // namespace corvana::cli
