#pragma once

#include "corvana_app_export.h"
#include "models/video_format.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QApplication;

namespace corvana {

struct Platform;
struct AccountSession;
struct SignedInContent;
class AppShell;
class AuthGate;
class AuthGateView;

// Prepares the toolkit for the app: theme and fonts, locale, the bundled tool folder on PATH;
// the commands still running when the event loop ends are ended then.
CORVANA_APP_EXPORT void prepareApplication(QApplication& app);

// The root of the application: it owns the program-wide services, and its only content is the
// auth gate, which shows the sign-in screen or, once signed in, the shell.
class CORVANA_APP_EXPORT CorvanaStudioApp final : public QWidget {
    Q_OBJECT

public:
    static inline const char* const title = "Corvana Studio";

    // The account service this build points at (CORVANA_ACCOUNT_URL overrides it) and the
    // sign-in kept in the platform's secure store.
    explicit CorvanaStudioApp(const Platform& platform, QWidget* parent = nullptr);
    ~CorvanaStudioApp() override;
    Q_DISABLE_COPY_MOVE(CorvanaStudioApp)

    enum class PreviewView { signIn, home, studio, settings };
    // For pictures of the screens only: no keyring, and no request to the account service.
    // On the sign-in screen, or signed in as a made-up account without a token and showing
    // the view (the studio on the sample project, in `format`).
    [[nodiscard]] static CorvanaStudioApp* preview(const Platform& platform, PreviewView view,
                                                   QWidget* parent = nullptr,
                                                   const VideoFormat& format = {});

    [[nodiscard]] AuthGate& gate() const;
    // The shell of the current sign-in; null while signed out.
    [[nodiscard]] AppShell* shell() const;
    // Whether the window may close now (the host asks on every close request); the studio asks
    // the user first while a render runs.
    bool confirmQuit() const;

private:
    enum class Mode { normal, preview };
    CorvanaStudioApp(const Platform& platform, Mode mode, QWidget* parent);
    SignedInContent buildSignedIn(const AccountSession& session);

    struct Services;
    std::unique_ptr<Services> m_services;
    AuthGateView* m_view = nullptr;
    QPointer<QWidget> m_shell; // the AppShell, gone after a sign-out
};

} // namespace corvana
