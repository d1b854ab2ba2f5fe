#include "services/agent/conversation_controller.h"

#include "services/agent/agent_service.h"

#include <QPointer>

namespace corvana {

using namespace Qt::StringLiterals;

const QString& ConversationController::failureLine()
{
    static const QString text =
        u"Could not reach the local agent. Is Ollama running with a model pulled? (ollama serve · ollama pull qwen2.5)"_s;
    return text;
}

ConversationController::ConversationController(AgentService& agent, QList<ChatMessage> seed,
                                               QObject* parent)
    : QObject(parent)
    , m_agent(agent)
    , m_messages(std::move(seed))
{
}

QCoro::Task<> ConversationController::send(QString text)
{
    const QString line = text.trimmed();
    if (line.isEmpty() || m_busy)
        co_return;
    m_messages.append(ChatMessage{ChatRole::user, line, std::nullopt});
    m_busy = true;
    Q_EMIT changed();

    // The studio may close while the model thinks; then the answer has nowhere to go.
    const QPointer<ConversationController> self(this);
    QString answer;
    try {
        answer = co_await m_agent.reply(m_messages);
    } catch (...) {
        // Every failure reads the same to the user; the fixed line says what to check.
        answer = failureLine();
    }
    if (!self)
        co_return;
    m_messages.append(ChatMessage{ChatRole::agent, answer, std::nullopt});
    m_busy = false;
    Q_EMIT changed();
}

void ConversationController::addAgentLine(const QString& text, std::optional<QString> artifact)
{
    m_messages.append(ChatMessage{ChatRole::agent, text, std::move(artifact)});
    Q_EMIT changed();
}

} // namespace corvana
