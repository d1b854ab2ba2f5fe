/*
 * Runs one open project: it joins the scene document, playback, production values and project
 * writer, and reports changes by signals. Scene edits pass through edit(), which tells by the
 * document's revision whether to save and signal; setters outside the undo history save at once.
 * project() gathers everything the writer stores. A coroutine that goes on after a wait holds a
 * QPointer to the studio and tests it and m_closed before touching members. start() follows
 * construction, and close(), which the destructor also calls, stores what is still waiting.
 */
#include "state/studio_state.h"

#include "models/project_naming.h"
#include "services/agent/agent_service.h"
#include "services/agent/conversation_controller.h"
#include "services/media/captions.h"
#include "services/media/file_copy.h"
#include "services/store/project_store.h"
#include "services/store/project_writer.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// A project opens on its second scene when it has one.
int openingSelection(const QList<Scene>& scenes)
{
    return scenes.size() >= 2 ? 1 : 0;
}

} // namespace

// A project that comes without scenes gets the sample ones, since SceneDocument needs at least
// one. Loading lists, seeding the chat and the first save wait for start().
StudioState::StudioState(StudioOpening opening, StudioServices services,
                         std::unique_ptr<FrameTicker> ticker, QObject* parent)
    : QObject(parent)
    , m_opening(std::move(opening))
    , m_services(std::move(services))
    , m_document(m_opening.scenes.isEmpty() ? sampleScenes() : m_opening.scenes,
                 openingSelection(m_opening.scenes.isEmpty() ? sampleScenes() : m_opening.scenes),
                 m_services.clock)
    , m_playback(m_document, std::move(ticker))
    , m_production(m_opening.stage, m_opening.voice, m_opening.runtime,
                   {m_opening.renderPath, m_opening.renderSeconds, m_opening.renderBytes,
                    m_opening.renderInputs, m_opening.renderQuality, m_opening.renderFormat})
    , m_projectName(m_opening.projectName)
    , m_format(m_opening.format)
    , m_captions(m_opening.captions)
    , m_music(m_opening.music)
{
    m_playback.onFrame([this](std::chrono::microseconds elapsed) {
        const Snapshot before = snapshot();
        m_playback.advance(elapsed);
        announce(before);
    });
    // An edit restarts this timer, so a run of keystrokes is saved once, when saveDelay has passed
    // without another.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &StudioState::saveNow);
    // Without a project store there is no writer, and saveNow() and flush() then write nothing.
    if (m_services.projects) {
        m_writer = std::make_unique<ProjectWriter>(*m_services.projects);
        connect(
            m_writer.get(), &ProjectWriter::written, this,
            [this](const QString&, const std::optional<QString>& failure) { onWritten(failure); });
    }
}

StudioState::~StudioState()
{
    close();
}

void StudioState::start()
{
    // These calls may return before their lists have arrived; until then the project keeps the
    // voice and runtime it was opened with.
    adoptChoices(m_services.voices, &Production::offerVoices);
    adoptChoices(m_services.runtimes, &Production::offerRuntimes);
    if (m_services.agent) {
        // A stored conversation is taken up again; otherwise one is made from the brief and the
        // scenes.
        m_conversation = std::make_unique<ConversationController>(
            *m_services.agent, m_opening.conversation
                                   ? *m_opening.conversation
                                   : seedConversation(m_opening.brief, scenes()));
    }
    probeProviders();
    saveNow();
}

void StudioState::close()
{
    if (m_closed)
        return;
    m_playback.close();
    // Set before the last flush: from here on waiting coroutines drop their answers, and edit()
    // saves at once instead of starting the timer.
    m_closed = true;
    flush();
}

StudioProject StudioState::project() const
{
    StudioProject project;
    project.id = m_opening.projectId;
    project.name = m_projectName;
    project.scenes = scenes();
    project.stage = stage();
    // The time of this call, so a save without changes also gets a new timestamp.
    project.updatedAt = localIsoTimestamp(m_services.clock());
    project.voice = voice();
    project.runtime = runtime();
    project.format = m_format;
    const RenderRecord& render = m_production.render();
    project.renderPath = render.path;
    project.renderSeconds = render.seconds;
    project.renderBytes = render.bytes;
    project.renderInputs = render.inputs;
    // Written for drafts alone; for a standard render the field keeps its default.
    if (render.isDraft())
        project.renderQuality = qualityName(render.quality);
    project.renderFormat = render.format;
    project.captions = m_captions;
    project.music = m_music;
    return project;
}

