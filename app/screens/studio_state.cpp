/*
 * Holds the editable project behind the studio screen: its scenes, the selected scene, the
 * playhead and the chosen stage, voice, runtime and render. Scene edits build a changed copy of
 * the list and hand it to commitEdit, which records the old list, saves and emits changed; undo
 * and redo pass whole lists between two stacks. Playback runs from the ticker through onTick,
 * which moves the playhead and lets the selection follow it. start() is called after construction
 * to load the choices and open the conversation, and close() ends playback with a last save.
 */
#include "screens/studio_state.h"

#include "services/conversation_controller.h"
#include "services/project_store.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;

// The later members are built from m_opening, so the class must declare it before them: members
// are initialised in the order of declaration, not of this list.
StudioState::StudioState(StudioOpening opening, StudioServices services,
                         std::unique_ptr<FrameTicker> ticker, QObject* parent)
    : QObject(parent)
    , m_opening(std::move(opening))
    , m_services(std::move(services))
    , m_ticker(std::move(ticker))
    , m_scenes(m_opening.scenes.isEmpty() ? sampleScenes() : m_opening.scenes)
    , m_stage(clampStage(m_opening.stage))
    , m_projectName(m_opening.projectName)
    , m_voice(m_opening.voice)
    , m_runtime(m_opening.runtime)
    , m_renderPath(m_opening.renderPath)
    , m_renderSeconds(m_opening.renderSeconds)
    , m_renderBytes(m_opening.renderBytes)
{
    // A project opens on its second scene when it has one.
    m_selected = m_scenes.size() >= 2 ? 1 : 0;
    m_playhead = scene().startSeconds;
    m_ticker->setCallback([this](std::chrono::microseconds elapsed) { onTick(elapsed); });
}

StudioState::~StudioState()
{
    // close() returns early once it has run, so an owner may call it before destruction without a
    // second save.
    close();
}

void StudioState::start()
{
    // The returned tasks are not awaited. A QCoro task starts at once and goes on without its
    // handle, so each list is adopted when it arrives and start() does not wait for it.
    adoptChoices(m_services.voices, &StudioState::m_voices, &StudioState::m_voice);
    adoptChoices(m_services.runtimes, &StudioState::m_runtimes, &StudioState::m_runtime);
    if (m_services.agent) {
        m_conversation = std::make_unique<ConversationController>(
            *m_services.agent, seedConversation(m_opening.brief, m_scenes));
    }
    if (m_services.probeProviders)
        m_services.probeProviders();
    save();
}

void StudioState::close()
{
    if (m_closed)
        return;
    m_ticker->stop();
    m_lastElapsed = {};
    // Voice and runtime lists that arrive after this are dropped by adoptChoices, so they cannot
    // alter the project behind the last save.
    m_closed = true;
    save();
}

QString StudioState::stageName() const
{
    // at() needs an index within the list; the constructor and setStage both pass m_stage through
    // clampStage for that.
    return pipelineStages().at(m_stage).key;
}

StudioProject StudioState::project() const
{
    StudioProject project;
    project.id = m_opening.projectId;
    project.name = m_projectName;
    project.scenes = m_scenes;
    project.stage = m_stage;
    // The time is read anew for each snapshot, so two calls without an edit between them can still
    // differ here.
    project.updatedAt = localIsoTimestamp(m_services.clock());
    project.voice = m_voice;
    project.runtime = m_runtime;
    project.renderPath = m_renderPath;
    project.renderSeconds = m_renderSeconds;
    project.renderBytes = m_renderBytes;
    return project;
}

void StudioState::save()
{
    if (!m_services.projects)
        return;
    const std::optional<QString> failure = m_services.projects->save(project());
    // Only the first failure of a run is announced, since every edit saves: fail, fail, success,
    // fail gives two notices, because the success clears m_saveFailing.
    if (failure && !m_saveFailing)
        Q_EMIT notice(u"Could not save your project: "_s + *failure);
    m_saveFailing = failure.has_value();
}

