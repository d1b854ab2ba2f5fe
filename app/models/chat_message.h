#pragma once

#include <QString>

#include <optional>

namespace corvana {

enum class ChatRole { user, agent };

// One line of the agent chat. `artifact` is a short caption of something the agent produced
// (a stage ready for review), shown as a card under the line.
struct ChatMessage {
    ChatRole role = ChatRole::user;
    QString content;
    std::optional<QString> artifact;

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

} // namespace corvana
