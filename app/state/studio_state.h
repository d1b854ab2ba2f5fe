#pragma once

#include "models/chat_message.h"
#include "models/studio_models.h"
#include "services/clock.h"
#include "services/media/render_client.h"
#include "services/media/tts_client.h"
#include "state/frame_ticker.h"
#include "state/playback.h"
#include "state/production.h"
#include "state/scene_document.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvana {

class AgentService;
class ConversationController;
class ProjectStore;
class ProjectWriter;

// What the studio opens with: one project's values, fixed for the life of the screen.
struct StudioOpening {
    QString projectId;
    QString projectName;
    int stage = newProjectStage;
    QString voice = defaultVoice();
    QString runtime = newProjectRuntime();
    VideoFormat format;
    std::optional<QString> brief;
    QList<Scene> scenes; // never empty
    // A reopened project keeps its last render.
    std::optional<QString> renderPath;
    std::optional<double> renderSeconds;
    std::optional<qint64> renderBytes;
    std::optional<QString> renderInputs;
    RenderQuality renderQuality = RenderQuality::standard;
    std::optional<VideoFormat> renderFormat;
    // Captions burned in and written beside the export; absent (a project of an earlier
    // version) they are off.
    std::optional<bool> captions;
    // The music under the narration; none (and so every project of earlier versions) is a
    // video with the narration alone.
    std::optional<MusicBed> music;
    // The chat the studio opens with, when not the one seedConversation gives (a project from
    // a script, a brief the agent could not plan).
    std::optional<QList<ChatMessage>> conversation;
};

// The services the studio reaches. Optional ones may be empty; the studio then keeps what it has
// (and an action that needs a missing one fails as that service would).
struct StudioServices {
    ProjectStore* projects = nullptr;
    AgentService* agent = nullptr;                      // chat, stage summaries, revisions
    std::function<QCoro::Task<QStringList>()> voices;   // installed voices
    std::function<QCoro::Task<QStringList>()> runtimes; // render runtimes on offer
    std::function<QCoro::Task<>()> probeProviders;      // refresh agent and media status
    std::function<QCoro::Task<TtsClip>(QString text, QString voice)> synthesize;
    std::function<void(const QString& path)> playClip;
    // The save-file dialog: a path, or nothing when the user cancelled.
    std::function<std::optional<QString>(const QString& suggestedName)> chooseSavePath;
    // Copies a file without destroying one (copyFileReplacing when empty).
    std::function<QCoro::Task<>(QString from, QString to)> copyFile;
    Clock clock = systemClock();
};

// The studio's working state for one project: the scene document (scenes, selection, edits
// with undo and redo), the playback over it, the production actions (approve, narrate, revise,
// record a render, export), the side panel's rail, and saving. Widget-free: the screen and its
// panels render it and call its operations.
//
// Scene edits are saved once they pause (saveDelay after the last one); other changes of the
// project are handed to the store at once. Writes run off the UI thread where the store allows;
// flush() and close() wait for them.
//
// Changes are announced by what changed, so that a playback frame repaints only what moved:
// playheadChanged (position or playing), selectionChanged, scenesChanged (the list or its
// history), stageChanged, projectChanged (name, voice, runtime, their lists, the last render),
// workChanged (narrating, revising), panelChanged (rail item, panel open). notice() asks for a
// transient notice.
class StudioState final : public QObject {
    Q_OBJECT

public:
    StudioState(StudioOpening opening, StudioServices services,
                std::unique_ptr<FrameTicker> ticker = std::make_unique<TimerFrameTicker>(),
                QObject* parent = nullptr);
    ~StudioState() override;
    Q_DISABLE_COPY_MOVE(StudioState)

    static constexpr std::chrono::milliseconds saveDelay{300};

    // Asks for the voice and runtime lists, opens the agent chat, starts a provider probe and
    // saves the project at once. Separate from construction so listeners can connect first.
    void start();
    // Stops playback and writes what is not saved yet; answers that arrive later are dropped.
    void close();
    [[nodiscard]] bool isClosed() const { return m_closed; }

