#include "cli.h"
#include "interrupt.h"
#include "rendering.h"

#include "models/project_naming.h"
#include "services/agent/agent_service.h"
#include "services/agent/model_server_setting.h"
#include "services/agent/script_planner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <optional>

namespace corvana::cli {

using namespace Qt::StringLiterals;

namespace {

// A list of briefs or script names: far more than anyone renders in one go.
constexpr qint64 maxListBytes = qint64(1) << 20;

struct BatchOptions {
    QString list;
    QString out;
    QString runtime = u"ffmpeg"_s;
    std::optional<QString> voice;
    bool scripts = false;
};

// One video to make: from a brief, or from the script file at `source`.
struct Item {
    QString source;
    QString name;
    QString target;
};

BatchOptions parseOptions(const QStringList& arguments)
{
    BatchOptions options;
    ArgumentReader reader(arguments);
    while (reader.next()) {
        const QString& argument = reader.current();
        if (argument == u"--out" || argument == u"-o") {
            options.out = reader.value();
            if (options.out.isEmpty())
                throw UsageError("the output folder is empty");
        } else if (argument == u"--runtime") {
            options.runtime = runtimeOption(reader.value());
        } else if (argument == u"--voice") {
            options.voice = reader.value();
            if (options.voice->trimmed().isEmpty())
                throw UsageError("the voice name is empty");
        } else if (argument == u"--script" && !reader.hasInlineValue()) {
            options.scripts = true;
        } else if (reader.isOption()) {
            throw UsageError("unknown option " + quoted(argument));
        } else if (options.list.isEmpty()) {
            options.list = argument;
        } else {
            throw UsageError("unexpected argument " + quoted(argument));
        }
    }
    if (options.list.isEmpty())
        throw UsageError("missing LIST, a file with one brief (or, with --script, one script "
                         "file) a line");
    if (options.out.isEmpty())
        throw UsageError("missing --out DIR, the folder the videos go to");
    return options;
}

// The lines of the list that name something: blank lines and lines starting with "#" are left
// out.
QStringList readList(const QString& path)
{
    const std::string name = path.toStdString();
    const QFileInfo info(path);
    if (!info.exists())
        throw UsageError(name + ": no such file");
    if (!info.isFile())
        throw UsageError(name + ": not a regular file");
    if (info.size() > maxListBytes)
        throw UsageError(name + ": larger than 1 MiB, the most a list may have");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(name + ": cannot read: " + file.errorString().toStdString());
    const QByteArray bytes = file.read(maxListBytes + 1);
    if (bytes.size() > maxListBytes)
        throw UsageError(name + ": larger than 1 MiB, the most a list may have");
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError() || bytes.contains('\0'))
        throw UsageError(name + ": not a text file");
    QStringList entries;
    for (const QString& line : text.split(u'\n')) {
        const QString entry = line.trimmed();
        if (!entry.isEmpty() && !entry.startsWith(u'#'))
            entries.append(entry);
    }
    return entries;
}

// Each entry with its video's name: the project name's file form for a brief, the file's own
// name for a script; a name met before in the list gets " 2", " 3"… so no item overwrites
// another and a second run finds each one again.
QList<Item> itemsOf(const BatchOptions& options)
{
    const QStringList entries = readList(options.list);
    const QDir listFolder = QFileInfo(options.list).absoluteDir();
    const QDir out(options.out);
    QList<Item> items;
    QSet<QString> taken;
    for (const QString& entry : entries) {
        Item item;
        item.source = options.scripts ? QDir::cleanPath(listFolder.absoluteFilePath(entry)) : entry;
        const QString stem = safeFileName(options.scripts ? QFileInfo(entry).completeBaseName()
                                                          : deriveProjectName(entry));
        item.name = stem;
        for (int n = 2; taken.contains(item.name.toCaseFolded()); ++n)
            item.name = stem + u' ' + QString::number(n);
        taken.insert(item.name.toCaseFolded());
        item.target = out.absoluteFilePath(item.name + u".mp4"_s);
        items.append(std::move(item));
    }
    return items;
}

void prepareOutput(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        throw UsageError("the output path " + quoted(folder) + " is not a folder");
    if (!QDir().mkpath(folder))
        throw UsageError("cannot create the output folder " + quoted(folder));
    // Found out now rather than after the first long render.
    QTemporaryFile probe(QDir(folder).absoluteFilePath(u".corvana-XXXXXX"_s));
    if (!probe.open())
        throw UsageError("cannot write to the output folder " + quoted(folder) + ": " +
                         probe.errorString().toStdString());
}

struct Tally {
    int rendered = 0;
    int skipped = 0;
    int failed = 0;
    int total = 0;

