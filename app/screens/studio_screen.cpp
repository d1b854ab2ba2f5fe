/*
 * Connects one project's state object to the panels of the editing workspace and runs the dialogs
 * that need an answer before the state acts. Control goes round in a loop: a panel's signal calls
 * a state method, the state announces a change, and a refresh method copies the new values into
 * the panels concerned. A local copy of the media list serves the scene editor, the music lane,
 * the preview background and the render dialog. Background stills load through a single coroutine,
 * and the request remembered as wanted decides whether a late picture may still be shown. The
 * constructor connects first, then fills the panels, then starts the state.
 */
#include "screens/studio_screen.h"

#include "models/catalog.h"
#include "panels/capability_bar/capability_bar.h"
#include "panels/preview/preview_panel.h"
#include "panels/rail/rail_panel.h"
#include "panels/scene_editor/scene_editor_panel.h"
#include "panels/side_panel/media_gallery_layout.h"
#include "panels/side_panel/side_panel.h"
#include "panels/timeline/timeline_panel.h"
#include "panels/top_bar/top_bar.h"
#include "screens/render_run_dialog.h"
#include "services/agent/agent_service.h"
#include "services/agent/conversation_controller.h"
#include "services/media/background_frames.h"
#include "services/provider_manager.h"
#include "state/media_shelf.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// "Revise with agent": one line of instruction; Enter or "Revise" accepts it.
QDialog* revisionPrompt(const AppTheme& theme, QWidget* parent)
{
    // The dialog is returned unopened and belongs to its parent, so the caller decides how it is
    // shown and deleted. The field's object name matters beyond styling: askRevision() finds the
    // field through it.
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(u"revisionPrompt"_s);
    dialog->setWindowTitle(u"Revise with agent"_s);
    dialog->setModal(true);
    dialog->setFixedWidth(420);
    dialog->setAttribute(Qt::WA_StyledBackground);
    auto* title = new QLabel(u"Revise with agent"_s, dialog);
    title->setFont(theme.titleFont(16));
    auto* field = new QLineEdit(dialog);
    field->setObjectName(u"instruction"_s);
    field->setPlaceholderText(u"e.g. make it punchier, mention the year"_s);
    auto* cancel = new QPushButton(u"Cancel"_s, dialog);
    // Dialog buttons are auto-default unless told otherwise, and one with focus takes over the
    // default role. Switching that off here keeps Enter on "Revise" even while Cancel has the
    // focus.
    cancel->setAutoDefault(false);
    auto* revise = new QPushButton(u"Revise"_s, dialog);
    revise->setObjectName(u"reviseButton"_s);
    revise->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(revise, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(revise);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(14);
    layout->addWidget(title);
    layout->addWidget(field);
    layout->addLayout(actions);
    field->setFocus();
    return dialog;
}

} // namespace

