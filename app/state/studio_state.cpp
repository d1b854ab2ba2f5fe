#include "state/studio_state.h"

#include "models/project_naming.h"
#include "services/agent/agent_service.h"
#include "services/agent/conversation_controller.h"
#include "services/media/file_copy.h"
#include "services/store/project_store.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;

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
    , m_renderInputs(m_opening.renderInputs)
{
    // A project opens on its second scene when it has one.
    m_selected = m_scenes.size() >= 2 ? 1 : 0;
    m_playhead = scene().startSeconds;
    m_ticker->setCallback([this](std::chrono::microseconds elapsed) { onTick(elapsed); });
}

StudioState::~StudioState()
{
    close();
}

void StudioState::start()
{
    adoptChoices(m_services.voices, &StudioState::m_voices, &StudioState::m_voice);
    adoptChoices(m_services.runtimes, &StudioState::m_runtimes, &StudioState::m_runtime);
    if (m_services.agent) {
        m_conversation = std::make_unique<ConversationController>(
            *m_services.agent, seedConversation(m_opening.brief, m_scenes));
    }
    probeProviders();
    save();
}

void StudioState::close()
{
    if (m_closed)
        return;
    m_ticker->stop();
    m_lastElapsed = {};
    m_closed = true;
    save();
}

QString StudioState::stageName() const
{
    return pipelineStages().at(m_stage).key;
}

StudioProject StudioState::project() const
{
    StudioProject project;
    project.id = m_opening.projectId;
    project.name = m_projectName;
    project.scenes = m_scenes;
    project.stage = m_stage;
    project.updatedAt = localIsoTimestamp(m_services.clock());
    project.voice = m_voice;
    project.runtime = m_runtime;
    project.renderPath = m_renderPath;
    project.renderSeconds = m_renderSeconds;
    project.renderBytes = m_renderBytes;
    project.renderInputs = m_renderInputs;
    return project;
}

void StudioState::save()
{
    if (!m_services.projects)
        return;
    const std::optional<QString> failure = m_services.projects->save(project());
    if (failure && !m_saveFailing)
        Q_EMIT notice(u"Could not save your project: "_s + *failure);
    m_saveFailing = failure.has_value();
}

QList<ChatMessage> StudioState::seedConversation(const std::optional<QString>& brief,
                                                 const QList<Scene>& scenes)
{
    const QString trimmed = brief.value_or(QString()).trimmed();
    const QString count = QString::number(scenes.size());
    const QString seconds =
        QString::number(std::llround(scenes.isEmpty() ? 0.0 : scenes.last().endSeconds));
    const QString plan = u"scene_plan \u00B7 "_s + count + u" scenes \u00B7 "_s + seconds + u"s"_s;
    // The sample conversation speaks of the sample scenes; any other project without a brief
    // (one reopened from the list) is only shown its plan.
    if (trimmed.isEmpty() && scenes != sampleScenes()) {
        return {{ChatRole::agent,
                 u"Here is the scene plan \u2014 select any scene in the timeline to edit it, "
                 u"then approve to advance."_s,
                 plan}};
    }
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
    return {
        {ChatRole::user, trimmed, {}},
        {ChatRole::agent,
         u"Locked the brief. I split it into "_s + count +
             u" scenes \u2014 select any in the timeline to edit it, then approve to advance."_s,
         plan},
    };
}

// --- selection and playback ---

void StudioState::announce(const Snapshot& before)
{
    if (m_selected != before.selected)
        Q_EMIT selectionChanged();
    if (m_playhead != before.playhead || m_playing != before.playing)
        Q_EMIT playheadChanged();
}

void StudioState::selectScene(int index)
{
    if (index < 0 || index >= m_scenes.size())
        return;
    const Snapshot before = snapshot();
    stopPlayback();
    m_selected = index;
    m_playhead = scene().startSeconds;
    announce(before);
}

void StudioState::scrub(double seconds)
{
    const Snapshot before = snapshot();
    stopPlayback();
    m_playhead = seconds;
    syncSelectionToPlayhead();
    announce(before);
}

