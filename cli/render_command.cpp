#include "cli.h"

#include "services/render_client.h"
#include "services/render_forms.h"
#include "services/tts_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace corvana::cli {

using namespace Qt::StringLiterals;

namespace {

struct RenderOptions {
    QString payloadPath;
    QString output;
    QString runtime = u"ffmpeg"_s;
    std::optional<QString> voice;
};

std::string quoted(const QString& text)
{
    return "\"" + text.toStdString() + "\"";
}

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
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        std::optional<QString> inlineValue;
        if (argument.startsWith(u"--") && argument.contains(u'=')) {
            inlineValue = argument.section(u'=', 1);
            argument = argument.section(u'=', 0, 0);
        }
        const auto value = [&]() -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= arguments.size())
                throw UsageError(argument.toStdString() + " needs a value");
            return arguments[++i];
        };
        if (argument == u"-o" || argument == u"--output") {
            options.output = value();
            if (options.output.isEmpty())
                throw UsageError("the output path is empty");
        } else if (argument == u"--runtime") {
            options.runtime = value();
            if (options.runtime != u"ffmpeg" && options.runtime != u"motion" &&
                options.runtime != u"remotion")
                throw UsageError("unknown runtime " + quoted(options.runtime) +
                                 " (use ffmpeg, motion or remotion)");
        } else if (argument == u"--voice") {
            options.voice = value();
            if (options.voice->trimmed().isEmpty())
                throw UsageError("the voice name is empty");
        } else if (argument.startsWith(u'-') && argument.size() > 1) {
            throw UsageError("unknown option " + quoted(argument));
        } else if (options.payloadPath.isEmpty()) {
            options.payloadPath = argument;
        } else {
            throw UsageError("unexpected argument " + quoted(argument));
        }
    }
    if (options.payloadPath.isEmpty())
        throw UsageError("missing PAYLOAD.json (usage: corvana render PAYLOAD.json [-o OUT.mp4] "
                         "[--runtime ffmpeg|motion|remotion] [--voice NAME])");
    if (!options.output.isEmpty()) {
        const QFileInfo target(options.output);
        if (target.isDir())
            throw UsageError("the output path " + quoted(options.output) + " is a folder");
        if (!target.absoluteDir().exists())
            throw UsageError("the output folder " + quoted(target.absolutePath()) +
                             " does not exist");
    }
    return options;
}

// A render payload (a list of scene maps) or a saved project, whose scenes become the payload
// as in the studio.
Json readPayloadFile(const QString& path)
{
    const std::string name = path.toStdString();
    QFile file(path);
    if (!file.exists())
        throw UsageError(name + ": no such file");
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(name + ": cannot read: " + file.errorString().toStdString());
    Json document;
    try {
        document = Json::parse(file.readAll().toStdString());
    } catch (const Json::parse_error& error) {
        throw UsageError(name + " is not JSON: " + bareMessage(error));
    }
    Json payload;
    try {
        if (document.is_object())
            payload = renderPayload(StudioProject::fromJson(document).scenes);
        else if (document.is_array())
            payload = std::move(document);
        else
            throw UsageError(name +
                             ": expected a list of scene maps or a saved project, but "
                             "found a " +
                             document.type_name());
        render_forms::readPayload(payload);
    } catch (const Json::type_error& error) {
        throw UsageError(name + ": " + bareMessage(error));
    }
    if (payload.empty())
        throw UsageError(name + ": there are no scenes to render");
    return payload;
}

void printProgress(const RenderProgress& progress)
{
    if (progress.scene >= 0)
        err() << "scene " << progress.scene + 1 << " of " << progress.sceneCount << ": ";
    else
        err() << progress.sceneCount << (progress.sceneCount == 1 ? " scene: " : " scenes: ");
    err() << renderPhaseName(progress.phase) << '\n';
    err().flush();
}

} // namespace

bool drawsScenes(const QStringList& arguments)
{
    if (arguments.value(0) != u"render")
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
    Json payload = readPayloadFile(options.payloadPath);

    const SystemCommandRunner runner;
    QString voice = options.voice.value_or(QString());
    if (voice.isEmpty()) {
        TtsClient tts(runner);
        const QStringList voices = co_await tts.voices();
        if (voices.isEmpty())
            throw std::runtime_error("no speech voice available: \"say -v ?\" failed");
        voice = voices.first();
    }

    const RenderClient client(runner);
    const RenderResult result =
        co_await client.render(std::move(payload), options.runtime, voice, printProgress);

    if (result.bytes == 0)
        throw std::runtime_error("the render produced no video at " + result.path.toStdString());
    if (!options.output.isEmpty()) {
        // QFile::copy never overwrites.
        if (QFileInfo(options.output).absoluteFilePath() !=
            QFileInfo(result.path).absoluteFilePath()) {
            QFile::remove(options.output);
            if (!QFile::copy(result.path, options.output))
                throw std::runtime_error("could not copy the video to " +
                                         options.output.toStdString());
        }
    }
    out() << QString::fromStdString(result.toJson().dump()) << '\n';
    co_return ok;
}

} // namespace corvana::cli