// The state must not be null, as it is read from the first refresh on, and both callbacks must be
// callable, as the top bar's clicks invoke them unchecked. The panels are children of this widget,
// so Qt deletes them after the members, the state included, are gone.
StudioScreen::StudioScreen(std::unique_ptr<StudioState> state, StudioViewServices services,
                           std::function<void()> onHome, std::function<void()> onSettings,
                           const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_state(std::move(state))
    , m_services(std::move(services))
    , m_onHome(std::move(onHome))
    , m_onSettings(std::move(onSettings))
    , m_topBar(new TopBar(theme, this))
    , m_rail(new RailPanel(theme, this))
    , m_side(new SidePanel(theme, this))
    , m_preview(new PreviewPanel(theme, this))
    , m_sceneEditor(new SceneEditorPanel(theme, this))
    , m_timeline(new TimelinePanel(theme, this))
    , m_capabilities(new CapabilityBar(theme, this))
    , m_dim(new QWidget(this))
{
    setObjectName(u"studio"_s);
    setAttribute(Qt::WA_StyledBackground);

    auto* workspace = new QHBoxLayout;
    workspace->setContentsMargins(0, 0, 0, 0);
    workspace->setSpacing(0);
    workspace->addWidget(m_rail);
    workspace->addWidget(m_side);
    workspace->addWidget(m_preview, 1);
    // The inspector runs down beside the timeline: its fields need the height, while the
    // preview, held to 16:9 by its width, would only gain empty bands from it.
    auto* stage = new QVBoxLayout;
    stage->setContentsMargins(0, 0, 0, 0);
    stage->setSpacing(0);
    stage->addLayout(workspace, 1);
    stage->addWidget(m_timeline);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addLayout(stage, 1);
    body->addWidget(m_sceneEditor);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(m_topBar);
    root->addLayout(body, 1);
    root->addWidget(m_capabilities);

    m_dim->setObjectName(u"studioDim"_s);
    // While a dialog is up the dim holds the window's focus and swallows its keys, so typing
    // in the window behind reaches no field.
    m_dim->setFocusPolicy(Qt::StrongFocus);
    m_dim->installEventFilter(this);
    m_dim->hide();
    // Made before the connections below, because a connection to a null receiver fails.
    m_toast = new Toast(theme, this);

    // State to panels, each by the change it shows.
    StudioState* s = m_state.get();
    connect(s, &StudioState::playheadChanged, this, &StudioScreen::refreshPlayhead);
    connect(s, &StudioState::selectionChanged, this, &StudioScreen::refreshSelection);
    // Editing scenes can alter the total length and the caption under the playhead as well as the
    // scene shown, so both refreshes run.
    connect(s, &StudioState::scenesChanged, this, [this] {
        refreshSelection();
        refreshPlayhead();
    });
    connect(s, &StudioState::stageChanged, this, &StudioScreen::refreshStage);
    connect(s, &StudioState::projectChanged, this, [this] {
        m_topBar->setProjectName(m_state->projectName());
        m_capabilities->setRuntime(m_state->runtime());
        m_capabilities->setSpeechEngine(speechEngineName(m_state->voices()));
        m_preview->setFormat(m_state->format());
        refreshSceneEditor();
        m_preview->setCaption(m_state->captionAtPlayhead());
        refreshMusic();
    });
    connect(s, &StudioState::workChanged, this, &StudioScreen::refreshSceneEditor);
    connect(s, &StudioState::panelChanged, this, &StudioScreen::refreshPanel);
    connect(s, &StudioState::notice, m_toast, &Toast::showNotice);
    connect(s, &StudioState::renderRequested, this, &StudioScreen::openRender);
    connect(s, &StudioState::outdatedExportAsked, this, &StudioScreen::askOutdatedExport);
    if (m_services.providers)
        connect(m_services.providers, &ProviderManager::changed, this,
                &StudioScreen::refreshProviders);
    // Without a shelf none of this is connected, and the media list stays empty and unknown. The
    // shelf is itself the receiver of the import connection, so the pointer captured there cannot
    // outlive it.
    if (MediaShelf* media = m_services.media) {
        connect(media, &MediaShelf::changed, this,
                [this] { setMediaItems(m_services.media->items()); });
        connect(media, &MediaShelf::importChanged, this, &StudioScreen::refreshImports);
        connect(m_side, &SidePanel::importRequested, media,
                [media](MediaKind kind, const QStringList& paths) { media->import(paths, kind); });
        connect(m_side, &SidePanel::refusalsDismissed, media, &MediaShelf::dismissRefusals);
        connect(m_side, &SidePanel::removeRequested, this, &StudioScreen::askRemoveMedia);
    }

    // Panels to state: one signal per action.
    connect(m_topBar, &TopBar::homeClicked, this, [this] { m_onHome(); });
    connect(m_topBar, &TopBar::projectClicked, this, &StudioScreen::openProjectMenu);
    connect(m_topBar, &TopBar::settingsClicked, this, [this] { m_onSettings(); });
    connect(m_topBar, &TopBar::renderClicked, this, &StudioScreen::openRender);
    connect(m_topBar, &TopBar::serviceClicked, this, [this] { startMedia(); });
    connect(m_rail, &RailPanel::itemClicked, s, &StudioState::selectRail);
    connect(m_side, &SidePanel::collapseClicked, s, &StudioState::collapsePanel);
    connect(m_preview, &PreviewPanel::togglePlayClicked, s, &StudioState::togglePlay);
    connect(m_preview, &PreviewPanel::scrubbed, s, &StudioState::scrub);
    connect(m_timeline, &TimelinePanel::sceneClicked, s, &StudioState::selectScene);
    connect(m_sceneEditor, &SceneEditorPanel::moveLeftClicked, s, [s] { s->moveScene(-1); });
    connect(m_sceneEditor, &SceneEditorPanel::moveRightClicked, s, [s] { s->moveScene(+1); });
    connect(m_sceneEditor, &SceneEditorPanel::addClicked, s, &StudioState::addScene);
    connect(m_sceneEditor, &SceneEditorPanel::deleteClicked, s, &StudioState::deleteScene);
    connect(m_sceneEditor, &SceneEditorPanel::durationRequested, s, &StudioState::setDuration);
    connect(m_sceneEditor, &SceneEditorPanel::sceneEdited, s, &StudioState::updateScene);
    connect(m_sceneEditor, &SceneEditorPanel::fieldLeft, s, &StudioState::endTyping);
    connect(m_sceneEditor, &SceneEditorPanel::runtimeChosen, s, &StudioState::setRuntime);
    connect(m_sceneEditor, &SceneEditorPanel::voiceChosen, s, &StudioState::setVoice);
    connect(m_sceneEditor, &SceneEditorPanel::formatChosen, s, &StudioState::setFormat);
    connect(m_sceneEditor, &SceneEditorPanel::captionsToggled, s, &StudioState::setCaptions);
    connect(m_sceneEditor, &SceneEditorPanel::narrateClicked, s, [s] { s->generateNarration(); });
    connect(m_sceneEditor, &SceneEditorPanel::approveClicked, s, &StudioState::approveStage);
    connect(m_sceneEditor, &SceneEditorPanel::reviseClicked, this, &StudioScreen::askRevision);
    // The editor does not say which scene it means, so the background goes to the scene selected
    // when the signal arrives. A drop on the timeline names its own scene and is passed straight
    // on.
    connect(m_sceneEditor, &SceneEditorPanel::backgroundChosen, s,
            [s](const std::optional<SceneBackground>& background) {
                s->setBackground(s->selected(), background);
            });
    connect(m_sceneEditor, &SceneEditorPanel::musicChosen, s, &StudioState::setMusic);
    connect(m_timeline, &TimelinePanel::backgroundDropped, s, &StudioState::setBackground);
    connect(m_timeline, &TimelinePanel::musicDropped, s, [this, s](const QString& file) {
        // A new bed starts at the level the project's bed had, else at the default.
        const MusicBed bed{file, s->music() ? s->music()->volume : MusicBed{}.volume};
        s->setMusic(bed);
        // A file that the media list does not hold is announced by its stored file name instead of
        // a display name.
        const MediaItem* item = mediaItem(file);
        m_toast->showNotice(u"Music bed: "_s + (item ? item->name : file));
    });
    connect(m_sceneEditor, &SceneEditorPanel::undoClicked, s, &StudioState::undoEdit);
    connect(m_sceneEditor, &SceneEditorPanel::redoClicked, s, &StudioState::redoEdit);

    m_topBar->setProjectName(m_state->projectName());
    m_capabilities->setRuntime(m_state->runtime());
    refreshProviders();
    // The media list goes in before the scene refreshes, which look up backgrounds and music by
    // file in it.
    if (m_services.media) {
        setMediaItems(m_services.media->items());
        refreshImports();
    }
    refreshStage();
    refreshSelection();
    refreshPlayhead();
    refreshMusic();
    // Started only once the connections exist and the panels hold their first values, so changes
    // announced during the start reach them. The side panel follows, since opening the chat
    // section reads the state's conversation as it is at that moment.
    m_state->start();
    refreshPanel();
}

StudioScreen::~StudioScreen()
{
    // The dialog goes first because its handlers still write to the state: a finished render is
    // recorded there and a music choice is set there. Deleting is harmless when no dialog is open,
    // as the pointer is then null.
    delete m_renderDialog;
    m_state->close();
}

RenderRunDialog* StudioScreen::renderDialog() const
{
    return m_renderDialog;
}

void StudioScreen::resizeEvent(QResizeEvent* /*event*/)
{
    // The dim lies over the panels outside any layout, so it has to follow the window's size by
    // hand.
    m_dim->setGeometry(rect());
}

bool StudioScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_dim) {
        // Qt sends ShortcutOverride before it tries shortcuts. Accepting it claims the key as
        // ordinary input, so the window's shortcuts do not fire either; the key press that follows
        // is then swallowed here too.
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool StudioScreen::confirmQuit()
{
    // Only a render in progress raises the question. With no dialog, or with one in another phase,
    // closing is allowed at once.
    if (!m_renderDialog || m_renderDialog->run().phase() != RenderRun::Phase::rendering)
        return true;
    QMessageBox ask(QMessageBox::Question, u"Quit Corvana Studio"_s,
                    u"A render is running. Cancel it and quit?"_s, QMessageBox::NoButton, this);
    ask.setObjectName(u"quitDuringRender"_s);
    ask.setTextFormat(Qt::PlainText);
    QPushButton* quit = ask.addButton(u"Cancel render and quit"_s, QMessageBox::DestructiveRole);
    QPushButton* keep = ask.addButton(u"Keep rendering"_s, QMessageBox::RejectRole);
    // Enter, Escape and closing the box all keep the render; only an explicit click on the other
    // button cancels it.
    ask.setDefaultButton(keep);
    ask.setEscapeButton(keep);
    ask.exec();
    if (ask.clickedButton() != quit)
        return false;
    // Checked again because exec() ran an event loop, in which the render dialog may have closed
    // and been deleted.
    if (m_renderDialog)
        m_renderDialog->reject(); // cancels the render
    // The cancelled render ends its tools and removes its folder as it unwinds, which needs the
    // event loop: wait for that before the window (and the loop) goes.
    const std::function<bool()> busy = m_services.renderJobs.busy;
    if (busy && busy()) {
        // Asks every 20 ms whether the render jobs are still busy, and gives up after ten seconds,
        // so a tool that hangs delays quitting but cannot prevent it. User input is held back
        // meanwhile, so no click can start something new during the wait.
        QEventLoop loop;
        QTimer poll;
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!busy() || deadline.hasExpired())
                loop.quit();
        });
        poll.start(20);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

