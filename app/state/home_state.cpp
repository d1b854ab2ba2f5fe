/*
 * Gathers what the home screen shows and carries its commands to the services or, through
 * HomeActions, to the shell. start() fills in the update, the provider status and the project
 * list, while create() and startFromScript() lead to a new project. Those two share
 * m_planningSince as the sign that planning is under way, so a request made during another one is
 * turned away. Coroutines that use members after a co_await check a QPointer first, because the
 * screen may have been closed meanwhile. The free functions at the end turn values into display
 * text and choices.
 */
#include "state/home_state.h"

#include "models/palette.h"
#include "services/agent/agent_service.h"
#include "services/platform.h"
#include "services/provider_manager.h"
#include "services/store/project_store.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

namespace corvana {

using namespace Qt::StringLiterals;

HomeState::HomeState(HomeServices services, HomeActions actions, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_actions(std::move(actions))
{
    // Only the period is set here; setPlanning() starts and stops the ticker.
    m_planningTicker.setInterval(1000);
    connect(&m_planningTicker, &QTimer::timeout, this, &HomeState::planningChanged);
    if (m_services.providers)
        connect(m_services.providers, &ProviderManager::changed, this, &HomeState::engineChanged);
}

HomeState::~HomeState() = default;

void HomeState::start()
{
    // In this order, none waiting for another; each applies only its own part.
    checkForUpdate();
    if (m_services.providers)
        m_services.providers->probe();
    loadProjects();
}

QCoro::Task<> HomeState::checkForUpdate()
{
    if (!m_services.updateChecker)
        co_return;
    // The screen can be closed while the check runs, so self is tested before m_update is written.
    // No answer, or one without a newer version, emits nothing.
    const QPointer<HomeState> self(this);
    const std::optional<UpdateInfo> update = co_await m_services.updateChecker->check();
    if (!self || !update || !update->available)
        co_return;
    m_update = update;
    Q_EMIT updateChanged();
}

void HomeState::loadProjects()
{
    if (!m_services.projects)
        return;
    m_projects = m_services.projects->load();
    Q_EMIT projectsChanged();
}

int HomeState::planningSeconds() const
{
    if (!m_planningSince)
        return 0;
    // The clock counts microseconds and the division drops the fraction, so 2'999'999 gives 2. The
    // lower bound keeps the result at 0 if the clock was set back.
    return int(qMax<qint64>(0, (m_services.clock() - *m_planningSince) / 1'000'000));
}

bool HomeState::agentReady() const
{
    return m_services.providers && m_services.providers->agentReady();
}

MediaPhase HomeState::mediaPhase() const
{
    return m_services.providers ? m_services.providers->mediaPhase() : MediaPhase::unknown;
}

QCoro::Task<> HomeState::create(QString text)
{
    if (planning())
        co_return; // the brief cannot be submitted twice
    const QString brief = text.trimmed();
    if (brief.isEmpty()) {
        m_actions.startProject(std::nullopt, std::nullopt);
        co_return;
    }
    setPlanning(true);

    const QPointer<HomeState> self(this);
    std::optional<QList<Scene>> scenes;
    // Stays unreachable unless the agent throws UnusableAnswerException, so a missing agent and
    // other exceptions count as unreachable. The reason stays empty when there is no agent or when
    // the last handler catches.
    opening_chat::PlanFailure failure = opening_chat::PlanFailure::unreachable;
    QString reason;
    if (m_services.agent) {
        try {
            scenes = co_await m_services.agent->planScenes(brief);
        } catch (const UnusableAnswerException& error) {
            failure = opening_chat::PlanFailure::unusableAnswer;
            reason = error.message();
        } catch (const ServiceException& error) {
            reason = error.message();
        } catch (const std::exception& error) {
            reason = QString::fromUtf8(error.what());
        } catch (...) {
        }
    }
    if (!self)
        co_return; // the screen was left: nothing starts
    // Planning ends first, so planningChanged still goes out while the screen exists. When
    // planning failed and startUnplanned is unset, startProject receives an empty optional
    // together with the brief.
    setPlanning(false);
    // Last: starting a project leaves this screen.
    if (!scenes && m_actions.startUnplanned)
        m_actions.startUnplanned(brief, failure, reason);
    else
        m_actions.startProject(std::move(scenes), brief);
}

// m_planningSince is both the flag and the start time. It changes before the signal, so a slot
// that reads planning() or planningSeconds() sees the new state.
void HomeState::setPlanning(bool planning)
{
    if (planning) {
        m_planningSince = m_services.clock();
        m_planningTicker.start();
    } else {
        m_planningSince.reset();
        m_planningTicker.stop();
    }
    Q_EMIT planningChanged();
}

// The returned text says why nothing started; nullopt means the project was started or handed over
// for polishing. The script is planned synchronously, so its errors reach the caller before any
// agent work begins.
std::optional<QString> HomeState::startFromScript(const QString& script, bool polish)
{
    if (planning())
        return u"A video is being planned; wait for it to open."_s;
    ScriptPlan plan;
    try {
        plan = script_planner::plan(script);
    } catch (const ScriptException& error) {
        return error.message();
    }
    if (polish && m_services.agent) {
        // Not awaited: the task runs up to its first suspension here and goes on by itself after
        // this returns. It has set planning() by then, so a second request is refused.
        polishAndStart(std::move(plan));
        return std::nullopt;
    }
    if (m_actions.startScript)
        m_actions.startScript(std::move(plan), false);
    else
        m_actions.startProject(plan.scenes, plan.title);
    return std::nullopt;
}

// Takes the plan by value because the caller has returned long before the last scene is revised.
// If the second of three scenes fails with anything but UnusableAnswerException, the first keeps
// its new wording, the other two stay as planned, and polished is still true.
QCoro::Task<> HomeState::polishAndStart(ScriptPlan plan)
{
    static const QString instruction =
        u"Polish the wording for a narrated explainer: keep every fact, figure and the "
        u"language it is written in."_s;
    setPlanning(true);
    const QPointer<HomeState> self(this);
    bool polished = false;
    for (Scene& scene : plan.scenes) {
        try {
            // Awaited into a local, so the planned scene is replaced only once a whole answer has
            // arrived.
            Scene revised = co_await m_services.agent->reviseScene(scene, instruction);
            if (!self)
                co_return;
            scene = std::move(revised);
            polished = true;
        } catch (const UnusableAnswerException&) {
            if (!self)
                co_return;
            // This scene stays as written; the next may still be revised.
        } catch (...) {
            if (!self)
                co_return;
            break; // the model went away: the rest stays as written, nothing waits on it
        }
    }
    // Revised texts speak for a different time.
    script_planner::timeScenes(plan.scenes);
    setPlanning(false);
    if (m_actions.startScript)
        m_actions.startScript(std::move(plan), polished);
    else
        m_actions.startProject(plan.scenes, plan.title);
}

ScriptText HomeState::readScript(const QString& path)
{
    try {
        return {script_planner::readScriptFile(path), std::nullopt};
    } catch (const ScriptException& error) {
        return {QString(), error.message()};
    }
}

QCoro::Task<> HomeState::startEngine()
{
    // Copied to a local because this object may be gone after the first await, when m_services can
    // no longer be read.
    ProviderManager* providers = m_services.providers;
    if (!providers)
        co_return;
    // The manager outlives every screen, so the second probe is safe to start without us.
    co_await providers->probe();
    co_await providers->probe();
}

void HomeState::reopen(qsizetype index)
{
    // at() needs a valid index, so a row that does not match the list is ignored.
    if (index >= 0 && index < m_projects.size())
        m_actions.reopenProject(m_projects.at(index));
}

void HomeState::playRender(qsizetype index)
{
    if (index < 0 || index >= m_projects.size() || !m_services.urlOpener)
        return;
    // renderPath is optional, so hasRender() has to be asked before the path is dereferenced for
    // the file test.
    const StudioProject& project = m_projects.at(index);
    // A missing file would only make the desktop show an error; the row stays quiet instead.
    if (!project.hasRender() || !QFileInfo(*project.renderPath).isFile())
        return;
    m_services.urlOpener->openUrl(renderFileUrl(*project.renderPath));
}

void HomeState::download()
{
    if (!m_update || !m_services.urlOpener)
        return;
    // An address that downloadAddress() does not accept yields no URL, and then nothing is opened.
    if (const std::optional<QUrl> address = downloadAddress(m_update->url))
        m_services.urlOpener->openUrl(*address);
}

void HomeState::openSettings()
{
    m_actions.openSettings();
}

// Rounds down at each unit: 59 minutes 59 seconds gives "59m ago" and 47 hours give "1d ago". A
// time in the future gives zero or negative minutes and so reads "just now".
QString projectAge(const QString& updatedAt, qint64 nowMicros)
{
    const QDateTime instant = QDateTime::fromString(updatedAt.trimmed(), Qt::ISODateWithMs);
    if (!instant.isValid())
        return {};
    // The parsed time is in milliseconds and is scaled to microseconds to match nowMicros.
    const qint64 elapsedMicros = nowMicros - instant.toMSecsSinceEpoch() * 1000;
    const qint64 minutes = elapsedMicros / 60'000'000; // truncated toward zero
    if (minutes < 1)
        return u"just now"_s;
    if (minutes < 60)
        return QString::number(minutes) + u"m ago"_s;
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QString::number(hours) + u"h ago"_s;
    return QString::number(hours / 24) + u"d ago"_s;
}

QString projectSubtitle(const StudioProject& project, qint64 nowMicros)
{
    // The stage is clamped before at(), which needs an index inside the list, so a stored stage
    // out of range still gets a name.
    return QString::number(project.scenes.size()) + u" scenes · "_s +
           pipelineStages().at(clampStage(project.stage)).key + u" · "_s +
           projectAge(project.updatedAt, nowMicros);
}

QString updateBannerText(const UpdateInfo& update)
{
    QString text = u"Version "_s + update.version + u" is available"_s;
    if (update.notes && !update.notes->isEmpty())
        text += u" · "_s + *update.notes;
    return text;
}

QUrl renderFileUrl(const QString& path)
{
    // fromLocalFile() escapes characters such as # and ?, which would start a fragment or a query
    // if the path were parsed as a URL.
    return QUrl::fromLocalFile(path);
}

QString elapsedText(int seconds)
{
    if (seconds < 60)
        return QString::number(seconds) + u" s"_s;
    // Seconds are padded to two digits: 125 gives "2:05".
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

PillLook pillLook(const QString& label, bool ready, bool starting)
{
    // Starting wins over ready: with both flags set the pill is amber.
    if (starting)
        return {palette::amber, label + u" · starting…"_s};
    return {ready ? palette::green : palette::textMuted, label};
}

bool offersEngineStart(MediaPhase phase)
{
    // Written as an exclusion, so an unknown phase offers Start too.
    return phase != MediaPhase::up && phase != MediaPhase::starting;
}

} // namespace corvana