void StudioState::saveNow()
{
    // project() holds the latest edits too, so a delayed save still waiting would write the same
    // again.
    m_saveTimer.stop();
    if (m_writer)
        m_writer->write(project());
}

void StudioState::save()
{
    saveNow();
    flush();
}

void StudioState::flush()
{
    // A delayed edit goes to the writer first, so the writer's flush covers it.
    if (m_saveTimer.isActive())
        saveNow();
    if (m_writer)
        m_writer->flush();
}

void StudioState::onWritten(const std::optional<QString>& failure)
{
    // Speaks up at the first failure in a row: fail, fail, success, fail gives two notices.
    if (failure && !m_saveFailing)
        Q_EMIT notice(u"Could not save your project: "_s + *failure);
    m_saveFailing = failure.has_value();
}

QList<ChatMessage> StudioState::seedConversation(const std::optional<QString>& brief,
                                                 const QList<Scene>& scenes)
{
    const QString trimmed = brief.value_or(QString()).trimmed();
    const QString count = QString::number(scenes.size());
    // Rounded to whole seconds: an end at 22.6 gives "23"; no scenes give "0".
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
    // The playhead is compared exactly, so the smallest move counts, while choosing the selected
    // scene with the playhead resting at its start signals nothing.
    if (selected() != before.selected)
        Q_EMIT selectionChanged();
    if (playhead() != before.playhead || playing() != before.playing)
        Q_EMIT playheadChanged();
}

void StudioState::selectScene(int index)
{
    // Checked before playback stops, so an index outside the list leaves it running.
    if (index < 0 || index >= scenes().size())
        return;
    const Snapshot before = snapshot();
    m_playback.stop();
    m_document.select(index);
    // scene() must be read after select(), or the playhead would go to the start of the old scene.
    m_playback.moveTo(scene().startSeconds);
    announce(before);
}

void StudioState::scrub(double seconds)
{
    const Snapshot before = snapshot();
    m_playback.scrub(seconds);
    announce(before);
}

void StudioState::togglePlay()
{
    const Snapshot before = snapshot();
    m_playback.toggle();
    announce(before);
}

// --- edits ---

void StudioState::edit(const std::function<void()>& change, bool toSelectedStart)
{
    const Snapshot before = snapshot();
    // The document drops edits without effect silently; an unchanged revision shows it. Undo with
    // an empty history, for one, neither saves nor signals.
    const quint64 revision = m_document.revision();
    change();
    if (m_document.revision() == revision)
        return;
    // Read after the change, because adding, deleting, moving and undoing can select another scene
    // or shift its start.
    if (toSelectedStart)
        m_playback.moveTo(scene().startSeconds);
    if (m_closed)
        saveNow(); // nothing would flush a later save
    else
        m_saveTimer.start();
    Q_EMIT scenesChanged();
    announce(before);
}

void StudioState::updateScene(const Scene& replacement)
{
    edit([&] { m_document.updateScene(replacement); }, false);
}

void StudioState::setDuration(double seconds)
{
    edit([&] { m_document.setDuration(seconds); }, true);
}

void StudioState::addScene()
{
    edit([&] { m_document.addScene(u"scene_"_s + QString::number(m_services.clock())); }, true);
}

void StudioState::deleteScene()
{
    edit([&] { m_document.deleteScene(); }, true);
}

void StudioState::moveScene(int delta)
{
    edit([&] { m_document.moveScene(delta); }, true);
}

void StudioState::setBackground(int index, const std::optional<SceneBackground>& background)
{
    if (index < 0 || index >= scenes().size())
        return;
    // The scene shows what it was given, even when it already had it.
    selectScene(index);
    // No move is asked for here, as selectScene() has put the playhead at the scene's start.
    edit([&] { m_document.setBackground(index, background); }, false);
}

