/*
 * Swaps the signed-in window between its screens, building a new widget for each visit. Starting
 * or reopening a project fills a StudioOpening, moves it into m_project and then calls
 * go(AppView::studio); createScreen reads m_project during that call, so the order matters.
 * Screens reach back through callbacks that end in go() again, which is why go() must cope with
 * being called from the screen it replaces. Services arrive as references and pointers, while the
 * project store, the render client and the background frames are owned here and outlast single
 * screens.
 */
#include "app_shell.h"

#include "models/project_naming.h"
#include "panels/account_card/account_card.h"
#include "screens/home_screen.h"
#include "screens/placeholder_screens.h"
#include "screens/settings_screen.h"
#include "screens/studio_screen.h"
#include "screens/studio_wiring.h"
#include "services/accounts/account_data.h"
#include "services/agent/agent_service.h"
#include "services/media/background_frames.h"
#include "services/media/render_client.h"
#include "services/media/tts_client.h"
#include "services/platform.h"
#include "services/provider_manager.h"
#include "theme/theme.h"

#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// With an account, renders are kept in that account's own directory; with an empty id
// keptDirectory stays at the default RenderOptions gives it.
RenderOptions renderOptions(const ShellServices& services)
{
    RenderOptions options;
    if (!services.accountId.isEmpty())
        options.keptDirectory = account_data::rendersDirectory(services.accountId);
    return options;
}

// Deleting the account on the service, then what this machine keeps of it. Parameters, not
// captures: the session (and the card that called) may be gone when the service answers.
QCoro::Task<> deleteWithLocalData(std::function<QCoro::Task<>()> deleteRemote,
                                  PreferencesStore* preferences, QString accountId)
{
    co_await deleteRemote(); // a refusal goes to the caller, and nothing here is removed
    // remove() returns a text only when something could not be removed. That is logged rather than
    // thrown, because the account is already gone on the service and the caller must see the
    // deletion as done.
    if (const std::optional<QString> kept = account_data::remove(*preferences, accountId))
        qWarning("The account is deleted, but this stayed on this machine: %s",
                 qUtf8Printable(*kept));
}

} // namespace