    void print(bool interrupted) const
    {
        out() << (interrupted ? "Interrupted: " : "Done: ") << rendered << " rendered, " << skipped
              << " skipped (already rendered), " << failed << " failed";
        if (const int left = total - rendered - skipped - failed; interrupted && left > 0)
            out() << ", " << left << " not done";
        out() << '\n';
        out().flush();
    }
};

} // namespace

// corvana batch LIST --out DIR: each brief (or, with --script, each script file) of LIST planned
// and rendered into DIR, one after another. A video already in DIR is skipped, so a second run
// finishes what an interrupted one left; videos appear only once complete.
QCoro::Task<int> batchCommand(QStringList arguments)
{
    const BatchOptions options = parseOptions(arguments);
    const QList<Item> items = itemsOf(options);
    if (items.isEmpty())
        throw UsageError(options.list.toStdString() + ": lists nothing to make");
    prepareOutput(options.out);

    const SystemCommandRunner runner;
    RenderClient client(runner);
    const ModelServer server = model_server::forCommandLine();
    AgentService agent(std::make_unique<OllamaClient>(server.baseUrl, server.model));

    Tally tally;
    tally.total = int(items.size());
    bool interrupted = false;
    bool planning = false;
    QString current;
    // Ctrl-C ends the render's tools and stops after the item at hand. A model's answer cannot
    // be called back, and nothing runs but that request, so a wait for one ends here and now.
    const InterruptGuard guard([&] {
        interrupted = true;
        if (client.isRendering()) {
            client.cancel();
        } else if (planning) {
            out() << current << ": interrupted\n";
            tally.print(true);
            err().flush();
            QCoreApplication::exit(failed);
        }
    });

    if (options.runtime == u"remotion" && !co_await client.remotionAvailable()) {
        err() << "corvana batch: renders with Fast (ffmpeg) instead of remotion: "
              << (RenderClient::findComposer() ? "npx is not installed"
                                               : "no composer project (remotion-composer) is "
                                                 "installed")
              << '\n';
        err().flush();
    }

    std::optional<QString> voice = options.voice;
    for (qsizetype i = 0; i < items.size() && !interrupted; ++i) {
        const Item& item = items[i];
        const QString prefix = u"[%1/%2] "_s.arg(i + 1).arg(items.size());
        current = prefix + terminalText(item.name);
        if (QFileInfo(item.target).isFile()) {
            out() << current << ": skipped, already rendered: " << item.target << '\n';
            out().flush();
            ++tally.skipped;
            continue;
        }
        try {
            QList<Scene> scenes;
            err() << current << ": planning\n";
            err().flush();
            if (options.scripts) {
                const ScriptPlan plan =
                    script_planner::plan(script_planner::readScriptFile(item.source));
                for (const QString& note : plan.notes)
                    err() << current << ": " << note << '\n';
                scenes = plan.scenes;
            } else {
                planning = true;
                scenes = co_await agent.planScenes(item.source);
                planning = false;
            }
            if (!voice)
                voice = co_await firstVoice(runner);
            if (interrupted)
                break;
            // Named, not temporaries inside the co_await: GCC 12 may destroy those twice.
            RenderJob job = RenderJob::fromScenes(scenes, runtimeFromName(options.runtime), *voice);
            RenderProgressCallback progress = [&current](const RenderProgress& step) {
                printRenderProgress(current + u": "_s, step);
            };
            const RenderResult result =
                co_await renderVideo(client, std::move(job), std::move(progress));
            // Beside the target under another name, then renamed: a video in DIR is complete.
            co_await RenderClient::copyVideo(result.path, item.target);
            out() << current << ": rendered " << item.target << " ("
                  << QString::number(result.seconds, 'f', 1) << " s)\n";
            out().flush();
            ++tally.rendered;
        } catch (const std::exception& error) {
            planning = false;
            if (interrupted) {
                out() << current << ": interrupted\n";
                break;
            }
            out() << current << ": failed: " << terminalText(QString::fromUtf8(error.what()))
                  << '\n';
            out().flush();
            ++tally.failed;
        }
    }
    tally.print(interrupted);
    co_return tally.failed > 0 || interrupted ? failed : ok;
}

} // namespace corvana::cli