void StudioScreen::refreshPlayhead()
{
    // Runs for every playback step, so it must stay cheap. The background refresh does, because
    // during playback a clip's request keeps the same time and can be met from the cached still.
    const StudioState& s = *m_state;
    m_preview->setPlayback(s.playhead(), s.total(), s.playing());
    m_timeline->setPlayhead(s.playhead(), s.total());
    m_preview->setCaption(s.captionAtPlayhead());
    refreshBackground();
}

void StudioScreen::refreshSelection()
{
    // The new scene may name another background file, or none, so the preview's picture is worked
    // out again along with the scene.
    const StudioState& s = *m_state;
    m_preview->setFormat(s.format());
    m_preview->setScene(s.scene());
    m_timeline->setScenes(s.scenes(), s.selected());
    refreshSceneEditor();
    refreshBackground();
}

void StudioScreen::refreshStage()
{
    m_timeline->setStage(m_state->stage());
    refreshSceneEditor();
}

void StudioScreen::refreshSceneEditor()
{
    const StudioState& s = *m_state;
    // The editor gets a complete snapshot each time rather than single changes, so any handler may
    // call this without knowing what changed. A new editor input has to be filled in here, or it
    // keeps its default after every refresh.
    SceneEditorInputs in;
    in.scene = s.scene();
    in.stageName = s.stageName();
    in.index = s.selected();
    in.count = int(s.scenes().size());
    in.approveLabel = s.approveLabel();
    in.narrating = s.narrating();
    in.revising = s.revising();
    in.voice = s.voice();
    in.voices = s.voices();
    in.captions = s.captions();
    in.runtime = s.runtime();
    in.runtimes = s.runtimes();
    in.format = s.format();
    in.canUndo = s.canUndo();
    in.canRedo = s.canRedo();
    // Before a first render there is no path and the name stays empty. Otherwise only the file
    // name is passed on, without its folder.
    if (const std::optional<QString>& path = s.renderPath())
        in.renderName = QFileInfo(*path).fileName();
    in.renderOutdated = s.renderOutdated();
    in.media = m_mediaItems;
    in.music = s.music();
    in.renderDraft = s.renderDraft();
    m_sceneEditor->setInputs(in);
}