void StudioState::togglePlay()
{
    const Snapshot before = snapshot();
    if (m_playing) {
        stopPlayback();
    } else {
        if (m_playhead >= total())
            m_playhead = 0.0;
        m_lastElapsed = {};
        m_ticker->start();
        m_playing = true;
    }
    announce(before);
}

void StudioState::onTick(std::chrono::microseconds elapsed)
{
    const Snapshot before = snapshot();
    const double dt = static_cast<double>((elapsed - m_lastElapsed).count()) / 1'000'000.0;
    m_lastElapsed = elapsed;
    m_playhead += dt;
    if (m_playhead >= total()) {
        m_playhead = total();
        stopPlayback();
    }
    syncSelectionToPlayhead();
    announce(before);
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
    const auto it = std::find_if(m_scenes.cbegin(), m_scenes.cend(), [this](const Scene& s) {
        return s.startSeconds <= m_playhead && m_playhead < s.endSeconds;
    });
    if (it != m_scenes.cend())
        m_selected = static_cast<int>(it - m_scenes.cbegin());
}

// --- edits ---

QList<Scene> StudioState::reflowed(const QList<Scene>& scenes)
{
    QList<Scene> result;
    result.reserve(scenes.size());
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
    m_undo.append(m_scenes);
    m_redo.clear();
}

void StudioState::commitEdit(QList<Scene> scenes, int selected, bool moveToSelectedStart)
{
    const Snapshot before = snapshot();
    pushHistory();
    m_scenes = std::move(scenes);
    m_selected = selected;
    if (moveToSelectedStart)
        m_playhead = scene().startSeconds;
    save();
    Q_EMIT scenesChanged();
    announce(before);
}

void StudioState::updateScene(const Scene& replacement)
{
    // The selected scene first: ids from a model's plan are not guaranteed to be unique.
    qsizetype index = m_scenes.at(m_selected).id == replacement.id ? m_selected : -1;
    if (index < 0) {
        const auto it = std::find_if(m_scenes.cbegin(), m_scenes.cend(),
                                     [&](const Scene& s) { return s.id == replacement.id; });
        if (it == m_scenes.cend())
            return;
        index = it - m_scenes.cbegin();
    }
    if (m_scenes.at(index) == replacement)
        return;
    QList<Scene> scenes = m_scenes;
    scenes[index] = replacement;
    commitEdit(std::move(scenes), m_selected, false);
}

void StudioState::setDuration(double seconds)
{
    QList<Scene> scenes = m_scenes;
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
    if (m_scenes.size() <= 1)
        return;
    QList<Scene> scenes = m_scenes;
    scenes.removeAt(m_selected);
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
    commitEdit(reflowed(scenes), target, true);
}

void StudioState::restore(QList<QList<Scene>>& from, QList<QList<Scene>>& to)
{
    if (from.isEmpty())
        return;
    const int selectedBefore = m_selected;
    to.append(m_scenes);
    m_scenes = from.takeLast();
    m_selected = std::clamp(m_selected, 0, static_cast<int>(m_scenes.size()) - 1);
    const Snapshot before{selectedBefore, m_playhead, m_playing};
    m_playhead = scene().startSeconds;
    save();
    Q_EMIT scenesChanged();
    announce(before);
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

void StudioState::renameProject(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == m_projectName)
        return;
    m_projectName = trimmed;
    Q_EMIT projectChanged();
    save();
}

void StudioState::setVoice(const QString& voice)
{
    m_voice = voice;
    Q_EMIT projectChanged();
    save();
}

void StudioState::setRuntime(const QString& runtime)
{
    m_runtime = runtime;
    Q_EMIT projectChanged();
    save();
}

void StudioState::setStage(int stage)
{
    m_stage = clampStage(stage);
    save();
    Q_EMIT stageChanged();
}

void StudioState::setRender(const QString& path, double seconds, qint64 bytes)
{
    m_renderPath = path;
    m_renderSeconds = seconds;
    m_renderBytes = bytes;
    m_renderInputs.reset();
    save();
    Q_EMIT projectChanged();
}

QString StudioState::renderFingerprint() const
{
    return renderInputsFingerprint(renderPayload(), m_runtime, m_voice);
}

