#pragma once

#include "models/chat_message.h"
#include "models/scene_limits.h"
#include "models/studio_models.h"
#include "services/agent/ollama_client.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace corvana {

// The model server answered, but with nothing the agent could use. Reads as the
// OllamaException it is; its own type lets the studio tell a bad answer from a missing server.
class UnusableAnswerException final : public OllamaException {
public:
    using OllamaException::OllamaException;
};

struct AgentStatus {
    bool online = false;
    QString model;
};

// The production agent: builds the prompts, asks the model through its OllamaClient and turns
// the free-text answers into the studio's data. System prompts come from skill files under
// the skill folder when present, from the built-in prompts otherwise.
class AgentService final {
public:
    // The most scenes a plan keeps, in the model's order (the prompt asks for four to six).
    static constexpr qsizetype maxPlannedScenes = scene_limits::maxPlanScenes;

    static constexpr const char16_t* defaultSkillFolder = u":/assets/skills/";

    // Without a client, one for the local default server and model.
    explicit AgentService(std::unique_ptr<OllamaClient> client = nullptr,
                          QString skillFolder = QString::fromUtf16(defaultSkillFolder));
    Q_DISABLE_COPY_MOVE(AgentService)

    [[nodiscard]] OllamaClient& ollama() const { return *m_client; }

    // Four to six scenes for a one-line brief; never empty. Throws UnusableAnswerException "Model
    // returned no usable scene plan" when nothing could be parsed, a type error for a field of
    // the wrong JSON kind, and whatever the chat throws.
    QCoro::Task<QList<Scene>> planScenes(QString brief);

    // The scene with a new headline and/or subtitle. Throws UnusableAnswerException "Model
    // returned no usable revision" or "Model revision was not valid JSON", a type error for a
    // non-text field, and whatever the chat throws.
    QCoro::Task<Scene> reviseScene(Scene scene, QString instruction);

    // One sentence on what the agent will do at a pipeline stage.
    QCoro::Task<QString> summarizeStage(QString stageKey);

    // The agent's next chat line for the conversation so far.
    QCoro::Task<QString> reply(QList<ChatMessage> history);

    // Never fails.
    QCoro::Task<AgentStatus> status();

    // The scenes of a model answer: the first "[" through the last "]" decoded leniently, the
    // first maxPlannedScenes kept. Empty when there is nothing usable (JSON nested deeper than
    // json_fields::maxJsonDepth included); a field of the wrong kind throws a type error. What
    // the renderer would refuse is brought within its limits (scene_limits.h): texts are cut with
    // an ellipsis and charts keep their first entries with labels cut likewise, so a planned
    // project always renders.
    [[nodiscard]] static QList<Scene> parseScenes(const QString& reply);

    // The length a brief asks for ("a 45-second explainer", "2 minutes on bees"), when it
    // names one between 5 seconds and 10 minutes.
    [[nodiscard]] static std::optional<double> briefSeconds(const QString& brief);
    // The plan's user message: the brief and, when it names a length, the narration that fits.
    [[nodiscard]] static QString planRequest(const QString& brief);

    static const QString& planPrompt();
    static const QString& revisePrompt();
    static const QString& productionPrompt();

private:
    // The skill file's text, cached once loaded; `fallback` (never cached) when it cannot be
    // read, so a file that appears later is still found.
    QString skill(const QString& name, const QString& fallback);

    std::unique_ptr<OllamaClient> m_client;
    QString m_skillFolder;
    QHash<QString, QString> m_skills;
};

} // namespace corvana