void StudioScreen::refreshPanel()
{
    const StudioState& s = *m_state;
    m_rail->setRailIndex(s.railIndex());
    const bool show = s.panelOpen();
    // A view is made anew whenever the panel opens or switches section.
    if (show && (!m_sideShown || m_side->railIndex() != s.railIndex())) {
        // m_sideShown is compared rather than the panel's own visibility, because Qt reports a
        // widget as not visible until its window is shown. The constructor already calls this
        // before that, and a later call would then rebuild the view needlessly.
        m_side->showView(s.railIndex());
        // A section without a chat yields null here and needs no wiring.
        if (AgentChat* chat = m_side->chat())
            wireChat(chat);
    }
    m_side->setVisible(show);
    m_sideShown = show;
}

void StudioScreen::refreshImports()
{
    const MediaShelf* media = m_services.media;
    if (!media)
        return;
    // The shelf reports at most one running import, so the progress is cleared for each kind and
    // set again only for the matching one; that also removes the bar once an import has ended. The
    // items in the same entry belong to setMediaItems() and are left alone.
    for (const MediaKind kind : {MediaKind::image, MediaKind::clip, MediaKind::music}) {
        GalleryInputs& inputs = m_galleries[int(kind)];
        inputs.importing.reset();
        if (const std::optional<MediaImporting>& now = media->importing(); now && now->kind == kind)
            inputs.importing = GalleryProgress{now->name, now->progress, now->index, now->count};
        inputs.busy = media->busy(kind);
        inputs.refusals = media->refusals(kind);
        m_side->setGallery(kind, inputs);
    }
}