void StudioState::undoEdit()
{
    edit([&] { m_document.undo(); }, true);
}

void StudioState::redoEdit()
{
    edit([&] { m_document.redo(); }, true);
}

// --- project settings outside the history ---

void StudioState::renameProject(const QString& name)
{
    const QString trimmed = name.trimmed();
    // A blank name keeps the old one, and " Atlas " for a project called "Atlas" is no change.
    if (trimmed.isEmpty() || trimmed == m_projectName)
        return;
    m_projectName = trimmed;
    Q_EMIT projectChanged();
    saveNow();
}

void StudioState::setVoice(const QString& voice)
{
    // Choosing the same voice again still signals and saves; setFormat(), setCaptions() and
    // setMusic() return early instead.
    m_production.setVoice(voice);
    Q_EMIT projectChanged();
    saveNow();
}

void StudioState::setRuntime(const QString& runtime)
{
    m_production.setRuntime(runtime);
    Q_EMIT projectChanged();
    saveNow();
}

void StudioState::setFormat(const VideoFormat& format)
{
    if (format == m_format)
        return;
    m_format = format;
    Q_EMIT projectChanged();
    saveNow();
}

void StudioState::setCaptions(bool captions)
{
    if (m_captions == captions)
        return;
    m_captions = captions;
    Q_EMIT projectChanged();
    saveNow();
}

void StudioState::setMusic(const std::optional<MusicBed>& music)
{
    if (music == m_music)
        return;
    m_music = music;
    Q_EMIT projectChanged();
    saveNow();
}

QString StudioState::captionAtPlayhead() const
{
    if (!captions())
        return QString();
    const double at = playhead();
    for (const Scene& scene : scenes()) {
        // The end is exclusive: with scenes at 3-8 and 8-12, a playhead at 8 belongs to the
        // second. At the end of the last scene no caption shows.
        if (at < scene.startSeconds || at >= scene.endSeconds)
            continue;
        // Each sentence as long as its words take to say, one after the other from the start.
        double start = scene.startSeconds;
        // The free function, not the member of the same name, which would caption a silent scene
        // with its title.
        for (const QString& sentence : captions::sentences(corvana::narrationText(scene))) {
            // At least 0.6 s a sentence: in a scene from 3.0, spoken lengths of 0.4 and 2.0 s give
            // 3.0-3.6 and 3.6-5.6.
            const double end = start + std::max(0.6, spokenSeconds(sentence));
            const QList<captions::Cue> cues = captions::sentenceCues(sentence, start, end);
            if (const captions::Cue* cue = captions::cueAt(cues, at))
                return cue->text;
            start = end;
        }
        return QString();
    }
    return QString();
}

void StudioState::setStage(int stage)
{
    m_production.setStage(stage);
    saveNow();
    Q_EMIT stageChanged();
}

void StudioState::setRender(const QString& path, double seconds, qint64 bytes)
{
    m_production.setRender(path, seconds, bytes);
    saveNow();
    Q_EMIT projectChanged();
}

QString StudioState::renderFingerprint() const
{
    // Quality is left out, so choosing another one does not make the fingerprint differ.
    return renderInputsFingerprint(corvana::renderPayload(scenes()), runtime(), voice(), m_format,
                                   captions(), m_music);
}

// --- lists that arrive later ---

QCoro::Task<> StudioState::adoptChoices(ChoiceSource source,
                                        bool (Production::*offer)(const QStringList&))
{
    if (!source)
        co_return;
    QPointer<StudioState> self(this);
    QStringList choices;
    try {
        // `source` is a by-value parameter and so lives in the coroutine frame for as long as its
        // task runs.
        choices = co_await source();
    } catch (const std::exception&) {
        co_return; // keep the project's choice and the list as they are
    }
    // self is tested first, as the other two tests read members. An empty list makes `offer`
    // return false, and nothing is announced.
    if (!self || m_closed || !(m_production.*offer)(choices))
        co_return;
    Q_EMIT projectChanged();
}