QList<ChatMessage> StudioState::seedConversation(const std::optional<QString>& brief,
                                                 const QList<Scene>& scenes)
{
    // A missing brief and one of blanks alone both end up empty here and get the sample
    // conversation.
    const QString trimmed = brief.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        return {
            {ChatRole::user, u"Make a short, punchy explainer about the world in numbers."_s, {}},
            {ChatRole::agent,
             u"Locked the brief: 23s, social pacing, data-forward. I split it into five beats "
             u"\u2014 "
             "hook, population, megacities, energy mix, and a close. Runtime is Remotion so the "
             "stat and chart cards animate."_s,
             {}},
            {ChatRole::agent, u"Here is the scene plan for your review."_s,
             u"scene_plan \u00B7 5 scenes \u00B7 23s"_s},
        };
    }
    const QString count = QString::number(scenes.size());
    // The end of the last scene serves as the length, rounded to whole seconds with halves going
    // up: 22.5 reads as 23. An empty list gives 0, as last() needs an element.
    const QString seconds =
        QString::number(std::llround(scenes.isEmpty() ? 0.0 : scenes.last().endSeconds));
    return {
        {ChatRole::user, trimmed, {}},
        {ChatRole::agent,
         u"Locked the brief. I split it into "_s + count +
             u" scenes \u2014 select any in the timeline to edit it, then approve to advance."_s,
         u"scene_plan \u00B7 "_s + count + u" scenes \u00B7 "_s + seconds + u"s"_s},
    };
}

// --- selection and playback ---

void StudioState::selectScene(int index)
{
    // An index out of range is ignored before playback is touched, so a stray call does not stop
    // it.
    if (index < 0 || index >= m_scenes.size())
        return;
    stopPlayback();
    m_selected = index;
    m_playhead = scene().startSeconds;
    Q_EMIT changed();
}

void StudioState::scrub(double seconds)
{
    stopPlayback();
    m_playhead = seconds;
    syncSelectionToPlayhead();
    Q_EMIT changed();
}

void StudioState::togglePlay()
{
    if (m_playing) {
        stopPlayback();
    } else {
        // Playing from the end starts over; otherwise the first tick would reach the total again
        // and stop.
        if (m_playhead >= total())
            m_playhead = 0.0;
        // onTick takes the difference from the previous reading, so a new run must begin from
        // zero.
        m_lastElapsed = {};
        m_ticker->start();
        m_playing = true;
    }
    Q_EMIT changed();
}

void StudioState::onTick(std::chrono::microseconds elapsed)
{
    // The ticker reports a running total, not a step: readings of 16000 and then 33000
    // microseconds advance the playhead by 0.017 s.
    const double dt = static_cast<double>((elapsed - m_lastElapsed).count()) / 1'000'000.0;
    m_lastElapsed = elapsed;
    m_playhead += dt;
    // A late tick can overshoot, so the playhead is set to the exact end. stopPlayback also zeroes
    // m_lastElapsed, which is why that field is updated before this point.
    if (m_playhead >= total()) {
        m_playhead = total();
        stopPlayback();
    }
    syncSelectionToPlayhead();
    Q_EMIT changed();
}

void StudioState::stopPlayback()
{
    if (m_ticker->isRunning())
        m_ticker->stop();
    m_lastElapsed = {};
    if (!m_closed)
        m_playing = false;
}

void StudioState::syncSelectionToPlayhead()
{
    // Start is included and end is not, so a shared boundary belongs to the later scene: with
    // scenes 0-4 and 4-10, position 4 selects the second.
    const auto it = std::find_if(m_scenes.cbegin(), m_scenes.cend(), [this](const Scene& s) {
        return s.startSeconds <= m_playhead && m_playhead < s.endSeconds;
    });
    // A position in no scene, such as the exact end of the project, leaves the selection where it
    // was.
    if (it != m_scenes.cend())
        m_selected = static_cast<int>(it - m_scenes.cbegin());
}

// --- edits ---

QList<Scene> StudioState::reflowed(const QList<Scene>& scenes)
{
    QList<Scene> result;
    result.reserve(scenes.size());
    // Lays the scenes end to end from zero in list order, keeping each length. Scenes at 4-10 and
    // 0-4, in that order after a move, become 0-6 and 6-10.
    double t = 0.0;
    for (const Scene& s : scenes) {
        const double d = s.endSeconds - s.startSeconds;
        result.append(s.copyWith({.startSeconds = t, .endSeconds = t + d}));
        t += d;
    }
    return result;
}

void StudioState::pushHistory()
{
    // Stores the list as it was, so this must run before m_scenes is replaced. The redo lists are
    // dropped because they followed from a state the new edit has left.
    m_undo.append(m_scenes);
    m_redo.clear();
}

// `selected` must be a valid index in the new list, not the old one; the callers work it out
// before coming here.
void StudioState::commitEdit(QList<Scene> scenes, int selected, bool moveToSelectedStart)
{
    pushHistory();
    m_scenes = std::move(scenes);
    m_selected = selected;
    if (moveToSelectedStart)
        m_playhead = scene().startSeconds;
    save();
    Q_EMIT changed();
}

