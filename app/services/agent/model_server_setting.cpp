/*
 * Decides which server address and model name the client uses, and keeps the client in step with
 * the stored preferences. The resolve functions choose between stored values, OLLAMA_HOST and
 * defaults; the setting object runs them when it is built and again after new values are kept. A
 * check then asks the server and records its answer, from which the status text and readiness are
 * worked out.
 */
#include "services/agent/model_server_setting.h"

#include "services/platform.h"
#include "services/store/settings_preferences.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

namespace corvana {

using namespace Qt::StringLiterals;

namespace model_server {

namespace {

// Blank counts as unset, so a field of spaces lets the next source have its turn.
std::optional<QString> unlessBlank(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

std::optional<QString> stored(const PreferencesStore& preferences, const QString& key)
{
    const QVariant value = preferences.value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

} // namespace

// Precedence orders only the address; the model comes from the preferences or the default. With
// "a:1" stored and "b:2" in OLLAMA_HOST, environmentFirst picks "b:2" and preferencesFirst "a:1".
// If one is blank, the other is used under either order.
ModelServer resolve(const std::optional<QString>& storedAddress,
                    const std::optional<QString>& storedModel,
                    const std::optional<QString>& ollamaHost, Precedence precedence)
{
    const std::optional<QString> address = unlessBlank(storedAddress);
    const std::optional<QString> host = unlessBlank(ollamaHost);
    std::optional<QString> chosen = precedence == Precedence::environmentFirst
                                        ? (host ? host : address)
                                        : (address ? address : host);
    return {OllamaClient::baseUrlFromHost(chosen),
            unlessBlank(storedModel).value_or(QString::fromUtf16(OllamaClient::defaultModel))};
}

ModelServer resolve(const PreferencesStore& preferences, Precedence precedence)
{
    std::optional<QString> host;
    if (qEnvironmentVariableIsSet("OLLAMA_HOST"))
        host = qEnvironmentVariable("OLLAMA_HOST");
    return resolve(stored(preferences, addressKey), stored(preferences, modelKey), host,
                   precedence);
}

ModelServer forCommandLine()
{
    const SettingsPreferences studio; // the studio's own preferences
    return resolve(studio, Precedence::environmentFirst);
}

// A name without a tag stands for its "latest" tag: "qwen2.5" matches an installed
// "qwen2.5:latest" but not "qwen2.5:7b". A name with a tag must match exactly.
bool hasModel(const QStringList& installed, const QString& model)
{
    if (installed.contains(model))
        return true;
    return !model.contains(u':') && installed.contains(model + u":latest"_s);
}

QString statusText(const std::optional<OllamaStatus>& status, const QString& model)
{
    // No status means no answer is held yet; it must be tested before the status is read.
    if (!status)
        return u"checking\u2026"_s;
    if (!status->online)
        return u"server not reachable"_s;
    if (hasModel(status->models, model))
        return model + u" \u00B7 ready"_s;
    return u"model not pulled: run `ollama pull "_s + model + u'`';
}

} // namespace model_server

ModelServerSetting::ModelServerSetting(PreferencesStore& preferences, OllamaClient& client,
                                       QObject* parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_client(client)
{
    const ModelServer server =
        model_server::resolve(m_preferences, model_server::Precedence::preferencesFirst);
    // This sets the client without asking the server, so the status reads as checking until
    // check() gets an answer.
    m_client.setServer(server.baseUrl, server.model);
}

QString ModelServerSetting::storedAddress() const
{
    return m_preferences.value(model_server::addressKey).toString();
}

QString ModelServerSetting::storedModel() const
{
    return m_preferences.value(model_server::modelKey).toString();
}

QString ModelServerSetting::statusText() const
{
    return model_server::statusText(m_status, m_client.model());
}

bool ModelServerSetting::ready() const
{
    return m_status && m_status->online && model_server::hasModel(m_status->models, model());
}

// Returns a message for the user on failure and nothing on success. Both inputs are checked before
// either is written, and the client is switched only after both are kept.
std::optional<QString> ModelServerSetting::apply(const QString& address, const QString& model)
{
    const QString trimmedAddress = address.trimmed();
    const QString trimmedModel = model.trimmed();
    if (!trimmedAddress.isEmpty()) {
        // The address is tested in the expanded form the client would be given, not as typed.
        const QUrl url(OllamaClient::baseUrlFromHost(trimmedAddress), QUrl::StrictMode);
        const bool web = url.scheme() == u"http" || url.scheme() == u"https";
        if (!url.isValid() || !web || url.host().isEmpty())
            return u"\u201C"_s + trimmedAddress + u"\u201D is not a server address"_s;
    }
    if (trimmedModel.contains(QRegularExpression(u"\\s"_s)))
        return u"A model name has no blanks"_s;
    // An empty value removes the key, which brings back the environment or the default.
    const auto keep = [this](const QString& key, const QString& value) {
        return value.isEmpty() ? m_preferences.remove(key) : m_preferences.setValue(key, value);
    };
    if (!keep(model_server::addressKey, trimmedAddress) ||
        !keep(model_server::modelKey, trimmedModel))
        return u"Could not keep the setting: "_s + m_preferences.writeError();
    // Resolved again rather than taken from the input, since a cleared field falls back to another
    // source.
    const ModelServer server =
        model_server::resolve(m_preferences, model_server::Precedence::preferencesFirst);
    m_client.setServer(server.baseUrl, server.model);
    // Not awaited: apply returns while the server is still being asked, and changed() announces
    // the result.
    check();
    return std::nullopt;
}

QCoro::Task<> ModelServerSetting::check()
{
    // Numbers the checks so that only the newest may report: if check 2 starts while 1 waits, the
    // answer to 1 finds m_checks at 2 and is dropped.
    const int mine = ++m_checks;
    // Clears the former result first, so an old server's answer is not shown for the new one.
    m_status.reset();
    Q_EMIT changed();
    const QPointer<ModelServerSetting> self(this);
    const OllamaStatus status = co_await m_client.status();
    // The pointer is tested first because m_checks is a member and cannot be read once the object
    // is gone.
    if (!self || mine != m_checks)
        co_return;
    m_status = status;
    Q_EMIT changed();
}

} // namespace corvana