void StudioScreen::askRemoveMedia(const MediaItem& item)
{
    MediaShelf* media = m_services.media;
    if (!media)
        return;
    const std::optional<QString> question =
        media_gallery::removalQuestion(item, m_state->scenes(), m_state->project().music);
    // No question means the item can go without asking, so it is removed straight away and no box
    // appears.
    if (!question) {
        media->remove(item.file);
        return;
    }
    auto* ask = new QMessageBox(QMessageBox::Question, u"Remove from the library"_s, *question,
                                QMessageBox::NoButton, this);
    ask->setObjectName(u"removeMedia"_s);
    ask->setTextFormat(Qt::PlainText);
    ask->setInformativeText(u"The scenes that use it will fail to render until they get "
                            u"another one."_s);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = ask->addButton(u"Remove"_s, QMessageBox::DestructiveRole);
    QPushButton* keep = ask->addButton(u"Keep"_s, QMessageBox::RejectRole);
    ask->setDefaultButton(keep);
    ask->setEscapeButton(keep);
    // The file name is copied because the answer comes after this method has returned, when the
    // item reference may no longer be valid. The box itself still exists at this point, as
    // deletion on close is deferred to the event loop.
    connect(ask, &QMessageBox::finished, this, [this, ask, remove, file = item.file] {
        if (ask->clickedButton() == remove && m_services.media)
            m_services.media->remove(file);
    });
    ask->open();
}

void StudioScreen::refreshProviders()
{
    if (ProviderManager* providers = m_services.providers)
        m_topBar->setProviderStatus(providers->agentReady(), providers->mediaPhase());
    else
        m_topBar->setProviderStatus(false, MediaPhase::unknown);
}