void StudioState::updateScene(const Scene& replacement)
{
    QList<Scene> scenes = m_scenes;
    // The times are taken as given and nothing is reflowed, so a change of length belongs in
    // setDuration.
    scenes[m_selected] = replacement;
    commitEdit(std::move(scenes), m_selected, false);
}

void StudioState::setDuration(double seconds)
{
    QList<Scene> scenes = m_scenes;
    // This refers into data still shared with m_scenes, so it stays valid when the non-const
    // operator[] below detaches the copy. Only the end moves here: 4-10 set to 3 s becomes 4-7,
    // and reflowed pulls the next scene to 7.
    const Scene& current = scenes.at(m_selected);
    scenes[m_selected] = current.copyWith({.endSeconds = current.startSeconds + seconds});
    commitEdit(reflowed(scenes), m_selected, true);
}

void StudioState::addScene()
{
    Scene added;
    added.id = u"scene_"_s + QString::number(m_services.clock());
    added.type = u"text_card"_s;
    added.title = u"New scene"_s;
    // These times only give the new scene its length of 4 s; reflowed sets its real position after
    // the selected scene.
    added.startSeconds = 0.0;
    added.endSeconds = 4.0;
    added.accent = palette::cyan;
    added.headline = u"New headline"_s;
    QList<Scene> scenes = m_scenes;
    scenes.insert(m_selected + 1, added);
    commitEdit(reflowed(scenes), m_selected + 1, true);
}

void StudioState::deleteScene()
{
    // The last scene stays, as the selection always needs an element to point at.
    if (m_scenes.size() <= 1)
        return;
    QList<Scene> scenes = m_scenes;
    scenes.removeAt(m_selected);
    // The index is kept, so the following scene becomes selected; deleting index 2 of three scenes
    // falls back to 1.
    const int selected = std::clamp(m_selected, 0, static_cast<int>(scenes.size()) - 1);
    commitEdit(reflowed(scenes), selected, true);
}

void StudioState::moveScene(int delta)
{
    const int target = m_selected + delta;
    if (target < 0 || target >= m_scenes.size())
        return;
    QList<Scene> scenes = m_scenes;
    scenes.move(m_selected, target);
    // Passing the target keeps the moved scene selected at its new place.
    commitEdit(reflowed(scenes), target, true);
}

void StudioState::restore(QList<QList<Scene>>& from, QList<QList<Scene>>& to)
{
    if (from.isEmpty())
        return;
    // The current list goes to the other stack before it is replaced, which makes undo and redo
    // mirror each other. pushHistory is not used, as it would clear the redo lists.
    to.append(m_scenes);
    m_scenes = from.takeLast();
    // The restored list may be shorter than the current one, for example when adding a scene is
    // undone.
    m_selected = std::clamp(m_selected, 0, static_cast<int>(m_scenes.size()) - 1);
    m_playhead = scene().startSeconds;
    save();
    Q_EMIT changed();
}

void StudioState::undoEdit()
{
    restore(m_undo, m_redo);
}

void StudioState::redoEdit()
{
    restore(m_redo, m_undo);
}

// --- project settings outside the history ---

void StudioState::setVoice(const QString& voice)
{
    m_voice = voice;
    Q_EMIT changed();
    save();
}

void StudioState::setRuntime(const QString& runtime)
{
    m_runtime = runtime;
    Q_EMIT changed();
    save();
}

void StudioState::setStage(int stage)
{
    m_stage = clampStage(stage);
    save();
    Q_EMIT changed();
}

void StudioState::setRender(const QString& path, double seconds, qint64 bytes)
{
    // All three values are set before the single save, so a stored project never pairs a new path
    // with the old length or size.
    m_renderPath = path;
    m_renderSeconds = seconds;
    m_renderBytes = bytes;
    save();
    Q_EMIT changed();
}

// --- lists that arrive later ---

QCoro::Task<> StudioState::adoptChoices(ChoiceSource source, QStringList StudioState::*list,
                                        QString StudioState::*current)
{
    if (!source)
        co_return;
    // The state may be destroyed while the source is awaited. The guard has to be tested before
    // any member is read, which the order of the condition below ensures.
    QPointer<StudioState> self(this);
    QStringList choices;
    try {
        choices = co_await source();
    } catch (const std::exception&) {
        co_return; // keep the project's choice and the list as they are
    }
    if (!self || m_closed || choices.isEmpty())
        co_return;
    this->*list = choices;
    // The project's choice survives if it is on offer, else the first entry replaces it: "a"
    // against "b", "c" becomes "b". Nothing is saved here; the next save carries the new value.
    if (!choices.contains(this->*current))
        this->*current = choices.first();
    Q_EMIT changed();
}

} // namespace corvana
