#pragma once

#include "services/net/http_client.h"
#include "services/service_exception.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace corvana {

// Not final: the agent raises a kind of it for answers it cannot use.
class OllamaException : public ServiceException {
public:
    explicit OllamaException(QString message)
        : ServiceException("OllamaException", std::move(message))
    {
    }
};

// One chat message as the model server takes it: role "system", "user" or "assistant".
struct OllamaMessage {
    QString role;
    QString content;

    friend bool operator==(const OllamaMessage&, const OllamaMessage&) = default;
};

// Whether the server answered, and the models it has installed, in its order.
struct OllamaStatus {
    bool online = false;
    QStringList models;
};

// How long each request may take in all, from sending to the last byte of the answer.
struct OllamaTimeLimits {
    std::chrono::milliseconds chat = std::chrono::seconds(120);
    std::chrono::milliseconds status = std::chrono::seconds(3);
};

// The connection to a local Ollama server: a non-streaming chat completion and a probe that
// lists the installed models. Knows nothing of scenes or prompts.
class OllamaClient final {
public:
    static constexpr const char16_t* defaultBaseUrl = u"http://localhost:11434";
    static constexpr const char16_t* defaultModel = u"qwen2.5:latest";

    explicit OllamaClient(QString baseUrl = QString::fromUtf16(defaultBaseUrl),
                          QString model = QString::fromUtf16(defaultModel),
                          OllamaTimeLimits limits = {});
    Q_DISABLE_COPY_MOVE(OllamaClient)

    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] const QString& model() const { return m_model; }
    // Another server or model for the requests from now on; those under way keep theirs.
    void setServer(QString baseUrl, QString model);

    // The model's reply, trimmed. Throws OllamaException for a status other than 200, an
    // answer without message content, a body that is not JSON (or nested deeper than
    // json_fields::maxJsonDepth) and a "message" or "content" of the wrong kind;
    // HttpTransportError when no answer came, or none complete within the time limit.
    QCoro::Task<QString> chat(QList<OllamaMessage> messages);

    // Never fails: every failure reads as offline.
    QCoro::Task<OllamaStatus> status();

    // The base URL for an OLLAMA_HOST value as Ollama's own tools read it ("host",
    // "host:port", ":port", "http://host:port", "https://host"); the default when unset or
    // blank.
    [[nodiscard]] static QString baseUrlFromHost(const std::optional<QString>& host);
    // The same for the current environment.
    [[nodiscard]] static QString baseUrlFromEnvironment();

private:
    QString m_baseUrl;
    QString m_model;
    OllamaTimeLimits m_limits;
    HttpClient m_http;
};

} // namespace corvana