// The later initialisers read m_services, not the parameter, which has been moved from by then.
// This relies on m_services being declared first in the class, since members are initialised in
// declaration order.
AppShell::AppShell(ShellServices services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_theme(AppTheme::dark())
    , m_projects(m_services.preferences, m_services.accountId)
    , m_render(std::make_unique<RenderClient>(m_services.runner, renderOptions(m_services)))
    , m_frames(std::make_unique<BackgroundFrames>(m_services.runner))
{
    // Projects from before they belonged to accounts go to the first account to sign in.
    if (!m_services.accountId.isEmpty()) {
        // A failure here is only logged, and the shell still opens.
        if (const std::optional<QString> failure = m_projects.adoptUnowned())
            qWarning("Could not move the earlier projects to this account: %s",
                     qUtf8Printable(*failure));
    }
    // Gives the studio something to show if go(AppView::studio) is called before a project was
    // started or reopened.
    m_project.projectId = u"sample"_s;
    m_project.projectName = u"Untitled video"_s;
    m_project.scenes = sampleScenes();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Comes last because go() adds the screen to the layout and the home screen is handed
    // m_projects.
    go(AppView::home);
}

// Left to QWidget, the screen would be deleted as a child after this class's members, so the
// studio would close against a destroyed m_projects, m_render and m_frames.
AppShell::~AppShell()
{
    // The studio saves once more as it closes; do that while the store still exists.
    delete m_screen;
}

void AppShell::go(AppView view)
{
    // The switch is usually asked for from inside one of the old screen's own signals (a button
    // click), so the screen is deleted later, once that call has returned. The studio's closing
    // save happens now, before the next screen (a fresh home list, a reopened studio) reads it.
    if (m_screen) {
        // The cast yields null for home and settings, which have no closing save.
        if (auto* studio = qobject_cast<StudioScreen*>(m_screen.data()))
            studio->state().close();
        // The old screen stays in the layout until the event loop deletes it; hidden, it takes no
        // room beside the new one.
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_view = view;
    m_screen = createScreen(view);
    layout()->addWidget(m_screen);
    m_screen->setFocus();
    // Emitted once m_view and m_screen both describe the new screen, so a listener that calls
    // view() or screen() gets matching answers.
    Q_EMIT viewChanged(view);
}

void AppShell::startProject(std::optional<QList<Scene>> scenes, std::optional<QString> brief)
{
    StudioOpening opening;
    // An empty list counts as no list: both fall back to the sample scenes, so the studio does not
    // open without a scene.
    opening.scenes = scenes && !scenes->isEmpty() ? *scenes : sampleScenes();
    opening.brief = std::move(brief);
    // The id comes from the injected clock: a reading of 1700 gives "proj_1700".
    opening.projectId = u"proj_"_s + QString::number(m_services.clock());
    opening.captions = true;
    // Reads opening.brief because the parameter was moved from above.
    opening.projectName = deriveProjectName(opening.brief);
    m_project = std::move(opening);
    go(AppView::studio);
}

void AppShell::startUnplanned(const QString& brief, opening_chat::PlanFailure failure,
                              const QString& reason)
{
    StudioOpening opening;
    opening.scenes = {script_planner::titleScene(brief)};
    opening.brief = brief;
    opening.projectId = u"proj_"_s + QString::number(m_services.clock());
    opening.captions = true;
    opening.projectName = deriveProjectName(opening.brief);
    // Without an agent there is no model to describe, and the chat receives an empty address and
    // model name.
    const OllamaClient* model = m_services.agent ? &m_services.agent->ollama() : nullptr;
    opening.conversation =
        opening_chat::unplannedBrief(brief, failure, reason, model ? model->baseUrl() : QString(),
                                     model ? model->model() : QString());
    m_project = std::move(opening);
    go(AppView::studio);
}

void AppShell::startScript(const ScriptPlan& plan, bool polished)
{
    StudioOpening opening;
    opening.scenes = plan.scenes.isEmpty() ? sampleScenes() : plan.scenes;
    opening.projectId = u"proj_"_s + QString::number(m_services.clock());
    opening.captions = true;
    opening.projectName = deriveProjectName(plan.title);
    // Takes opening.scenes rather than plan.scenes, so that after the fallback for an empty plan
    // the chat is built from the scenes the studio really shows.
    opening.conversation = opening_chat::fromScript(opening.scenes, plan.notes, polished);
    m_project = std::move(opening);
    go(AppView::studio);
}

// Answers the choices offered in the studio's chat; a key that matches neither constant does
// nothing.
void AppShell::chatAction(const QString& key)
{
    if (key == opening_chat::openSample) {
        startProject();
    } else if (key == opening_chat::startFromScript) {
        // Must be set before go(), which builds the home screen, and so consumes the flag, before
        // it returns.
        m_openScriptDialog = true;
        go(AppView::home);
    }
}

void AppShell::reopenProject(const StudioProject& project)
{
    StudioOpening opening;
    opening.scenes = project.scenes.isEmpty() ? sampleScenes() : project.scenes;
    // Keeps the stored id instead of making one from the clock as the start methods do, so the
    // studio works on the same project and not on a copy.
    opening.projectId = project.id;
    opening.projectName = project.name;
    opening.stage = project.stage;
    opening.voice = project.voice;
    opening.runtime = project.runtime;
    opening.format = project.format;
    // Carried through so the studio's saves keep the project's last render.
    opening.renderPath = project.renderPath;
    opening.renderSeconds = project.renderSeconds;
    opening.renderBytes = project.renderBytes;
    opening.renderInputs = project.renderInputs;
    // A quality this version does not know reads as standard, as an absent one does.
    opening.renderQuality = qualityFromName(project.renderQuality.value_or(QString()))
                                .value_or(RenderQuality::standard);
    opening.renderFormat = project.renderFormat;
    opening.captions = project.captions;
    opening.music = project.music;
    // Everything needed from project has been copied by now, so the reference is not used after
    // go() retires the screen that passed it.
    m_project = std::move(opening);
    go(AppView::studio);
}

bool AppShell::confirmQuit()
{
    if (auto* studio = qobject_cast<StudioScreen*>(m_screen.data()))
        return studio->confirmQuit();
    return true;
}

void AppShell::setSession(AccountSession session)
{
    if (session.deleteAccount && !session.account.id.isEmpty()) {
        // The lambda holds copies of the original action and the id, so it does not depend on
        // m_session, which a later session replaces. preferences is a reference in m_services, so
        // the address taken is that of the store itself and not of anything inside the shell.
        session.deleteAccount = [remote = session.deleteAccount,
                                 preferences = &m_services.preferences, id = session.account.id] {
            return deleteWithLocalData(remote, preferences, id);
        };
    }
    // Stored before the card is updated, because the card's actions are made from m_session. If
    // settings is not showing, nothing more is needed: createScreen passes m_session to the next
    // settings screen.
    m_session = std::move(session);
    if (auto* settings = qobject_cast<SettingsScreen*>(m_screen.data());
        settings && settings->accountCard())
        settings->accountCard()->setAccount(m_session->account, accountCardActions(*m_session));
}

// Builds the screen with the shell as parent but leaves showing it and m_screen to go(). Settings
// breaks out of the switch and is built below it, so there is a return on every path.
QWidget* AppShell::createScreen(AppView view)
{
    const auto goHome = [this] { go(AppView::home); };
    const auto goSettings = [this] { go(AppView::settings); };
    switch (view) {
    case AppView::home: {
        HomeServices services{.agent = m_services.agent,
                              .providers = m_services.providers,
                              .projects = &m_projects,
                              .updateChecker = m_services.updateChecker,
                              .urlOpener = m_services.urlOpener,
                              .clock = m_services.clock};
        HomeActions actions{
            .startProject =
                [this](std::optional<QList<Scene>> scenes, std::optional<QString> brief) {
                    startProject(std::move(scenes), std::move(brief));
                },
            .reopenProject = [this](const StudioProject& project) { reopenProject(project); },
            .openSettings = goSettings,
            .startUnplanned =
                [this](const QString& brief, opening_chat::PlanFailure failure,
                       const QString& reason) { startUnplanned(brief, failure, reason); },
            .startScript = [this](const ScriptPlan& plan,
                                  bool polished) { startScript(plan, polished); }};
        auto* home = new HomeScreen(
            m_theme, std::make_unique<HomeState>(std::move(services), std::move(actions)), this);
        // Reads and clears the flag in one step, so only this visit opens the dialog. The timer is
        // bound to home, so the call is dropped if that screen is deleted first.
        if (std::exchange(m_openScriptDialog, false)) {
            // Once the screen is in place and shown.
            QTimer::singleShot(0, home, &HomeScreen::openScriptDialog);
        }
        return home;
    }
    case AppView::studio:
        return createStudioScreen(
            m_project,
            StudioWiring{.projects = &m_projects,
                         .agent = m_services.agent,
                         .tts = m_services.tts,
                         .render = m_render.get(),
                         .providers = m_services.providers,
                         .saveDialog = m_services.saveDialog,
                         .clock = m_services.clock,
                         .chatAction = [this](const QString& key) { chatAction(key); },
                         .media = m_services.media,
                         .frames = m_frames.get()},
            goHome, goSettings, m_theme, this);
    case AppView::settings:
        break;
    }
    SettingsServices settings{.modelServer = m_services.modelServer};
    // The search needs both the agent and the speech client. If either is missing, findProviders
    // stays empty; if both are there, the lambda can dereference them without checking again.
    if (AgentService* agent = m_services.agent; agent && m_services.tts) {
        settings.findProviders = [agent, tts = m_services.tts, render = m_render.get(),
                                  runner = &m_services.runner] {
            return findProviders(agent->ollama(), *tts, *render, *runner);
        };
    }
    return new SettingsScreen(m_theme, m_session, goHome, this, std::move(settings));
}

} // namespace corvana
