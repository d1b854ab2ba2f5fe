#pragma once

#include "models/account.h"
#include "services/net/http_client.h"
#include "services/service_exception.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace corvana {

// The error the account service reported, with its "error" text or a fixed fallback.
CORVANA_SERVICE_EXCEPTION(AuthException);

// A successful sign-in: the bearer token and the account. The token is a credential.
struct Session {
    QString token;
    Account user;

    [[nodiscard]] static Session fromJson(const nlohmann::ordered_json& object);
};

// What a new account is registered with. Empty texts and absent options are left out.
struct Registration {
    QString email;
    QString password;
    QString name;
    bool marketingConsent = false;
    std::optional<QString> marketingSource;
    QString useCase;
    std::optional<QString> locale;
};

// How long each kind of request may take in all.
struct AuthTimeLimits {
    std::chrono::milliseconds signIn = std::chrono::seconds(20); // login, register
    std::chrono::milliseconds account = std::chrono::seconds(15);
    std::chrono::milliseconds logout = std::chrono::seconds(10);
};

// The only part of the program that talks to the account service. Holds no state but its
// address: the caller passes the token to every authenticated call. Failures are AuthException
// for the service's own refusals, HttpTransportError when no answer came, and nlohmann's
// parse_error / type_error for an answer that is not JSON or has a field of the wrong kind.
class AuthClient final {
public:
    explicit AuthClient(QString baseUrl, AuthTimeLimits limits = {});
    Q_DISABLE_COPY_MOVE(AuthClient)

    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }

    QCoro::Task<Session> login(QString email, QString password);
    QCoro::Task<Session> registerAccount(Registration registration);
    // The account; none when the service rejects the token (401 or 403). Any other answer but
    // 200 (a server error, rate limiting, a redirect) fails, as the token may still be good.
    QCoro::Task<std::optional<Account>> me(QString token);
    QCoro::Task<Account> updateProfile(QString token, bool marketingConsent);
    // The current password may be empty (accounts made through a browser sign-in have none).
    QCoro::Task<> changePassword(QString token, QString current, QString newPassword);
    QCoro::Task<> resendVerification(QString token);
    QCoro::Task<> deleteAccount(QString token);
    // Never fails: every answer and every failure is ignored.
    QCoro::Task<> logout(QString token);
    // Never fails, and answers the same whether or not the address has an account.
    QCoro::Task<> forgotPassword(QString email);

    // Where the browser starts a sign-in with "github" or "google"; no request is made.
    [[nodiscard]] QUrl oauthStartUri(const QString& provider, const QString& state) const;
    // 48 lowercase hexadecimal characters from the system's secure random source.
    [[nodiscard]] static QString newOAuthState();
    // The code shown beside the wait, which the service's page in the browser shows too; the
    // person confirms there that they match, so a sign-in someone else started cannot reach
    // this app. "ABCD-EFGH": the first 40 bits of the state's SHA-256 in an alphabet without
    // look-alikes (no 0/O, 1/I).
    [[nodiscard]] static QString oauthConfirmationCode(const QString& state);
    // Asks whether the service offers a browser sign-in with `provider`; throws AuthException
    // with the service's reason when it does not. A 404 (a service that predates the question)
    // or an answer without a reason counts as offered: the poll reports any failure later.
    QCoro::Task<> checkOAuthProvider(QString provider);
    // The session once the browser sign-in has completed; none while it is pending (202).
    QCoro::Task<std::optional<Session>> pollOAuth(QString state);

    // The account service this build points at; CORVANA_ACCOUNT_URL overrides it.
    [[nodiscard]] static QString builtInBaseUrl();
    [[nodiscard]] static QString baseUrlFromEnvironment();

private:
    struct Call;
    QCoro::Task<HttpAnswer> send(Call call);

    QString m_baseUrl;
    AuthTimeLimits m_limits;
    HttpClient m_http;
};

// The operating system's locale name ("en_US"), sent at registration; none when it reports
// none.
std::optional<QString> systemLocaleName();

} // namespace corvana