// --- production ---

RenderJob StudioState::renderJob() const
{
    // Apart from quality, these are the inputs renderFingerprint() hashes; a field added here that
    // changes the video belongs there too.
    RenderJob job = RenderJob::fromScenes(scenes(), runtimeFromName(runtime()), voice());
    job.format = m_format;
    job.captions = captions();
    job.captionTiming = captions();
    job.music = m_music;
    job.quality = renderQuality();
    return job;
}

QString StudioState::narrationText(const Scene& scene)
{
    // A scene that says nothing previews its title, so the button is never silent; the video
    // keeps such a scene silent.
    const QString text = corvana::narrationText(scene);
    return text.isEmpty() ? scene.title : text;
}

void StudioState::addAgentLine(const QString& text, const std::optional<QString>& artifact)
{
    // There is no conversation before start() or without an agent; the line is then dropped.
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
    // Read before setStage(), which changes what stageName() returns.
    const QString key = stageName();
    if (key == u"publish") {
        exportFinal();
        return;
    }
    // The stage stays at compose for now; recordRender() moves it on when a render has finished.
    if (key == u"compose") {
        Q_EMIT renderRequested();
        return;
    }
    setStage(stage() + 1);
    const QString next = stageName();
    Q_EMIT notice(key + u" approved \u2192 entering "_s + next + u"\u2026"_s);
    addAgentLine(key + u" approved. Working on "_s + next + u"\u2026"_s, std::nullopt);
    // Not awaited: the approval line stands in the chat at once, and the summary follows when the
    // agent answers.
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
    // A failed request shows no error; a plain line takes the place of the summary.
    addAgentLine(summary ? *summary : u"Drafted the "_s + stageKey + u" stage."_s,
                 stageKey + u" \u00B7 ready for review"_s);
}