    // Reading.
    [[nodiscard]] const SceneDocument& document() const { return m_document; }
    [[nodiscard]] const QList<Scene>& scenes() const { return m_document.scenes(); }
    [[nodiscard]] int selected() const { return m_document.selected(); }
    [[nodiscard]] const Scene& scene() const { return m_document.scene(); }
    [[nodiscard]] double playhead() const { return m_playback.playhead(); }
    [[nodiscard]] bool playing() const { return m_playback.playing(); }
    [[nodiscard]] double total() const { return m_document.total(); }
    [[nodiscard]] const Production& production() const { return m_production; }
    [[nodiscard]] int stage() const { return m_production.stage(); }
    [[nodiscard]] QString stageName() const { return m_production.stageName(); }
    [[nodiscard]] bool atCompose() const { return m_production.atCompose(); }
    [[nodiscard]] bool atPublish() const { return m_production.atPublish(); }
    // "Export video", "Render" or "Approve & continue".
    [[nodiscard]] QString approveLabel() const { return m_production.approveLabel(); }
    [[nodiscard]] const QString& projectId() const { return m_opening.projectId; }
    [[nodiscard]] const QString& projectName() const { return m_projectName; }
    [[nodiscard]] const std::optional<QString>& brief() const { return m_opening.brief; }
    [[nodiscard]] const QString& voice() const { return m_production.voice(); }
    [[nodiscard]] const QStringList& voices() const { return m_production.voices(); }
    [[nodiscard]] const QString& runtime() const { return m_production.runtime(); }
    [[nodiscard]] bool captions() const { return m_captions.value_or(false); }
    [[nodiscard]] const std::optional<MusicBed>& music() const { return m_music; }
    // The caption the video shows at the playhead, timed by the words' spoken length; empty
    // when captions are off or nothing is said there.
    [[nodiscard]] QString captionAtPlayhead() const;
    [[nodiscard]] const QStringList& runtimes() const { return m_production.runtimes(); }
    [[nodiscard]] const VideoFormat& format() const { return m_format; }
    [[nodiscard]] bool canUndo() const { return m_document.canUndo(); }
    [[nodiscard]] bool canRedo() const { return m_document.canRedo(); }
    // Whether a scene edit waits for its save.
    [[nodiscard]] bool savePending() const { return m_saveTimer.isActive(); }
    [[nodiscard]] const std::optional<QString>& renderPath() const
    {
        return m_production.render().path;
    }
    [[nodiscard]] const std::optional<double>& renderSeconds() const
    {
        return m_production.render().seconds;
    }
    [[nodiscard]] const std::optional<qint64>& renderBytes() const
    {
        return m_production.render().bytes;
    }
    // The last render is a draft (a quick look at 720p), not the video to publish.
    [[nodiscard]] bool renderDraft() const { return m_production.render().isDraft(); }
    // The quality the next render is made at: the one last chosen in the render dialog while
    // this project is open, standard at first.
    [[nodiscard]] RenderQuality renderQuality() const { return m_production.renderQuality(); }
    // The fingerprint of what a render now would be made from: the scenes (their backgrounds
    // too), voice, runtime, format, captions and the music bed.
    [[nodiscard]] QString renderFingerprint() const;
    // The project changed since its last render was made, so the render no longer shows it. A
    // render recorded without its inputs (an earlier version's) counts as current.
    [[nodiscard]] bool renderOutdated() const
    {
        return m_production.renderOutdated([this] { return renderFingerprint(); });
    }
    [[nodiscard]] bool narrating() const { return m_production.narrating(); }
    [[nodiscard]] bool revising() const { return m_production.revising(); }
    [[nodiscard]] int railIndex() const { return m_railIndex; }
    [[nodiscard]] bool panelOpen() const { return m_panelOpen; }
    // The agent chat of this studio; null until start() and without an agent service.
    [[nodiscard]] ConversationController* conversation() const { return m_conversation.get(); }
    // The project as the next save would store it.
    [[nodiscard]] StudioProject project() const;
    // What a render now is made from: the scenes in timeline order, the runtime, the voice, the
    // format and the quality.
    [[nodiscard]] RenderJob renderJob() const;

    // Selection and playback.
    void selectScene(int index);
    void scrub(double seconds);
    void togglePlay();

    // Scene edits: each records history (typing merged, see SceneDocument), changes the list
    // and saves soon. updateScene replaces the scene with the same id as `replacement`, wherever it
    // now is, so an edit never lands in another scene; an edit for a scene that is gone, or one
    // that changes nothing, is dropped.
    void updateScene(const Scene& replacement);
    void setDuration(double seconds);
    void addScene();
    void deleteScene();
    void moveScene(int delta);
    // Selects the scene at `index` and sets what it shows behind its texts, as one undo step.
    void setBackground(int index, const std::optional<SceneBackground>& background);
    void undoEdit();
    void redoEdit();
    // The field being typed in was left: the next keystroke starts a new undo step.
    void endTyping() { m_document.endTyping(); }

