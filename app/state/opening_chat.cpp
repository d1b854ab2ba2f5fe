/*
 * Builds the first messages of a studio's chat from its arguments alone, keeping no state between
 * calls. unplannedBrief() answers a brief that got no plan, and fromScript() reports on scenes
 * made from a script, with planCaption() summing them up.
 */
#include "state/opening_chat.h"

#include <cmath>

namespace corvana::opening_chat {

using namespace Qt::StringLiterals;

namespace {

// The length is the last scene's end, so the scenes must be in time order. Three scenes ending at
// 41.6 give "scene_plan · 3 scenes · 42s"; an empty list gives 0s.
QString planCaption(const QList<Scene>& scenes)
{
    const QString seconds =
        QString::number(std::llround(scenes.isEmpty() ? 0.0 : scenes.last().endSeconds));
    return u"scene_plan \u00B7 "_s + QString::number(scenes.size()) +
           (scenes.size() == 1 ? u" scene \u00B7 "_s : u" scenes \u00B7 "_s) + seconds + u"s"_s;
}

} // namespace

QList<ChatMessage> unplannedBrief(const QString& brief, PlanFailure failure, const QString& reason,
                                  const QString& serverAddress, const QString& model)
{
    QString text;
    // Only this branch uses the reason, the server address and the model. An unusable answer means
    // the server was reached, so connection advice would not help there.
    if (failure == PlanFailure::unreachable) {
        text = u"The agent is offline, so I could not plan this brief"_s +
               (reason.isEmpty() ? QString() : u" ("_s + reason + u')') +
               u". The project starts with a title scene.\n\n"
               u"To plan with the agent, run the model server at "_s +
               serverAddress + u" with the model "_s + model +
               u" (ollama serve, then ollama pull "_s + model +
               u"), or change both in Settings. Or start from a script you already have."_s;
    } else {
        text = u"The model answered, but not with a scene plan I could use, so the project starts "
               u"with a title scene. Try the brief again, or start from a script you already "
               u"have."_s;
    }
    ChatMessage answer{ChatRole::agent, text, std::nullopt};
    answer.actions = {{startFromScript, u"Start from a script"_s},
                      {openSample, u"Open the sample project"_s}};
    return {{ChatRole::user, brief.trimmed(), std::nullopt}, answer};
}

QList<ChatMessage> fromScript(const QList<Scene>& scenes, const QStringList& notes, bool polished)
{
    QList<ChatMessage> messages{
        {ChatRole::agent,
         u"I made "_s + QString::number(scenes.size()) +
             (scenes.size() == 1 ? u" scene"_s : u" scenes"_s) + u" from your script"_s +
             (polished ? u" and polished their wording"_s : QString()) +
             u" \u2014 select any in the timeline to edit it, then approve to advance."_s,
         planCaption(scenes)},
    };
    // The notes share one message, a line each; without any, the chat has a single message.
    if (!notes.isEmpty())
        messages.append({ChatRole::agent, notes.join(u'\n'), std::nullopt});
    return messages;
}

} // namespace corvana::opening_chat
