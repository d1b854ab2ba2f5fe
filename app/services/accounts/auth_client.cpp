/*
 * Talks to the account service over HTTP. Each request method fills a Call, awaits send, which
 * adds the base address and headers, and then turns the status and JSON body into a result or an
 * exception. A browser sign-in is tied together by one state text: it goes into the start address,
 * yields the confirmation code and is what pollOAuth asks about until a session comes back. No
 * token is kept here between calls.
 */
#include "services/accounts/auth_client.h"

#include "models/json_fields.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QRandomGenerator>

namespace corvana {

using namespace Qt::StringLiterals;
namespace jf = json_fields;
using Json = nlohmann::ordered_json;

namespace {

const Json& requiredObject(const Json& object, const char* key)
{
    const Json* value = jf::object(object, key);
    // A missing object is reported as the library's own type error, so callers handle it like a
    // field of the wrong kind. The returned reference points into `object` and is valid only as
    // long as that lives.
    if (!value)
        throw Json::type_error::create(302, std::string("\"") + key + "\" is missing", &object);
    return *value;
}

Json parseBody(const QByteArray& body)
{
    // The size is passed along so that a zero byte inside the body does not cut the text short.
    return jf::parse(std::string_view(body.constData(), static_cast<size_t>(body.size())));
}

// The service's "error" text, or the fallback when the answer has none.
AuthException refusal(const Json& body, const QString& fallback)
{
    return AuthException(jf::text(body, "error").value_or(fallback));
}

QByteArray encode(const Json& body)
{
    return QByteArray::fromStdString(body.dump());
}

} // namespace

Session Session::fromJson(const Json& object)
{
    return Session{jf::requiredText(object, "token"),
                   Account::fromJson(requiredObject(object, "user"))};
}

// Callers name their Call before awaiting `send`: g++ 12 destroys a braced temporary inside a
// co_await expression twice.
struct AuthClient::Call {
    QByteArray method;
    QString path;
    // Absent when no one is signed in yet; send then leaves out the Authorization header.
    std::optional<QString> token;
    // Absent means that neither a body nor a Content-Type header is sent.
    std::optional<Json> body;
    std::chrono::milliseconds limit;
};

AuthClient::AuthClient(QString baseUrl, AuthTimeLimits limits)
    : m_baseUrl(std::move(baseUrl))
    , m_limits(limits)
{
    // The request paths begin with "/", so a base ending in one would give "//auth/login". The
    // loop also handles several.
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
}

// Not a coroutine itself: it hands on the task of m_http, and `call` may be gone before that
// finishes. The request therefore takes its own copies and is moved in. The status is left for the
// caller to judge.
QCoro::Task<HttpAnswer> AuthClient::send(Call call)
{
    HttpRequest request;
    request.method = call.method;
    request.url = m_baseUrl + call.path;
    request.limit = call.limit;
    if (call.body) {
        request.headers.emplaceBack(QByteArrayLiteral("Content-Type"),
                                    QByteArrayLiteral("application/json"));
        request.body = encode(*call.body);
    }
    if (call.token)
        request.headers.emplaceBack(QByteArrayLiteral("Authorization"),
                                    "Bearer " + call.token->toUtf8());
    return m_http.send(std::move(request));
}

// The parameters are taken by value, here and in the other coroutines, because a reference could
// dangle once the call is suspended.
QCoro::Task<Session> AuthClient::login(QString email, QString password)
{
    Json body;
    body["email"] = jf::utf8(email);
    body["password"] = jf::utf8(password);
    Call call{"POST", u"/auth/login"_s, std::nullopt, std::move(body), m_limits.signIn};
    const HttpAnswer answer = co_await send(std::move(call));
    // Parsed before the status is checked, as a refusal takes its text from the body. An error
    // answer that is not JSON therefore surfaces as a parse error, not as an AuthException.
    const Json reply = parseBody(answer.body);
    if (answer.status != 200)
        throw refusal(reply, u"request failed"_s);
    co_return Session::fromJson(reply);
}

QCoro::Task<Session> AuthClient::registerAccount(Registration registration)
{
    Json body;
    body["email"] = jf::utf8(registration.email);
    body["password"] = jf::utf8(registration.password);
    if (!registration.name.isEmpty())
        body["name"] = jf::utf8(registration.name);
    // Sent even when false, so the service gets an explicit answer, unlike the optional fields
    // around it.
    body["marketing_consent"] = registration.marketingConsent;
    if (registration.marketingSource && !registration.marketingSource->isEmpty())
        body["marketing_source"] = jf::utf8(*registration.marketingSource);
    if (!registration.useCase.isEmpty())
        body["use_case"] = jf::utf8(registration.useCase);
    if (registration.locale && !registration.locale->isEmpty())
        body["locale"] = jf::utf8(*registration.locale);
    Call call{"POST", u"/auth/register"_s, std::nullopt, std::move(body), m_limits.signIn};
    const HttpAnswer answer = co_await send(std::move(call));
    const Json reply = parseBody(answer.body);
    if (answer.status != 200)
        throw refusal(reply, u"request failed"_s);
    co_return Session::fromJson(reply);
}

QCoro::Task<std::optional<Account>> AuthClient::me(QString token)
{
    Call call{"GET", u"/auth/me"_s, std::move(token), std::nullopt, m_limits.account};
    const HttpAnswer answer = co_await send(std::move(call));
    if (answer.status == 401 || answer.status == 403)
        co_return std::nullopt;
    // The message is built from the status alone, so an error page that is not JSON still gives an
    // AuthException.
    if (answer.status != 200)
        throw AuthException(u"the account service answered HTTP "_s +
                            QString::number(answer.status));
    // The parsed body is a temporary that lives to the end of this statement, long enough for
    // fromJson to read the reference into it.
    co_return Account::fromJson(requiredObject(parseBody(answer.body), "user"));
}

QCoro::Task<Account> AuthClient::updateProfile(QString token, bool marketingConsent)
{
    Json body;
    body["marketing_consent"] = marketingConsent;
    Call call{"PATCH", u"/auth/profile"_s, std::move(token), std::move(body), m_limits.account};
    const HttpAnswer answer = co_await send(std::move(call));
    const Json reply = parseBody(answer.body);
    if (answer.status != 200)
        throw refusal(reply, u"update failed"_s);
    co_return Account::fromJson(requiredObject(reply, "user"));
}

QCoro::Task<> AuthClient::changePassword(QString token, QString current, QString newPassword)
{
    Json body;
    body["current"] = jf::utf8(current);
    body["new"] = jf::utf8(newPassword);
    Call call{"POST", u"/auth/password"_s, std::move(token), std::move(body), m_limits.account};
    const HttpAnswer answer = co_await send(std::move(call));
    // The body is read only on failure, so a success may come with an empty one.
    if (answer.status != 200)
        throw refusal(parseBody(answer.body), u"could not change"_s);
}

QCoro::Task<> AuthClient::resendVerification(QString token)
{
    Call call{"POST", u"/auth/verify/resend"_s, std::move(token), std::nullopt, m_limits.account};
    const HttpAnswer answer = co_await send(std::move(call));
    if (answer.status != 200)
        throw refusal(parseBody(answer.body), u"could not resend"_s);
}

QCoro::Task<> AuthClient::deleteAccount(QString token)
{
    Call call{"POST", u"/auth/delete"_s, std::move(token), std::nullopt, m_limits.account};
    const HttpAnswer answer = co_await send(std::move(call));
    // The answer's body is not parsed at all; any other status gives this fixed text.
    if (answer.status != 200)
        throw AuthException(u"could not delete account"_s);
}

QCoro::Task<> AuthClient::logout(QString token)
{
    try {
        Call call{"POST", u"/auth/logout"_s, std::move(token), std::nullopt, m_limits.logout};
        // Awaited inside the try, because a failure of the request is rethrown at this point and
        // would otherwise reach the caller.
        co_await send(std::move(call));
    } catch (...) {
        // Signing out never waits on the service beyond its time limit, nor fails because of it.
    }
}

QCoro::Task<> AuthClient::forgotPassword(QString email)
{
    Json body;
    body["email"] = jf::utf8(email);
    try {
        Call call{"POST", u"/auth/forgot"_s, std::nullopt, std::move(body), m_limits.account};
        // The answer is dropped without a look at its status, so a refusal passes as quietly as a
        // failed connection.
        co_await send(std::move(call));
    } catch (...) {
        // The user sees the same notice either way, so nothing here is worth reporting.
    }
}

QUrl AuthClient::oauthStartUri(const QString& provider, const QString& state) const
{
    // The state from newOAuthState has only hexadecimal digits and needs no escaping in the query.
    return QUrl(m_baseUrl + u"/auth/oauth/"_s + provider + u"/start?state="_s + state);
}

QString AuthClient::newOAuthState()
{
    // QRandomGenerator::system() draws from the operating system's secure source.
    QString state;
    state.reserve(48);
    // Each of the 24 random bytes gives exactly two digits; without the padding 10 would come out
    // as "a" instead of "0a" and the length would vary.
    for (int i = 0; i < 24; ++i)
        state +=
            QString::number(QRandomGenerator::system()->bounded(256), 16).rightJustified(2, u'0');
    return state;
}

QString AuthClient::oauthConfirmationCode(const QString& state)
{
    // Exactly 32 characters, so every five-bit value is a valid index.
    static constexpr char16_t alphabet[] = u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const QByteArray digest = QCryptographicHash::hash(state.toUtf8(), QCryptographicHash::Sha256);
    quint64 bits = 0;
    // Five bytes make the 40 bits for eight characters of five bits. The cast to an unsigned byte
    // matters: a negative char would be sign-extended and overwrite the bits already gathered.
    for (int i = 0; i < 5; ++i)
        bits = bits << 8 | static_cast<quint8>(digest[i]);
    QString code;
    // Reads from the highest five bits down, with the dash after the fourth character (i = 4). A
    // digest beginning with bytes 08 40 has the bits 00001 00001 and so starts with "BB".
    for (int i = 7; i >= 0; --i) {
        code += QChar(alphabet[(bits >> (5 * i)) & 31]);
        if (i == 4)
            code += u'-';
    }
    return code;
}

QCoro::Task<> AuthClient::checkOAuthProvider(QString provider)
{
    Call call{"GET", u"/auth/oauth/"_s + provider + u"/status"_s, std::nullopt, std::nullopt,
              m_limits.account};
    const HttpAnswer answer = co_await send(std::move(call));
    // 404: a service that predates the question, which the poll still serves.
    if (answer.status == 200 || answer.status == 404)
        co_return;
    std::optional<QString> error;
    // Only a stated reason counts as a refusal: a 400 with an "error" text throws that text, while
    // a 502 with a proxy's page ends normally.
    try {
        const Json reply = parseBody(answer.body);
        if (reply.is_object())
            error = jf::text(reply, "error");
    } catch (const Json::exception&) {
        // Not the service's own answer (a proxy's page): the poll reports what follows.
    }
    if (error)
        throw AuthException(*error);
}

QCoro::Task<std::optional<Session>> AuthClient::pollOAuth(QString state)
{
    Call call{"GET", u"/auth/oauth/exchange?state="_s + state, std::nullopt, std::nullopt,
              m_limits.account};
    const HttpAnswer answer = co_await send(std::move(call));
    // Tested before parsing, so the body of a pending answer need not be JSON.
    if (answer.status == 202)
        co_return std::nullopt;
    const Json reply = parseBody(answer.body);
    if (answer.status != 200)
        throw refusal(reply, u"sign-in failed"_s);
    co_return Session::fromJson(reply);
}

QString AuthClient::builtInBaseUrl()
{
    // The address comes from a macro set at build time, which must expand to a string literal for
    // QStringLiteral.
    return QStringLiteral(CORVANA_BUILT_IN_ACCOUNT_URL);
}

QString AuthClient::baseUrlFromEnvironment()
{
    // Trimmed first, so a variable that is unset, empty or only blanks falls back to the built-in
    // address.
    const QString configured = qEnvironmentVariable("CORVANA_ACCOUNT_URL").trimmed();
    return configured.isEmpty() ? builtInBaseUrl() : configured;
}

std::optional<QString> systemLocaleName()
{
    const QString name = QLocale::system().name();
    // "C" is Qt's name for the neutral locale, which says nothing about the user's language.
    if (name.isEmpty() || name == u"C")
        return std::nullopt;
    return name;
}

} // namespace corvana