void StudioScreen::wireChat(AgentChat* chat)
{
    ConversationController* conversation = m_state->conversation();
    if (!conversation)
        return;
    // The signal connected below reports only later changes, so the messages so far are handed
    // over once here.
    chat->setConversation(conversation->messages(), conversation->busy());
    // The chat listens while it exists; the connections go with it.
    connect(conversation, &ConversationController::changed, chat, [chat, conversation] {
        chat->setConversation(conversation->messages(), conversation->busy());
    });
    connect(chat, &AgentChat::sendRequested, conversation,
            [conversation](const QString& text) { conversation->send(text); });
    if (m_services.chatAction)
        connect(chat, &AgentChat::actionRequested, this, m_services.chatAction);
    // The returned task is not awaited: the coroutine runs up to its first wait at once and
    // finishes later by itself.
    fetchStatus(chat);
}

QCoro::Task<> StudioScreen::fetchStatus(QPointer<AgentChat> chat)
{
    // The side panel may replace the chat view while the agent is being asked, hence the guarded
    // pointer and the check after the wait. Nothing of the screen itself is touched from there on,
    // so the screen may be gone by then too.
    ConversationController* conversation = m_state->conversation();
    if (!conversation)
        co_return;
    const AgentStatus status = co_await conversation->agent().status();
    if (chat)
        chat->setStatus(status.online, status.model);
}

QCoro::Task<> StudioScreen::startMedia() const
{
    ProviderManager* providers = m_services.providers;
    if (!providers)
        co_return;
    co_await providers->probe();
    co_await providers->probe();
}

void StudioScreen::setMediaItems(const QList<MediaItem>& items)
{
    // Set before the early return, so that an empty first list also counts as known.
    // refreshBackground() needs this to tell a file that is absent from one that has not been
    // listed yet.
    m_mediaKnown = true;
    if (items == m_mediaItems)
        return;
    m_mediaItems = items;
    for (const MediaKind kind : {MediaKind::image, MediaKind::clip, MediaKind::music}) {
        QList<MediaItem> ofKind;
        for (const MediaItem& item : items) {
            if (item.kind == kind)
                ofKind.append(item);
        }
        // Only the items are replaced; the import progress and refusals kept in the same entry by
        // refreshImports() stay as they were and are sent along.
        m_galleries[int(kind)].items = std::move(ofKind);
        m_side->setGallery(kind, m_galleries[int(kind)]);
    }
    refreshSceneEditor();
    refreshMusic();
    refreshBackground();
    if (m_renderDialog)
        m_renderDialog->setMediaItems(m_mediaItems);
}

const MediaItem* StudioScreen::mediaItem(const QString& file) const
{
    // The result points into m_mediaItems and is valid only until setMediaItems() replaces the
    // list, so use it at once and do not store it. Null means that no item has this file.
    const auto it = std::find_if(m_mediaItems.cbegin(), m_mediaItems.cend(),
                                 [&](const MediaItem& item) { return item.file == file; });
    return it == m_mediaItems.cend() ? nullptr : &*it;
}

void StudioScreen::refreshMusic()
{
    const std::optional<MusicBed>& music = m_state->music();
    if (!music) {
        m_timeline->setMusic(std::nullopt);
        return;
    }
    // A bed whose file is not in the media list still gets a lane, with the bare file name and a
    // length of 0.
    const MediaItem* item = mediaItem(music->file);
    m_timeline->setMusic(timeline::MusicLane{item ? item->name : QFileInfo(music->file).fileName(),
                                             item ? item->seconds : 0.0});
}

