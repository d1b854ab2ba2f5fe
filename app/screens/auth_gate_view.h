#pragma once

#include "auth/account_session.h"
#include "auth/auth_gate.h"
#include "auth/sign_in_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvana {

class UrlOpener;
struct AppTheme;

// What the builder makes for a sign-in: the widget to show, and how it takes the later
// sessions of the same sign-in (after a consent change), so it keeps its own state.
struct SignedInContent {
    QWidget* widget = nullptr;
    std::function<void(const AccountSession&)> setSession;
};
using SignedInBuilder = std::function<SignedInContent(const AccountSession&)>;

// Shows what the gate decides: a progress indicator while restoring, the sign-in screen while
// signed out, and the builder's content while signed in, built once per sign-in.
class AuthGateView final : public QWidget {
    Q_OBJECT

public:
    struct SignInServices {
        UrlOpener& urlOpener;
        std::function<std::optional<QString>()> locale;
        BrowserSignInTiming timing = {};
    };

    AuthGateView(const AppTheme& theme, AuthGate& gate, SignInServices signIn,
                 SignedInBuilder builder, QWidget* parent = nullptr);
    ~AuthGateView() override;
    Q_DISABLE_COPY_MOVE(AuthGateView)

    [[nodiscard]] QWidget* content() const { return m_content; }

private:
    void follow();
    void replace(QWidget* content);

    const AppTheme& m_theme;
    AuthGate& m_gate;
    SignInServices m_signIn;
    SignedInBuilder m_builder;
    std::optional<AuthGate::State> m_shown;
    QPointer<QWidget> m_content;
    std::function<void(const AccountSession&)> m_setSession;
};

} // namespace corvana
