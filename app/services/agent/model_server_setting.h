#pragma once

#include "services/agent/ollama_client.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvana {

class PreferencesStore;

// Which model server and model the agent talks to.
struct ModelServer {
    QString baseUrl;
    QString model;

    friend bool operator==(const ModelServer&, const ModelServer&) = default;
};

namespace model_server {

inline const QString addressKey = QStringLiteral("modelServer.address");
inline const QString modelKey = QStringLiteral("modelServer.model");

// Who wins when both the preferences and OLLAMA_HOST name a server: the studio takes what the
// user set in its settings, the command line the environment (as Ollama's own tools do).
enum class Precedence { preferencesFirst, environmentFirst };

// The server and model from what the user stored (blank counts as unset), OLLAMA_HOST and the
// defaults. The model is never taken from the environment.
ModelServer resolve(const std::optional<QString>& storedAddress,
                    const std::optional<QString>& storedModel,
                    const std::optional<QString>& ollamaHost, Precedence precedence);
// The same from a preferences store and the current environment.
ModelServer resolve(const PreferencesStore& preferences, Precedence precedence);
// The command line's: OLLAMA_HOST first, then what the studio's settings keep, then the
// defaults.
ModelServer forCommandLine();

// Whether the server has the model: by its full name, or "name" for "name:latest".
bool hasModel(const QStringList& installed, const QString& model);

// The live status: "qwen2.5:latest · ready", "server not reachable", "model not pulled: run
// `ollama pull qwen2.5:latest`", or "checking…" before the first answer.
QString statusText(const std::optional<OllamaStatus>& status, const QString& model);

} // namespace model_server

// The settings screen's local-model row: the server address and model name kept in the
// preferences, applied to the agent's client at once, and the server's live status. Widget-free.
class ModelServerSetting final : public QObject {
    Q_OBJECT

public:
    // Applies what the preferences hold (or OLLAMA_HOST, or the defaults) to `client`.
    ModelServerSetting(PreferencesStore& preferences, OllamaClient& client,
                       QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(ModelServerSetting)

    // What the user set, blank when unset.
    [[nodiscard]] QString storedAddress() const;
    [[nodiscard]] QString storedModel() const;
    // What is in use.
    [[nodiscard]] const QString& baseUrl() const { return m_client.baseUrl(); }
    [[nodiscard]] const QString& model() const { return m_client.model(); }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] bool ready() const;

    // Keeps `address` and `model` (blank: back to OLLAMA_HOST or the default), applies them and
    // asks the server again. Nothing when kept, otherwise why not (an address that names no
    // server, a store that cannot be written); nothing changes then.
    std::optional<QString> apply(const QString& address, const QString& model);

    // Asks the server for its models; emits changed() before and after.
    QCoro::Task<> check();

Q_SIGNALS:
    void changed();

private:
    PreferencesStore& m_preferences;
    OllamaClient& m_client;
    std::optional<OllamaStatus> m_status;
    int m_checks = 0; // only the latest check's answer counts
};

} // namespace corvana
