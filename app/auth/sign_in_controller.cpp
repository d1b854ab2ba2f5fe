#include "auth/sign_in_controller.h"

#include "services/net/http_transport_error.h"
#include "services/platform.h"

#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTimer>

namespace corvana {

using namespace Qt::StringLiterals;

const QStringList& SignInController::sourceOptions()
{
    static const QStringList options{u"Search engine"_s, u"Social media"_s,
                                     u"Friend or colleague"_s, u"Blog or article"_s, u"Other"_s};
    return options;
}

SignInController::SignInController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

void SignInController::toggleMode()
{
    if (m_busy)
        return;
    m_createMode = !m_createMode;
    m_error.reset();
    Q_EMIT changed();
}

void SignInController::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    Q_EMIT changed();
}

QCoro::Task<> SignInController::submit(SignInForm form)
{
    if (m_busy)
        co_return;
    m_busy = true;
    setError(std::nullopt);

    const QPointer<SignInController> self(this);
    // Kept apart from the controller: a session that arrives after the screen has gone still
    // reaches the gate, which decides what to do with it.
    const auto onAuthed = m_services.onAuthed;
    std::optional<QString> error;
    try {
        Session session;
        if (m_createMode) {
            Registration registration;
            registration.email = form.email.trimmed();
            registration.password = form.password;
            registration.name = form.name.trimmed();
            registration.marketingConsent = form.consent;
            if (form.consent)
                registration.marketingSource = form.source;
            registration.useCase = form.useCase.trimmed();
            registration.locale = m_services.locale ? m_services.locale() : std::nullopt;
            session = co_await m_services.client.registerAccount(std::move(registration));
        } else {
            session = co_await m_services.client.login(form.email.trimmed(), form.password);
        }
        onAuthed(std::move(session));
    } catch (const AuthException& refused) {
        error = refused.message();
    } catch (...) {
        error = QString::fromUtf16(networkError);
    }
    if (!self)
        co_return;
    m_busy = false;
    m_error = error;
    Q_EMIT changed();
}

QCoro::Task<> SignInController::forgot(QString email)
{
    email = email.trimmed();
    if (email.isEmpty()) {
        setError(QString::fromUtf16(forgotNeedsEmail));
        co_return;
    }
    const QPointer<SignInController> self(this);
    co_await m_services.client.forgotPassword(email);
    if (!self)
        co_return;
    setError(std::nullopt);
    Q_EMIT notice(QString::fromUtf16(resetNotice));
}

void SignInController::cancelWaiting()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    Q_EMIT changed();
}

QCoro::Task<> SignInController::browserSignIn(QString provider)
{
    if (m_busy || m_waiting)
        co_return;
    const quint64 attempt = ++m_attempt;
    const QString state = AuthClient::newOAuthState();
    m_browserCode = AuthClient::oauthConfirmationCode(state);
    m_waiting = true;
    setError(std::nullopt);

    const QPointer<SignInController> self(this);
    const auto current = [&self, attempt] { return self && self->m_attempt == attempt; };
    AuthClient& client = m_services.client;
    const auto onAuthed = m_services.onAuthed;
    const BrowserSignInTiming timing = m_services.timing;

    std::optional<QString> error;
    try {
        // A provider the service cannot offer, or a service that does not answer, ends the
        // sign-in here rather than after a wait for a browser that can never finish it.
        try {
            co_await client.checkOAuthProvider(provider);
        } catch (const HttpTransportError&) {
            if (!current())
                co_return;
            throw AuthException(QString::fromUtf16(networkError));
        }
        if (!current() || !m_waiting) {
            // cancelled, superseded, or the screen has gone while asking: no browser, no message
        } else if (!m_services.urlOpener.openUrl(client.oauthStartUri(provider, state))) {
            error = QString::fromUtf16(browserNotOpened);
        } else {
            bool done = false;
            for (int i = 0; i < timing.attempts && !done; ++i) {
                if (!current() || !m_waiting)
                    break; // cancelled, superseded, or the screen has gone: no message
                QTimer pause;
                pause.setSingleShot(true);
                pause.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
                pause.start(timing.interval);
                co_await pause;
                if (!self)
                    co_return; // gone during the pause, and the client may be gone with it
                std::optional<Session> session = co_await client.pollOAuth(state);
                if (!session)
                    continue;
                done = true;
                if (current())
                    onAuthed(std::move(*session));
                else // a newer attempt owns the screen; this session is not wanted
                    client.logout(session->token);
            }
            if (!done && current() && m_waiting)
                error = QString::fromUtf16(browserTimedOut);
        }
    } catch (const AuthException& refused) {
        error = refused.message();
    } catch (...) {
        error = QString::fromUtf16(browserFailed);
    }
    if (!current())
        co_return;
    m_waiting = false;
    if (error)
        m_error = error;
    Q_EMIT changed();
}

} // namespace corvana