void StudioScreen::refreshBackground()
{
    const StudioState& s = *m_state;
    const Scene& scene = s.scene();
    const MediaItem* item = scene.background ? mediaItem(scene.background->file) : nullptr;
    if (!item || !m_services.frames) {
        // Forgetting the wanted request makes fetchFrames() drop a still that arrives later. The
        // flag passed with the empty image is true only when the scene names a background, the
        // media list is known and the file is not in it; a lack of the frame service alone does
        // not set it.
        m_wantedFrame.reset();
        m_preview->setBackground(QImage(), scene.background.has_value() && m_mediaKnown && !item);
        return;
    }
    FrameRequest request{item->path, item->kind, 0.0};
    if (item->kind == MediaKind::clip) {
        // Where the clip is at the playhead, looped as the video loops it; while playing its
        // frame at the scene's start stands for it, so playback never waits for ffmpeg.
        double at = scene.background->start;
        // With a clip start of 2 s, a scene starting at 6 s and the playhead at 15 s, the time is
        // 2 + 9 = 11 s, and a 4 s clip loops that to 3 s. While playing it stays at 2 s. A
        // playhead before the scene counts as no offset.
        if (!s.playing())
            at += std::max(0.0, s.playhead() - scene.startSeconds);
        // A length of 0 means there is nothing to loop by, and dividing by it would give no usable
        // number.
        if (item->seconds > 0)
            at = std::fmod(at, item->seconds);
        request.seconds = at;
    }
    const QImage kept = m_services.frames->cached(request.path, request.kind, request.seconds);
    // Has to be worked out before the next line overwrites the previous request. For the same
    // file, the old still stays up while another time of the clip loads, so scrubbing does not
    // flicker.
    const bool sameFile = m_wantedFrame && m_wantedFrame->path == request.path;
    m_wantedFrame = request;
    if (!kept.isNull()) {
        m_preview->setBackground(kept);
        return;
    }
    // Another scene's picture must not stand in for this one's while it loads.
    if (!sameFile)
        m_preview->setBackground(QImage());
    // Replaces a request that was waiting but not yet started. A running fetch loop picks it up by
    // itself, so a second loop is never started beside it.
    m_nextFrame = request;
    if (!m_fetchingFrame)
        fetchFrames();
}

QCoro::Task<> StudioScreen::fetchFrames()
{
    // The screen may be destroyed while a still is loading; after each wait this pointer is
    // checked before any member is touched.
    QPointer<StudioScreen> self(this);
    BackgroundFrames* frames = m_services.frames;
    m_fetchingFrame = true;
    // One still at a time; a scrub asks for many, and only the latest one is still wanted.
    while (m_nextFrame) {
        // Taken out of the slot before the wait, so that newer requests can be put there
        // meanwhile. If 1.0 s is loading while a scrub asks for 1.1 s and then 1.2 s, the last
        // replaces the middle one and only two stills are fetched.
        const FrameRequest request = *std::exchange(m_nextFrame, std::nullopt);
        const QImage image = co_await frames->frame(request.path, request.kind, request.seconds);
        if (!self)
            co_return;
        // A still that is no longer the wanted one, such as that of a scene already left, is
        // dropped. A null image for the wanted one is passed on with the flag set.
        if (m_wantedFrame == request)
            m_preview->setBackground(image, image.isNull());
    }
    m_fetchingFrame = false;
}

void StudioScreen::openRender()
{
    // Only one render dialog exists at a time; asking again brings the open one to the front.
    if (m_renderDialog) {
        m_renderDialog->raise();
        return;
    }
    // The result can arrive when the state is already gone, so it is held by a guarded pointer.
    // The fingerprint below is shared by two handlers: a music choice rewrites it, and the result
    // is then recorded with the value it has at that time.
    QPointer<StudioState> state(m_state.get());
    // What this render is made from, fixed now: the project may change before it finishes. Only
    // the dialog's own music choice changes it, and renders again.
    auto inputs = std::make_shared<QString>(m_state->renderFingerprint());
    auto* run = new RenderRun(m_services.renderJobs, {m_state->renderJob(), m_state->projectName()},
                              [state, inputs](const RenderResult& result) {
                                  if (state)
                                      state->recordRender(result, *inputs);
                              });
    connect(run, &RenderRun::notice, m_toast, &Toast::showNotice);
    // The next render of this project starts at the quality chosen last.
    connect(run, &RenderRun::qualityChosen, m_state.get(), &StudioState::setRenderQuality);
    auto* dialog = new RenderRunDialog(m_theme, run, this);
    dialog->setMediaItems(m_mediaItems);
    connect(dialog, &RenderDialog::musicChosen, this,
            [this, run, inputs](const std::optional<MusicBed>& music) {
                // When the run does not allow a music choice, neither the state nor the
                // fingerprint may change, or the result would be recorded against inputs it was
                // not made from.
                if (!run->musicChoosable())
                    return;
                // The order matters: the fingerprint has to be taken after the new music is in the
                // state, so that it covers the music.
                m_state->setMusic(music);
                *inputs = m_state->renderFingerprint();
            });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on close, which clears this guarded pointer and lets the next call
    // open a new one.
    m_renderDialog = dialog;
    m_dim->setGeometry(rect());
    m_dim->show();
    m_dim->raise();
    // Remembered before the dim takes the focus, and given back when the dialog finishes, unless
    // the widget has been deleted by then.
    const QPointer<QWidget> focused = focusWidget();
    m_dim->setFocus();
    connect(dialog, &QDialog::finished, this, [this, focused] {
        m_dim->hide();
        if (focused)
            focused->setFocus();
    });
    // Comes last, when every handler is connected and the dim is up, so nothing the run reports
    // goes unheard.
    dialog->start();
}

