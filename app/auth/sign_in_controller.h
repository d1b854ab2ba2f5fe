#pragma once

#include "services/accounts/auth_client.h"

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace corvana {

class UrlOpener;

// What the sign-in form holds when it is sent, as typed.
struct SignInForm {
    QString email;
    QString password;
    QString name;
    QString useCase;
    std::optional<QString> source;
    bool consent = false;
};

// The browser sign-in's polling: one poll every `interval`, at most `attempts` of them.
struct BrowserSignInTiming {
    std::chrono::milliseconds interval = std::chrono::seconds(2);
    int attempts = 60;
};

// The sign-in screen's state and work, without widgets: the mode, the busy and waiting flags,
// the error, the form submission, the reset request and the browser sign-in. A new session is
// handed to `onAuthed` without waiting for it.
class SignInController final : public QObject {
    Q_OBJECT

public:
    struct Services {
        AuthClient& client;
        UrlOpener& urlOpener;
        // The operating system's locale name, none when it has none to report.
        std::function<std::optional<QString>()> locale;
        std::function<void(Session)> onAuthed;
        BrowserSignInTiming timing = {};
    };

    static constexpr const char16_t* networkError =
        u"Could not reach the server. Check your network.";
    static constexpr const char16_t* forgotNeedsEmail =
        u"Enter your email, then tap Forgot password.";
    static constexpr const char16_t* resetNotice =
        u"If that email has an account, a reset link is on its way.";
    static constexpr const char16_t* browserNotOpened = u"Could not open the browser.";
    static constexpr const char16_t* browserTimedOut = u"Sign-in timed out. Try again.";
    static constexpr const char16_t* browserFailed = u"Could not complete sign-in.";

    // The options of "How did you hear about us?", in their order.
    static const QStringList& sourceOptions();

    explicit SignInController(Services services, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(SignInController)

    [[nodiscard]] bool createMode() const { return m_createMode; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool waiting() const { return m_waiting; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    // While waiting for the browser: the code its page asks the person to compare.
    [[nodiscard]] const QString& browserCode() const { return m_browserCode; }

    // Switches between signing in and creating an account, and clears the error.
    void toggleMode();
    // Signs in or registers with the form; does nothing while busy.
    QCoro::Task<> submit(SignInForm form);
    // Asks for a password-reset e-mail for the address.
    QCoro::Task<> forgot(QString email);
    // Signs in through the browser with "github" or "google"; does nothing while busy or waiting.
    QCoro::Task<> browserSignIn(QString provider);
    // Ends the waiting; the running attempt notices before its next poll.
    void cancelWaiting();

Q_SIGNALS:
    void changed();
    void notice(const QString& text);

private:
    void setError(std::optional<QString> error);

    Services m_services;
    bool m_createMode = false;
    bool m_busy = false;
    bool m_waiting = false;
    std::optional<QString> m_error;
    QString m_browserCode;
    // Which browser sign-in is the current one: an older loop never touches a newer one.
    quint64 m_attempt = 0;
};

} // namespace corvana