bool StudioState::renderOutdated() const
{
    return m_renderPath && !m_renderPath->isEmpty() && m_renderInputs &&
           *m_renderInputs != renderFingerprint();
}

// --- lists that arrive later ---

QCoro::Task<> StudioState::adoptChoices(ChoiceSource source, QStringList StudioState::*list,
                                        QString StudioState::*current)
{
    if (!source)
        co_return;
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
    if (!choices.contains(this->*current))
        this->*current = choices.first();
    Q_EMIT projectChanged();
}

// --- production ---

QString StudioState::approveLabel() const
{
    if (atPublish())
        return u"Export video"_s;
    if (atCompose())
        return u"Render"_s;
    return u"Approve & continue"_s;
}

Json StudioState::renderPayload() const
{
    return corvana::renderPayload(m_scenes);
}

QString StudioState::narrationText(const Scene& scene)
{
    QStringList parts;
    if (!scene.headline.isEmpty())
        parts.append(scene.headline);
    if (!scene.subtitle.isEmpty())
        parts.append(scene.subtitle);
    return parts.isEmpty() ? scene.title : parts.join(u". "_s);
}

void StudioState::addAgentLine(const QString& text, const std::optional<QString>& artifact)
{
    if (m_conversation)
        m_conversation->addAgentLine(text, artifact);
}

QCoro::Task<> StudioState::probeProviders()
{
    if (m_services.probeProviders)
        co_await m_services.probeProviders();
}

void StudioState::approveStage()
{
    const QString key = stageName();
    if (key == u"publish") {
        exportFinal();
        return;
    }
    if (key == u"compose") {
        Q_EMIT renderRequested();
        return;
    }
    setStage(m_stage + 1);
    const QString next = stageName();
    Q_EMIT notice(key + u" approved \u2192 entering "_s + next + u"\u2026"_s);
    addAgentLine(key + u" approved. Working on "_s + next + u"\u2026"_s, std::nullopt);
    summarizeStage(next);
}

QCoro::Task<> StudioState::summarizeStage(QString stageKey)
{
    QPointer<StudioState> self(this);
    std::optional<QString> summary;
    if (m_services.agent) {
        try {
            summary = (co_await m_services.agent->summarizeStage(stageKey)).trimmed();
        } catch (const std::exception&) {
            summary.reset();
        }
    }
    if (!self || m_closed)
        co_return;
    addAgentLine(summary ? *summary : u"Drafted the "_s + stageKey + u" stage."_s,
                 stageKey + u" \u00B7 ready for review"_s);
}