void StudioScreen::askOutdatedExport()
{
    auto* ask = new QMessageBox(QMessageBox::Question, u"Export video"_s,
                                u"The render is out of date."_s, QMessageBox::NoButton, this);
    ask->setObjectName(u"outdatedExport"_s);
    ask->setTextFormat(Qt::PlainText);
    ask->setInformativeText(u"The project changed after the video was rendered, so the earlier "
                            u"render does not show it. Render it again before exporting?"_s);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* again = ask->addButton(u"Render again"_s, QMessageBox::AcceptRole);
    QPushButton* earlier =
        ask->addButton(u"Export the earlier render"_s, QMessageBox::DestructiveRole);
    ask->addButton(QMessageBox::Cancel);
    ask->setDefaultButton(again);
    // Cancel and closing the box match neither button, so nothing is rendered or exported.
    connect(ask, &QMessageBox::finished, this, [this, ask, again, earlier] {
        if (ask->clickedButton() == again)
            openRender();
        else if (ask->clickedButton() == earlier)
            m_state->exportFinal(true);
    });
    ask->open();
}

void StudioScreen::openProjectMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(u"projectMenu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(u"Rename\u2026"_s, this, &StudioScreen::askProjectName);
    QMenu* formats = menu->addMenu(u"Format"_s);
    formats->setObjectName(u"formatMenu"_s);
    // The menu is built anew on each opening, so the check mark shows the format the project has
    // now.
    for (const VideoFormat& format : allVideoFormats()) {
        QAction* action =
            formats->addAction(format.label() + u"  ("_s + format.pixelsText() + u')');
        action->setCheckable(true);
        action->setChecked(format == m_state->format());
        // The format is captured by value, since the loop's reference no longer exists when the
        // entry is clicked.
        connect(action, &QAction::triggered, this, [this, format] { m_state->setFormat(format); });
    }
    QWidget* chip = m_topBar->projectChip();
    // popup() returns at once, and the menu appears 4 pixels below the chip's lower edge.
    menu->popup(chip->mapToGlobal(QPoint(0, chip->height() + 4)));
}

void StudioScreen::askProjectName()
{
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName(u"renameProject"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(u"Rename project"_s);
    dialog->setLabelText(u"Project name"_s);
    dialog->setTextValue(m_state->projectName());
    dialog->setOkButtonText(u"Rename"_s);
    // Emitted only when the dialog is accepted, so cancelling leaves the name as it was. The text
    // goes to the state exactly as typed.
    connect(dialog, &QInputDialog::textValueSelected, this,
            [this](const QString& name) { m_state->renameProject(name); });
    dialog->open();
}

void StudioScreen::askRevision()
{
    QDialog* prompt = revisionPrompt(m_theme, this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    auto* field = prompt->findChild<QLineEdit*>(u"instruction"_s);
    // The field is read at the moment of acceptance, while the dialog still owns it. The text is
    // passed on unchanged, even when empty.
    connect(prompt, &QDialog::accepted, this, [this, field] { m_state->revise(field->text()); });
    prompt->open();
    field->setFocus();
}

} // namespace corvana
