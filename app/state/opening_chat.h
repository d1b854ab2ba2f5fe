#pragma once

#include "models/chat_message.h"
#include "models/studio_models.h"

#include <QList>
#include <QString>
#include <QStringList>

// The chats a studio opens with when the agent did not plan the project: from a script, or
// from a brief the agent could not plan. Pure, so each text is tested as it stands.
namespace corvana::opening_chat {

// The keys of the buttons these chats offer (ChatAction::key).
inline const QString startFromScript = QStringLiteral("script");
inline const QString openSample = QStringLiteral("sample");

// Why a brief has no plan: the model server could not be reached (or refused), or it answered
// with nothing usable.
enum class PlanFailure { unreachable, unusableAnswer };

// The brief, then the agent saying it could not plan it, why, and how to connect the model
// (the server address and model in use), with "Start from a script" and "Open the sample
// project" to click.
QList<ChatMessage> unplannedBrief(const QString& brief, PlanFailure failure, const QString& reason,
                                  const QString& serverAddress, const QString& model);

// The agent saying the scenes came from the script, whether the agent polished them, and what
// the planner had to say (parts merged, text left out).
QList<ChatMessage> fromScript(const QList<Scene>& scenes, const QStringList& notes, bool polished);

} // namespace corvana::opening_chat