    // Not part of the edit history.
    // A blank name, or the same one, changes nothing.
    void renameProject(const QString& name);
    void setVoice(const QString& voice);
    void setRuntime(const QString& runtime);
    void setFormat(const VideoFormat& format);
    // Not stored: each opening of a project starts at standard quality.
    void setRenderQuality(RenderQuality quality) { m_production.setRenderQuality(quality); }
    void setCaptions(bool captions);
    // The project's music bed (none: the narration alone); the same one again changes nothing.
    void setMusic(const std::optional<MusicBed>& music);
    void setStage(int stage);
    void setRender(const QString& path, double seconds, qint64 bytes);

    // Production. approveStage advances the pipeline; at "compose" it asks for the render
    // dialog (renderRequested), at "publish" it exports.
    void approveStage();
    QCoro::Task<> generateNarration();
    // Asks the agent to revise the selected scene along `instruction`; a blank one does nothing.
    QCoro::Task<> revise(QString instruction);
    // A render finished: record it, with the fingerprint of what it was made from; at
    // "compose" the project moves on to "publish".
    void recordRender(const RenderResult& result, std::optional<QString> inputs = std::nullopt);
    // Copies the last render where the user chooses. When the render is out of date it asks
    // first (outdatedExportAsked) unless `earlierRender` says the user chose that render.
    QCoro::Task<> exportFinal(bool earlierRender = false);

    // The left rail: the current item again flips the side panel, another one opens it there.
    void selectRail(int index);
    void collapsePanel();

    // Saves the project and waits until it is written; the first of a run of failed saves
    // emits notice().
    void save();
    // Writes a scene edit still waiting for its save, and waits for every write under way.
    void flush();

    // Every scene keeps its duration and order; the first starts at 0 and each next one where
    // the previous ends.
    [[nodiscard]] static QList<Scene> reflowed(const QList<Scene>& scenes)
    {
        return SceneDocument::reflowed(scenes);
    }

    // The chat a studio opens with: the sample conversation without a brief, else the brief
    // and the agent's summary of the plan.
    [[nodiscard]] static QList<ChatMessage> seedConversation(const std::optional<QString>& brief,
                                                             const QList<Scene>& scenes);

    // What the narration preview speaks for a scene: its narrationText, else its title.
    [[nodiscard]] static QString narrationText(const Scene& scene);

Q_SIGNALS:
    void playheadChanged();
    void selectionChanged();
    void scenesChanged();
    void stageChanged();
    void projectChanged();
    void workChanged();
    void panelChanged();
    // A message for the user, shown once as a transient notice.
    void notice(const QString& message);
    // Approving at "compose": the screen opens the render dialog.
    void renderRequested();
    // Exporting while the render is out of date: the screen asks whether to render again or to
    // export the earlier render (exportFinal(true)).
    void outdatedExportAsked();

private:
    // What a change may touch besides the scene list, to announce only what moved.
    struct Snapshot {
        int selected;
        double playhead;
        bool playing;
    };
    [[nodiscard]] Snapshot snapshot() const { return {selected(), playhead(), playing()}; }
    void announce(const Snapshot& before);

    // Runs a document edit; when it changed the scenes, announces it and saves soon.
    void edit(const std::function<void()>& change, bool toSelectedStart);
    // Hands the project to the writer now (a change outside the scene edits).
    void saveNow();
    void onWritten(const std::optional<QString>& failure);
    void addAgentLine(const QString& text, const std::optional<QString>& artifact);
    QCoro::Task<> summarizeStage(QString stageKey);
    QCoro::Task<> probeProviders();
    // Takes a list that arrives later (voices, runtimes) and offers it to the production.
    // Failures and empty lists change nothing.
    using ChoiceSource = std::function<QCoro::Task<QStringList>()>;
    QCoro::Task<> adoptChoices(ChoiceSource source, bool (Production::*offer)(const QStringList&));

    const StudioOpening m_opening;
    const StudioServices m_services;

    SceneDocument m_document;
    Playback m_playback;
    std::unique_ptr<ProjectWriter> m_writer;
    QTimer m_saveTimer; // runs while a scene edit waits for its save
    Production m_production;
    QString m_projectName;
    VideoFormat m_format;
    std::optional<bool> m_captions;
    std::optional<MusicBed> m_music;
    int m_railIndex = 4;
    bool m_panelOpen = true;
    std::unique_ptr<ConversationController> m_conversation;
    bool m_closed = false;
    bool m_saveFailing = false; // one notice per run of failed saves, not one per edit
};

} // namespace corvana
