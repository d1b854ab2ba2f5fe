/*
 * Puts the program together: the services are built once, the auth gate's view is laid over them,
 * and a shell is made when that view asks for signed-in content. The gate holds the sign-in state
 * and the view turns it into widgets by calling back into buildSignedIn, which records the shell
 * in a guarded pointer that shell() and confirmQuit() read. A normal start uses the keychain store
 * and restores the last session. A preview uses a store in memory and puts the gate straight into
 * a chosen state. Construction and destruction order matter, because the services and the widgets
 * hold references to one another.
 */
#include "corvana_app.h"

#include "app_shell.h"
#include "auth/auth_gate.h"
#include "screens/auth_gate_view.h"
#include "screens/studio_screen.h"
#include "services/accounts/auth_client.h"
#include "services/accounts/session_store.h"
#include "services/agent/agent_service.h"
#include "services/agent/model_server_setting.h"
#include "services/media/command_runner.h"
#include "services/media/media_library.h"
#include "services/media/tool_path.h"
#include "services/media/tts_client.h"
#include "services/platform.h"
#include "services/provider_manager.h"
#include "services/updates/update_checker.h"
#include "state/media_shelf.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

void prepareApplication(QApplication& app)
{
    // Qt builds its default settings and data locations from the application and organization
    // names, so changing either one moves where those are looked for.
    QApplication::setApplicationName(QString::fromLatin1(CorvanaStudioApp::title));
    QApplication::setApplicationDisplayName(QString::fromLatin1(CorvanaStudioApp::title));
    QApplication::setOrganizationName(u"Corvana"_s);
    // This changes what a default-constructed QLocale formats with. QLocale::system() still
    // reports the machine's own locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    useBundledTools();
    AppTheme::dark().apply(app);
    QApplication::setWindowIcon(QIcon(productIconPath()));
    // Probes still under way when the window goes (which, say -v ?) end with the program, and
    // what they started with them, instead of living on. Here, as this library holds the
    // commands' runner.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { SystemCommandRunner::endAll(); });
}

// Created once, live until the program ends, shared by reference with every screen.
struct CorvanaStudioApp::Services {
    // The platform is kept by reference, so it must outlive the widget that owns these services.
    Services(const Platform& platform, std::unique_ptr<SessionStore> store)
        : platform(platform)
        , sessionStore(std::move(store))
    {
    }

    // Members are built in the order they are declared and destroyed in reverse, and several
    // initializers below use earlier members. The runner comes before the speech client, and both
    // of them and the agent come before the providers. Moving a line up can hand out a reference
    // to an object that is not built yet.
    const Platform& platform;
    SystemCommandRunner runner;
    AgentService agent;
    // The model server and model: the settings screen's, else OLLAMA_HOST, else the defaults.
    ModelServerSetting modelServer{platform.preferences, agent.ollama()};
    TtsClient tts{runner};
    ProviderManager providers{agent, tts, runner};
    QNetworkAccessManager network;
    UpdateChecker updateChecker{UpdateChecker::manifestUrlFromEnvironment(), network};
    AuthClient authClient{AuthClient::baseUrlFromEnvironment()};
    // Must stay above the gate, whose initializer dereferences this pointer. The constructor's
    // store has already been moved in by then.
    std::unique_ptr<SessionStore> sessionStore;
    AuthGate gate{authClient, *sessionStore};
    // One library for the program: every sign-in and project shares the same files.
    MediaLibrary library{runner};
    MediaShelf media{library};
};

CorvanaStudioApp::CorvanaStudioApp(const Platform& platform, QWidget* parent)
    : CorvanaStudioApp(platform, Mode::normal, parent)
{
}

