#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace corvana {

enum class ChatRole { user, agent };

// A choice the agent offers under its line, shown as a button; `key` tells the studio which.
struct ChatAction {
    QString key;
    QString label;

    friend bool operator==(const ChatAction&, const ChatAction&) = default;
};

// One line of the agent chat. `artifact` is a short caption of something the agent produced
// (a stage ready for review), shown as a card under the line.
struct ChatMessage {
    ChatRole role = ChatRole::user;
    QString content;
    std::optional<QString> artifact;
    // Initialised here, so a line written as {role, content, artifact} is complete.
    QList<ChatAction> actions = {};

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

} // namespace corvana
