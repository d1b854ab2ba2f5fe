#pragma once

#include "models/studio_models.h"
#include "services/agent/script_planner.h"
#include "services/clock.h"
#include "services/updates/update_checker.h"
#include "state/opening_chat.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvana {

class AgentService;
class ProjectStore;
class ProviderManager;
class UrlOpener;
enum class MediaPhase;

// What the home screen works with; any service may be missing (then its part stays idle).
struct HomeServices {
    AgentService* agent = nullptr;
    ProviderManager* providers = nullptr;
    ProjectStore* projects = nullptr;
    const UpdateChecker* updateChecker = nullptr;
    UrlOpener* urlOpener = nullptr;
    Clock clock = systemClock();
};

// What the home screen hands back to the shell.
struct HomeActions {
    std::function<void(std::optional<QList<Scene>>, std::optional<QString>)> startProject;
    std::function<void(const StudioProject&)> reopenProject;
    std::function<void()> openSettings;
    // A brief the agent could not plan, why, and the failure's message; without it,
    // startProject gets the brief alone.
    std::function<void(QString brief, opening_chat::PlanFailure failure, QString reason)>
        startUnplanned;
    // Scenes planned from a script, and whether the agent polished them; without it,
    // startProject gets them with the script's title as the brief.
    std::function<void(ScriptPlan plan, bool polished)> startScript;
};

// A script file's text, or why it cannot be used.
struct ScriptText {
    QString text;
    std::optional<QString> error;
};

// The home screen's state, without widgets: the update, the saved projects, planning a new
// video, and the engine status read from the provider manager. Results of asynchronous work
// are applied only while the state exists; the screen owns it, so leaving the screen drops
// them (a plan that arrives after that starts nothing).
class HomeState final : public QObject {
    Q_OBJECT

public:
    HomeState(HomeServices services, HomeActions actions, QObject* parent = nullptr);
    ~HomeState() override;
    Q_DISABLE_COPY_MOVE(HomeState)

    // The screen's start-up work, not awaited: the update check, a provider probe and the
    // project list. Run once, when the screen is first shown.
    void start();

    [[nodiscard]] bool planning() const { return m_planningSince.has_value(); }
    // Whole seconds since planning began; 0 when not planning.
    [[nodiscard]] int planningSeconds() const;
    [[nodiscard]] const std::optional<UpdateInfo>& update() const { return m_update; }
    [[nodiscard]] const QList<StudioProject>& projects() const { return m_projects; }
    [[nodiscard]] bool agentReady() const;
    [[nodiscard]] MediaPhase mediaPhase() const;
    [[nodiscard]] qint64 now() const { return m_services.clock(); }

    // Starts a new video from `brief`: at once with nothing for a blank brief, otherwise
    // after the agent has planned it (with the brief alone when planning fails).
    QCoro::Task<> create(QString brief);
    // Plans `script` without a model and starts its project; with `polish` and an agent, the
    // agent first revises each scene's wording (a scene it cannot revise stays as planned).
    // Why nothing starts, when the script cannot be planned (empty, too large).
    std::optional<QString> startFromScript(const QString& script, bool polish);
    [[nodiscard]] static ScriptText readScript(const QString& path);
    // Probes the providers twice, one after the other, as a start request.
    QCoro::Task<> startEngine();
    void reopen(qsizetype index);
    // Opens the project's render with its default application; nothing happens when the
    // project has no render or its file is gone.
    void playRender(qsizetype index);
    // Opens the update's download page; only http and https addresses are opened.
    void download();
    void openSettings();

Q_SIGNALS:
    void planningChanged(); // also once a second while planning, for the elapsed time
    void updateChanged();
    void projectsChanged();
    void engineChanged();

private:
    QCoro::Task<> checkForUpdate();
    void loadProjects();
    void setPlanning(bool planning);
    QCoro::Task<> polishAndStart(ScriptPlan plan);

    HomeServices m_services;
    HomeActions m_actions;
    std::optional<qint64> m_planningSince;
    QTimer m_planningTicker;
    std::optional<UpdateInfo> m_update;
    QList<StudioProject> m_projects;
};

// Texts and choices of the home screen, pure so they can be tested by table.

// How long ago `updatedAt` (ISO 8601) was, seen at `nowMicros`: "just now", "5m ago", "3h ago",
// "2d ago"; empty when it does not parse.
QString projectAge(const QString& updatedAt, qint64 nowMicros);
// "5 scenes · scene_plan · 3h ago"; the stage clamped into the pipeline.
QString projectSubtitle(const StudioProject& project, qint64 nowMicros);
// "Version 1.2.0 is available · notes", without the notes part when they are empty.
QString updateBannerText(const UpdateInfo& update);
// The file URL of a local path, whatever characters it holds.
QUrl renderFileUrl(const QString& path);
// "12 s" or "1:05" for the time planning has taken.
QString elapsedText(int seconds);

// An engine status pill: its colour and label follow its ready and starting flags.
struct PillLook {
    quint32 color;
    QString label;
};
PillLook pillLook(const QString& label, bool ready, bool starting);
// Whether the engine panel offers Start: only when the media tools are neither up nor starting.
bool offersEngineStart(MediaPhase phase);

} // namespace corvana
