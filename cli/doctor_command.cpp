/*
 * Runs its checks side by side and prints an aligned row for each result. The checks start as
 * tasks, are then awaited in turn, and the rows follow in a fixed order, whichever check finished
 * first. A missing tool or an unreadable update manifest becomes a row like the others, so one gap
 * doesn't hide the rest of the report. The exit status is worked out from the collected results at
 * the end.
 */
#include "cli.h"

#include "services/agent/agent_service.h"
#include "services/agent/model_server_setting.h"
#include "services/media/command_runner.h"
#include "services/media/render_client.h"
#include "services/media/tts_client.h"
#include "services/updates/update_checker.h"

#include <QNetworkAccessManager>
#include <QStandardPaths>

namespace corvana::cli {

using namespace Qt::StringLiterals;

namespace {

QString located(const QString& tool)
{
    // Given a folder list, findExecutable searches those folders instead of PATH. SkipEmptyParts
    // drops the empty part of a path such as "/a::/b".
    const QString path = QStandardPaths::findExecutable(
        tool, SystemCommandRunner::extendedPath().split(u':', Qt::SkipEmptyParts));
    return path.isEmpty() ? u"not found"_s : path;
}

void line(const char* what, const char* status, const QString& detail)
{
    out() << QString::fromLatin1(what).leftJustified(10)
          << QString::fromLatin1(status).leftJustified(9) << detail << '\n';
}

void line(const char* what, bool ok, const QString& detail)
{
    // The chosen text is a const char*, so this calls the overload above and not itself.
    line(what, ok ? "ok" : "missing", detail);
}

// The published version when it is newer than this build, with its notes and address.
void updateLine(const std::optional<UpdateInfo>& update, const UpdateChecker& checker)
{
    // No value means the check gave no answer, which is reported apart from being up to date.
    if (!update) {
        line("update", "unknown", u"not checked: could not read "_s + checker.manifestUrl());
    } else if (update->available) {
        QString detail =
            update->version + u" is available (this is "_s + checker.currentVersion() + u')';
        if (update->notes && !update->notes->isEmpty())
            detail += u" · "_s + *update->notes;
        if (!update->url.isEmpty())
            detail += u" · "_s + update->url;
        line("update", "newer", detail);
    } else {
        line("update", true, u"up to date ("_s + checker.currentVersion() + u')');
    }
}

} // namespace

QCoro::Task<int> doctorCommand(QStringList arguments)
{
    if (!arguments.isEmpty())
        throw UsageError("takes no arguments");
    const SystemCommandRunner runner;
    const ModelServer server = model_server::forCommandLine();
    const QString& baseUrl = server.baseUrl;
    AgentService agent(std::make_unique<OllamaClient>(server.baseUrl, server.model));
    TtsClient tts(runner);
    const RenderClient render(runner);
    QNetworkAccessManager network;
    const UpdateChecker updates(UpdateChecker::manifestUrlFromEnvironment(), network);

    // Started together; the model server check is the slow one (up to 3 s).
    QCoro::Task<AgentStatus> agentCheck = agent.status();
    QCoro::Task<bool> speechCheck = tts.health();
    QCoro::Task<bool> ffmpegCheck = runner.exists(u"ffmpeg"_s);
    QCoro::Task<bool> composerCheck = render.remotionAvailable();
    QCoro::Task<std::optional<UpdateInfo>> updateCheck = updates.check();
    // A QCoro task runs from its call up to its first suspension, so the five checks are already
    // under way here. The awaits only collect results, and the total wait is about that of the
    // slowest check.
    const AgentStatus status = co_await std::move(agentCheck);
    const bool speech = co_await std::move(speechCheck);
    const bool ffmpeg = co_await std::move(ffmpegCheck);
    const bool composer = co_await std::move(composerCheck);
    const std::optional<UpdateInfo> update = co_await std::move(updateCheck);

    line("agent", status.online,
         (status.online ? u"online at "_s : u"offline at "_s) + baseUrl + u", model "_s +
             status.model);
    // Stays empty when speech is missing, so the row then ends after the tool's path. If the list
    // of voices is empty, value(0) falls back to its default and the row ends in ", 0 voices,
    // first none".
    QString voices;
    if (speech) {
        const QStringList names = co_await tts.voices();
        voices = u", "_s + QString::number(names.size()) + u" voices, first "_s +
                 names.value(0, u"none"_s);
    }
    line("speech", speech, located(u"say"_s) + voices);
    line("ffmpeg", ffmpeg, located(u"ffmpeg"_s));
    const std::optional<QString> project = RenderClient::findComposer();
    line("composer", composer,
         composer ? *project
                  : u"no composer project with its own remotion and npx: Cinematic renders "
                    "with the Fast renderer"_s);
    line("font", true, RenderClient::fastRenderFont());
    updateLine(update, updates);
    out().flush();
    // Rendering needs speech and ffmpeg; the agent, the composer and the update are optional.
    co_return speech&& ffmpeg ? ok : failed;
}

} // namespace corvana::cli