// Returns a plain pointer: the parent owns the widget when there is one, otherwise the caller
// does.
CorvanaStudioApp* CorvanaStudioApp::preview(const Platform& platform, PreviewView view,
                                            QWidget* parent, const VideoFormat& format)
{
    auto* app = new CorvanaStudioApp(platform, Mode::preview, parent);
    if (view == PreviewView::signIn) {
        // Entering the preview without an account leaves the gate signed out, so no shell is
        // needed and the function can return early.
        app->gate().enterPreview(std::nullopt);
        return app;
    }
    Account account;
    account.id = u"preview"_s;
    account.email = u"ada@example.com"_s;
    account.name = u"Ada Lovelace"_s;
    account.country = u"GB"_s;
    // Has to come before the calls to shell() below, which use the result without a null check:
    // the shell exists once the view has reacted to this by running buildSignedIn.
    app->gate().enterPreview(account);
    if (view == PreviewView::studio) {
        // The project is started first so that the current screen is the studio. The format is
        // applied if the cast confirms that, and is otherwise dropped.
        app->shell()->startProject();
        if (auto* studio = qobject_cast<StudioScreen*>(app->shell()->screen()))
            studio->state().setFormat(format);
    } else if (view == PreviewView::settings)
        app->shell()->go(AppView::settings);
    return app;
}

// The mode decides two things: which session store the services get, and whether the gate restores
// a session at the end. The first branch of the choice is converted to the base pointer type
// because the two stores are unrelated pointer types to the conditional operator.
CorvanaStudioApp::CorvanaStudioApp(const Platform& platform, Mode mode, QWidget* parent)
    : QWidget(parent)
    , m_services(std::make_unique<Services>(
          platform, mode == Mode::preview
                        ? std::unique_ptr<SessionStore>(std::make_unique<MemorySessionStore>())
                        : std::make_unique<KeychainSessionStore>(platform.preferences)))
{
    setWindowTitle(QString::fromLatin1(title));
    // The view gets the gate by reference and a callback that captures this widget, so it must not
    // outlive either of them.
    m_view = new AuthGateView(
        AppTheme::dark(), m_services->gate,
        AuthGateView::SignInServices{.urlOpener = platform.urlOpener, .locale = systemLocaleName},
        [this](const AccountSession& session) { return buildSignedIn(session); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Done last, when the view is in place to show the outcome. A preview skips it and waits for
    // enterPreview.
    if (mode == Mode::normal)
        m_services->gate.restore();
}

// Without the explicit delete, the view would be destroyed as a child by the QWidget base
// destructor, which runs after m_services is already gone. Deleting a child also takes it off its
// parent's list, so it is not deleted twice.
CorvanaStudioApp::~CorvanaStudioApp()
{
    // The shell's screens use the services; they go first.
    delete m_view;
}

AuthGate& CorvanaStudioApp::gate() const
{
    return m_services->gate;
}

bool CorvanaStudioApp::confirmQuit() const
{
    // Signed out there is no shell, hence nothing to ask about, and the window may close.
    AppShell* current = shell();
    return !current || current->confirmQuit();
}

AppShell* CorvanaStudioApp::shell() const
{
    // The static cast holds because buildSignedIn is the one place that assigns m_shell, and it
    // assigns an AppShell. The guarded pointer turns null when that widget is destroyed.
    return static_cast<AppShell*>(m_shell.data());
}

SignedInContent CorvanaStudioApp::buildSignedIn(const AccountSession& session)
{
    // Once per sign-in; the update checker is the program's one, shared by every sign-in.
    auto* shell = new AppShell(ShellServices{.preferences = m_services->platform.preferences,
                                             .runner = m_services->runner,
                                             .tts = &m_services->tts,
                                             .agent = &m_services->agent,
                                             .providers = &m_services->providers,
                                             .updateChecker = &m_services->updateChecker,
                                             .urlOpener = &m_services->platform.urlOpener,
                                             .saveDialog = &m_services->platform.saveDialog,
                                             .accountId = session.account.id,
                                             .modelServer = &m_services->modelServer,
                                             .media = &m_services->media},
                               this);
    // The session is set before the shell is handed over, so the view does not receive a shell
    // without an account.
    shell->setSession(session);
    m_shell = shell;
    // The second member passes later sessions to the same shell. It holds its own guarded pointer,
    // so a call that arrives after the shell was deleted does nothing.
    return SignedInContent{shell, [shell = QPointer<AppShell>(shell)](const AccountSession& next) {
                               if (shell)
                                   shell->setSession(next);
                           }};
}

} // namespace corvana
