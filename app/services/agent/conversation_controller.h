#pragma once

#include "models/chat_message.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvana {

class AgentService;

// The agent chat of one open studio: the ordered log and whether a reply is awaited.
// Emits changed() once after every change to either.
class ConversationController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
public:
    static const QString& failureLine();

    ConversationController(AgentService& agent, QList<ChatMessage> seed, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConversationController)

    [[nodiscard]] AgentService& agent() const { return m_agent; }
    // A copy: lines added later do not show in it.
    [[nodiscard]] QList<ChatMessage> messages() const { return m_messages; }
    [[nodiscard]] bool busy() const { return m_busy; }

    // Adds the trimmed line and, once the agent answers, its reply or the fixed failure line.
    // Blank text and text sent while a reply is awaited are dropped. Never fails.
    QCoro::Task<> send(QString text);

    // Appends an agent line at once, also while a reply is awaited.
    void addAgentLine(const QString& text, std::optional<QString> artifact = std::nullopt);

Q_SIGNALS:
    void changed();

private:
    AgentService& m_agent;
    QList<ChatMessage> m_messages;
    bool m_busy = false;
};

} // namespace corvana
