#include "corvana_app.h"

#include "app_shell.h"
#include "platform.h"
#include "services/agent_service.h"
#include "services/command_runner.h"
#include "services/provider_manager.h"
#include "services/tool_path.h"
#include "services/tts_client.h"
#include "services/update_checker.h"
#include "theme/theme.h"

#include <QApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

void prepareApplication(QApplication& app)
{
    QApplication::setApplicationName(QString::fromLatin1(CorvanaStudioApp::title));
    QApplication::setApplicationDisplayName(QString::fromLatin1(CorvanaStudioApp::title));
    QApplication::setOrganizationName(u"Corvana"_s);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    useBundledTools();
    AppTheme::dark().apply(app);
}

// Created once, live until the program ends, shared by reference with every screen.
struct CorvanaStudioApp::Services {
    SystemCommandRunner runner;
    AgentService agent; // the local model server at its default address and model
    TtsClient tts{runner};
    ProviderManager providers{agent, tts, runner};
    QNetworkAccessManager network;
    UpdateChecker updateChecker{UpdateChecker::manifestUrlFromEnvironment(), network};
};

CorvanaStudioApp::CorvanaStudioApp(const Platform& platform, QWidget* parent)
    : QWidget(parent)
    , m_services(std::make_unique<Services>())
{
    setWindowTitle(QString::fromLatin1(title));
    m_shell = new AppShell(ShellServices{.preferences = platform.preferences,
                                         .runner = m_services->runner,
                                         .tts = &m_services->tts,
                                         .agent = &m_services->agent,
                                         .providers = &m_services->providers,
                                         .updateChecker = &m_services->updateChecker,
                                         .urlOpener = &platform.urlOpener},
                           this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_shell);
}

CorvanaStudioApp::~CorvanaStudioApp()
{
    // The shell's screens use the services; they go first.
    delete m_shell;
}

AppShell& CorvanaStudioApp::shell() const
{
    return *m_shell;
}

} // namespace corvana
