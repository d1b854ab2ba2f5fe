#pragma once

#include "auth/account_session.h"
#include "models/studio_models.h"
#include "services/agent/script_planner.h"
#include "services/clock.h"
#include "services/store/project_store.h"
#include "state/opening_chat.h"
#include "state/studio_state.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace corvana {

class BackgroundFrames;

class AgentService;
struct AppTheme;
class MediaShelf;
class ModelServerSetting;
class PreferencesStore;
class ProviderManager;
class RenderClient;
class SaveFileDialog;
class SystemCommandRunner;
class TtsClient;
class UpdateChecker;
class UrlOpener;

enum class AppView { home, studio, settings };

// What the shell hands the screens; the long-lived services belong to the root object.
struct ShellServices {
    PreferencesStore& preferences;
    const SystemCommandRunner& runner;
    TtsClient* tts = nullptr;
    AgentService* agent = nullptr;
    ProviderManager* providers = nullptr;
    // Asked by the home screen each time it is shown; no banner without one.
    const UpdateChecker* updateChecker = nullptr;
    // Opens renders and download pages; nothing opens without one.
    UrlOpener* urlOpener = nullptr;
    SaveFileDialog* saveDialog = nullptr; // the platform's, for export and "Save a copy"
    Clock clock = systemClock();
    // The signed-in account, whose projects and renders the shell shows and keeps; empty: the
    // projects that belong to no account.
    QString accountId;
    // The local model's server and name, set on the settings screen.
    ModelServerSetting* modelServer = nullptr;
    // The user's pictures, clips and music, shown in the studio's galleries.
    MediaShelf* media = nullptr;
};

// What the signed-in user sees: exactly one of home, studio and settings, each created afresh
// on every visit. Owns the opening values of the project the studio shows.
class AppShell final : public QWidget {
    Q_OBJECT

public:
    explicit AppShell(ShellServices services, QWidget* parent = nullptr);
    ~AppShell() override;
    Q_DISABLE_COPY_MOVE(AppShell)

    [[nodiscard]] AppView view() const { return m_view; }
    [[nodiscard]] const StudioOpening& project() const { return m_project; }
    [[nodiscard]] QWidget* screen() const { return m_screen; }
    [[nodiscard]] ProjectStore& projects() { return m_projects; }
    [[nodiscard]] RenderClient& render() const { return *m_render; }

    void go(AppView view);
    // A new project from planned scenes and the brief; the sample scenes when none are given.
    void startProject(std::optional<QList<Scene>> scenes = std::nullopt,
                      std::optional<QString> brief = std::nullopt);
    // A brief the agent could not plan: one title scene of the brief, and a chat that says why
    // and how to connect the model, offering a script or the sample project instead.
    void startUnplanned(const QString& brief, opening_chat::PlanFailure failure,
                        const QString& reason);
    // A project of the scenes planned from a script, named after its title.
    void startScript(const ScriptPlan& plan, bool polished);
    void reopenProject(const StudioProject& project);
    // The signed-in account the settings view shows. A new session of the same sign-in (after
    // a consent change) replaces it and leaves the view and the open project as they are.
    void setSession(AccountSession session);
    [[nodiscard]] const std::optional<AccountSession>& session() const { return m_session; }
    // Whether the window may close now; the studio asks first while a render runs.
    bool confirmQuit();

Q_SIGNALS:
    void viewChanged(corvana::AppView view);

private:
    QWidget* createScreen(AppView view);
    void chatAction(const QString& key);

    ShellServices m_services;
    // The shell is where the screens' theme is chosen; every screen is handed this one.
    const AppTheme& m_theme;
    ProjectStore m_projects;
    std::unique_ptr<RenderClient> m_render;
    std::unique_ptr<BackgroundFrames> m_frames; // stills for the studio's preview
    AppView m_view = AppView::home;
    StudioOpening m_project;
    QPointer<QWidget> m_screen;
    std::optional<AccountSession> m_session;
    // The next home screen opens "Start from a script" (the studio's chat offered it).
    bool m_openScriptDialog = false;
};

} // namespace corvana