namespace {

// Shortest decimal form that reads back as the same number, always with a fractional part.
QString decimalSeconds(double seconds)
{
    // A text of "4" becomes "4.0"; "2.35", a text with an exponent and a non-finite number stay as
    // they are.
    QString text = formatChartValue(seconds);
    if (std::isfinite(seconds) && !text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

} // namespace

QCoro::Task<> StudioState::generateNarration()
{
    // One narration at a time: a second call returns while the first runs or its failure is being
    // probed.
    if (narrating())
        co_return;
    QPointer<StudioState> self(this);
    m_production.setNarrating(true);
    Q_EMIT workChanged();
    bool failed = false;
    try {
        // Thrown so that a missing synthesizer takes the same path as a failing one.
        if (!m_services.synthesize)
            throw TtsException(u"No speech synthesizer"_s);
        const TtsClip clip = co_await m_services.synthesize(narrationText(scene()), voice());
        if (!self || m_closed)
            co_return;
        if (m_services.playClip)
            m_services.playClip(clip.path);
        // Rounded to the nearest KB, halves up: 1536 bytes are 1.5 and give 2.
        const qint64 kilobytes = std::llround(static_cast<double>(clip.bytes) / 1024.0);
        Q_EMIT notice(u"Narration ready \u00B7 "_s + clip.voice + u" \u00B7 "_s +
                      decimalSeconds(clip.seconds) + u"s ("_s + QString::number(kilobytes) +
                      u" KB)"_s);
    } catch (const std::exception&) {
        // C++ allows no co_await in a catch handler, so the probe waits until after it.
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
    m_production.setNarrating(false);
    Q_EMIT workChanged();
}

QCoro::Task<> StudioState::revise(QString instruction)
{
    if (instruction.trimmed().isEmpty() || revising())
        co_return;
    QPointer<StudioState> self(this);
    m_production.setRevising(true);
    Q_EMIT workChanged();
    // A copy, because the scene can be edited or deleted while the agent works.
    const Scene asked = scene();
    std::optional<Scene> revised;
    // The model answering with nothing usable is no reason to doubt that the agent runs.
    QString failure = u"Could not revise \u2014 is the agent (Ollama) running?"_s;
    const QString unusable = u"The agent's answer had no usable scene"_s;
    // Any exception but the two named ones keeps the message preset above, and `revised` stays
    // empty either way.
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
        const QList<Scene>& now = scenes();
        const auto it = std::find_if(now.cbegin(), now.cend(),
                                     [&](const Scene& s) { return s.id == asked.id; });
        if (it == now.cend()) {
            Q_EMIT notice(u"The scene \u201C"_s + asked.title +
                          u"\u201D was deleted, so its revision was dropped."_s);
        } else if (revised->headline == asked.headline && revised->subtitle == asked.subtitle &&
                   revised->narration == asked.narration) {
            Q_EMIT notice(unusable); // an answer that gave neither text revised nothing
        } else {
            // A step of its own, never merged with typing around it.
            m_document.endTyping();
            Scene::Changes changes{.headline = revised->headline, .subtitle = revised->subtitle};
            // An answer without narration keeps the scene's present one.
            if (revised->narration)
                changes.narration = *revised->narration;
            updateScene(it->copyWith(changes));
            m_document.endTyping();
            addAgentLine(u"Revised \""_s + asked.title + u"\": "_s + revised->headline,
                         std::nullopt);
        }
    }
    // Reached on failure and deletion too, or no further revision could start.
    m_production.setRevising(false);
    Q_EMIT workChanged();
}

void StudioState::recordRender(const RenderResult& result, std::optional<QString> inputs)
{
    // Production may move to "publish" here, so the save below stores the render and the new stage
    // together.
    const bool advance = m_production.recordRender(result, std::move(inputs));
    saveNow();
    Q_EMIT projectChanged();
    if (advance)
        Q_EMIT stageChanged();
}

QCoro::Task<> StudioState::exportFinal(bool earlierRender)
{
    const std::optional<QString>& renderPath = m_production.render().path;
    if (!renderPath || renderPath->isEmpty()) {
        Q_EMIT notice(u"Render the video first (compose stage)."_s);
        co_return;
    }
    // The export ends here and asks; a call with `earlierRender` set goes past this test.
    if (renderOutdated() && !earlierRender) {
        Q_EMIT outdatedExportAsked();
        co_return;
    }
    QPointer<StudioState> self(this);
    // "Black holes (vertical).mp4", "Black holes (draft).mp4"; a standard widescreen 1080p video
    // keeps the project's bare name. An earlier render is named for the format it was made in.
    const RenderRecord& render = m_production.render();
    const QString fileName = safeFileName(m_projectName) +
                             render.format.value_or(m_format).fileNameSuffix(render.isDraft()) +
                             u".mp4"_s;
    // A copy: renderPath refers into m_production, and a render recorded while the dialog is open
    // would change it.
    const QString source = *renderPath;
    // The save dialog runs its own event loop; the studio may be gone when it returns.
    const std::optional<QString> target =
        m_services.chooseSavePath ? m_services.chooseSavePath(fileName) : std::nullopt;
    // A cancelled dialog gives no target and ends the export without a notice.
    if (!self || m_closed || !target)
        co_return;
    bool failed = false;
    try {
        if (m_services.copyFile)
            co_await m_services.copyFile(source, *target);
        else
            co_await copyFileReplacing(source, *target);
        // The caption files made with the render go beside the export, named after it.
        const QStringList from = captions::sidecarPaths(source);
        const QStringList to = captions::sidecarPaths(*target);
        // Tested on each pass because the copies above and in the loop are waits, and m_services
        // belongs to the studio.
        for (int i = 0; i < 2 && self && !m_closed; ++i) {
            // A render may have no caption files, which is no failure.
            if (!QFileInfo(from[i]).isFile())
                continue;
            if (m_services.copyFile)
                co_await m_services.copyFile(from[i], to[i]);
            else
                co_await copyFileReplacing(from[i], to[i]);
        }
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
    // Choosing the current entry again folds the panel away or back out; another entry opens it in
    // any case.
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
    // An already closed panel sends no signal.
    if (!m_panelOpen)
        return;
    m_panelOpen = false;
    Q_EMIT panelChanged();
}

} // namespace corvana
