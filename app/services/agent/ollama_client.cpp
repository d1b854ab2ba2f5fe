/*
 * Sends chat and model-list requests to one Ollama server and turns the JSON answers into plain Qt
 * values. Address and model are the shared state: a request copies what it needs of them while it
 * is being built, before the first suspension, so setServer() reaches only later calls. chat()
 * throws when the reply is unusable, while status() folds every failure into an offline result,
 * which suits a probe. The static functions need no instance and build an address in the form that
 * the constructor and setServer() take.
 */
#include "services/agent/ollama_client.h"

#include "models/json_fields.h"
#include "services/net/http_transport_error.h"

#include <string_view>

namespace corvana {

using namespace Qt::StringLiterals;
namespace jf = json_fields;
using Json = nlohmann::ordered_json;

OllamaClient::OllamaClient(QString baseUrl, QString model, OllamaTimeLimits limits)
    : m_baseUrl(std::move(baseUrl))
    , m_model(std::move(model))
    , m_limits(limits)
{
    // Request paths begin with a slash, so a base address that ends in one would give a doubled
    // slash.
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
}

void OllamaClient::setServer(QString baseUrl, QString model)
{
    m_baseUrl = std::move(baseUrl);
    m_model = std::move(model);
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
}

QCoro::Task<QString> OllamaClient::chat(QList<OllamaMessage> messages)
{
    Json list = Json::array();
    for (const OllamaMessage& message : messages) {
        Json entry;
        entry["role"] = jf::utf8(message.role);
        entry["content"] = jf::utf8(message.content);
        list.push_back(std::move(entry));
    }
    Json body;
    body["model"] = jf::utf8(m_model);
    // With streaming on, the server would send a series of JSON objects, which the single parse
    // below could not read.
    body["stream"] = false;
    body["messages"] = std::move(list);
    HttpRequest request{.method = "POST",
                        .url = m_baseUrl + u"/api/chat"_s,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = QByteArray::fromStdString(body.dump()),
                        .limit = m_limits.chat,
                        .followRedirects = true};
    const HttpAnswer answer = co_await m_http.send(std::move(request));
    if (answer.status != 200)
        throw OllamaException(u"Ollama returned HTTP "_s + QString::number(answer.status));

    std::optional<QString> content;
    try {
        const Json reply = jf::parse(std::string_view(answer.body.constData(), answer.body.size()));
        if (const Json* message = jf::object(reply, "message"))
            content = jf::text(*message, "content");
    } catch (const Json::parse_error&) {
        throw OllamaException(u"Ollama response was not JSON"_s);
    } catch (const Json::type_error&) {
        throw OllamaException(u"Ollama response had a message or content of the wrong kind"_s);
    }
    if (!content)
        throw OllamaException(u"Ollama response had no message content"_s);
    co_return content->trimmed();
}

QCoro::Task<OllamaStatus> OllamaClient::status()
{
    // The block spans the co_await, so a transport error raised on resumption ends in the same
    // catch as a parse error.
    try {
        HttpRequest request{
            .url = m_baseUrl + u"/api/tags"_s, .limit = m_limits.status, .followRedirects = true};
        const HttpAnswer answer = co_await m_http.send(std::move(request));
        if (answer.status != 200)
            co_return OllamaStatus{};
        const Json reply = jf::parse(std::string_view(answer.body.constData(), answer.body.size()));
        // A 200 answer that yields no `models` array still counts as online, with an empty list.
        OllamaStatus result{true, {}};
        if (const Json* models = jf::array(reply, "models")) {
            for (const Json& model : *models) {
                const std::optional<QString> name = jf::text(model, "name");
                // One entry without a name discards the names gathered so far and reports offline.
                if (!name)
                    co_return OllamaStatus{};
                result.models.append(*name);
            }
        }
        co_return result;
    } catch (...) {
        co_return OllamaStatus{};
    }
}

QString OllamaClient::baseUrlFromHost(const std::optional<QString>& host)
{
    QString value = host.value_or(QString()).trimmed();
    // Values copied from shell snippets often keep their quotes.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2).trimmed();
    if (value.isEmpty())
        return QString::fromUtf16(defaultBaseUrl);

    QString scheme = u"http"_s;
    QString defaultPort = u"11434"_s;
    if (const qsizetype separator = value.indexOf(u"://"_s); separator >= 0) {
        scheme = value.left(separator).toLower();
        value = value.mid(separator + 3);
        if (scheme == u"http")
            defaultPort = u"80"_s;
        else if (scheme == u"https")
            defaultPort = u"443"_s;
    }
    // The path is split off first, so that a colon inside it is not taken for the one before a
    // port.
    QString path;
    if (const qsizetype slash = value.indexOf(u'/'); slash >= 0) {
        path = value.mid(slash);
        value.truncate(slash);
    }
    while (path.endsWith(u'/'))
        path.chop(1);

    QString hostName = value;
    QString port;
    if (value.startsWith(u'[')) { // [IPv6] or [IPv6]:port
        const qsizetype close = value.indexOf(u']');
        hostName = value.mid(1, close < 0 ? -1 : close - 1);
        if (close >= 0 && value.mid(close + 1).startsWith(u':'))
            port = value.mid(close + 2);
    } else if (value.count(u':') == 1) {
        // An address with several colons and no brackets, such as ::1, skips this branch, stays
        // whole as the host and gets its brackets below.
        const qsizetype colon = value.indexOf(u':');
        hostName = value.left(colon);
        port = value.mid(colon + 1);
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    // An empty port, text that is no number and a value such as 99999 all fall back to the
    // default; 0 passes.
    if (!ok || number < 0 || number > 65535)
        port = defaultPort;
    if (hostName.isEmpty())
        hostName = u"127.0.0.1"_s;
    if (hostName.contains(u':'))
        hostName = u'[' + hostName + u']';
    return scheme + u"://"_s + hostName + u':' + port + path;
}

QString OllamaClient::baseUrlFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("OLLAMA_HOST"))
        return baseUrlFromHost(std::nullopt);
    return baseUrlFromHost(qEnvironmentVariable("OLLAMA_HOST"));
}

} // namespace corvana
