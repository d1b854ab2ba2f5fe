/*
 * Sends the one trimmed line to the command-line model server as a history holding a single user
 * message, then prints the reply stripped of terminal control sequences; errors reach the caller
 * as exceptions.
 */
#include "cli.h"

#include "services/agent/agent_service.h"
#include "services/agent/model_server_setting.h"

namespace corvana::cli {

// corvana chat "LINE": the agent's reply to one line.
QCoro::Task<int> chatCommand(QStringList arguments)
{
    const QString line = singleText(arguments, "line");

    const ModelServer server = model_server::forCommandLine();
    AgentService agent(std::make_unique<OllamaClient>(server.baseUrl, server.model));
    QList<ChatMessage> history{ChatMessage{ChatRole::user, line, std::nullopt}};
    const QString reply = co_await agent.reply(std::move(history));
    out() << terminalText(reply) << '\n';
    co_return ok;
}

} // namespace corvana::cli