namespace {

// Shortest decimal form that reads back as the same number, always with a fractional part.
QString decimalSeconds(double seconds)
{
    QString text = formatChartValue(seconds);
    if (std::isfinite(seconds) && !text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

} // namespace

QCoro::Task<> StudioState::generateNarration()
{
    if (m_narrating)
        co_return;
    QPointer<StudioState> self(this);
    m_narrating = true;
    Q_EMIT workChanged();
    bool failed = false;
    try {
        if (!m_services.synthesize)
            throw TtsException(u"No speech synthesizer"_s);
        const TtsClip clip = co_await m_services.synthesize(narrationText(scene()), m_voice);
        if (!self || m_closed)
            co_return;
        if (m_services.playClip)
            m_services.playClip(clip.path);
        const qint64 kilobytes = std::llround(static_cast<double>(clip.bytes) / 1024.0);
        Q_EMIT notice(u"Narration ready \u00B7 "_s + clip.voice + u" \u00B7 "_s +
                      decimalSeconds(clip.seconds) + u"s ("_s + QString::number(kilobytes) +
                      u" KB)"_s);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self || m_closed)
        co_return;
    if (failed) {
        Q_EMIT notice(u"Voice provider offline \u2014 starting it\u2026"_s);
        co_await probeProviders();
        if (!self || m_closed)
            co_return;
    }
    m_narrating = false;
    Q_EMIT workChanged();
}

QCoro::Task<> StudioState::revise(QString instruction)
{
    if (instruction.trimmed().isEmpty() || m_revising)
        co_return;
    QPointer<StudioState> self(this);
    m_revising = true;
    Q_EMIT workChanged();
    const Scene asked = scene();
    std::optional<Scene> revised;
    // The model answering with nothing usable is no reason to doubt that the agent runs.
    QString failure = u"Could not revise \u2014 is the agent (Ollama) running?"_s;
    const QString unusable = u"The agent's answer had no usable scene"_s;
    try {
        if (!m_services.agent)
            throw OllamaException(u"No agent"_s);
        revised = co_await m_services.agent->reviseScene(asked, instruction);
    } catch (const UnusableAnswerException&) {
        failure = unusable;
    } catch (const Json::exception&) {
        failure = unusable; // a field of the wrong kind
    } catch (const std::exception&) {
    }
    if (!self || m_closed)
        co_return;
    if (!revised) {
        Q_EMIT notice(failure);
    } else {
        // The answer belongs to the scene it was asked for, wherever that scene is now. Only
        // the texts come from the answer: timing may have changed meanwhile.
        const auto it = std::find_if(m_scenes.cbegin(), m_scenes.cend(),
                                     [&](const Scene& s) { return s.id == asked.id; });
        if (it == m_scenes.cend()) {
            Q_EMIT notice(u"The scene \u201C"_s + asked.title +
                          u"\u201D was deleted, so its revision was dropped."_s);
        } else if (revised->headline == asked.headline && revised->subtitle == asked.subtitle) {
            Q_EMIT notice(unusable); // an answer that gave neither text revised nothing
        } else {
            updateScene(
                it->copyWith({.headline = revised->headline, .subtitle = revised->subtitle}));
            addAgentLine(u"Revised \""_s + asked.title + u"\": "_s + revised->headline,
                         std::nullopt);
        }
    }
    m_revising = false;
    Q_EMIT workChanged();
}

void StudioState::recordRender(const RenderResult& result, std::optional<QString> inputs)
{
    m_renderPath = result.path;
    m_renderSeconds = result.seconds;
    m_renderBytes = result.bytes;
    m_renderInputs = std::move(inputs);
    const bool advance = atCompose();
    if (advance)
        m_stage = clampStage(m_stage + 1);
    save();
    Q_EMIT projectChanged();
    if (advance)
        Q_EMIT stageChanged();
}

QCoro::Task<> StudioState::exportFinal(bool earlierRender)
{
    if (!m_renderPath || m_renderPath->isEmpty()) {
        Q_EMIT notice(u"Render the video first (compose stage)."_s);
        co_return;
    }
    if (renderOutdated() && !earlierRender) {
        Q_EMIT outdatedExportAsked();
        co_return;
    }
    QPointer<StudioState> self(this);
    const QString fileName = safeFileName(m_projectName) + u".mp4"_s;
    const QString source = *m_renderPath;
    // The save dialog runs its own event loop; the studio may be gone when it returns.
    const std::optional<QString> target =
        m_services.chooseSavePath ? m_services.chooseSavePath(fileName) : std::nullopt;
    if (!self || m_closed || !target)
        co_return;
    bool failed = false;
    try {
        if (m_services.copyFile)
            co_await m_services.copyFile(source, *target);
        else
            co_await copyFileReplacing(source, *target);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self || m_closed)
        co_return;
    if (failed) {
        Q_EMIT notice(u"Could not export the file."_s);
        co_return;
    }
    Q_EMIT notice(u"Published \u2014 exported to "_s + *target);
    // The name the user gave in the save dialog, not the one suggested.
    addAgentLine(u"Published the final video."_s,
                 u"publish \u00B7 "_s + QFileInfo(*target).fileName());
}

// --- side panel ---

void StudioState::selectRail(int index)
{
    if (index == m_railIndex) {
        m_panelOpen = !m_panelOpen;
    } else {
        m_railIndex = index;
        m_panelOpen = true;
    }
    Q_EMIT panelChanged();
}

void StudioState::collapsePanel()
{
    if (!m_panelOpen)
        return;
    m_panelOpen = false;
    Q_EMIT panelChanged();
}

} // namespace corvana
