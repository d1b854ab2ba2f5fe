#pragma once

#include "state/render_run.h"
#include "state/studio_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace corvana {

struct AppTheme;
class AgentChat;
class CapabilityBar;
class SceneEditorPanel;
class Toast;
class PreviewPanel;
class ProviderManager;
class RailPanel;
class RenderRunDialog;
class SidePanel;
class TimelinePanel;
class TopBar;

// What the studio's view reaches beyond its state: the provider status for the top bar and
// the renderer for the render dialog.
struct StudioViewServices {
    ProviderManager* providers = nullptr;
    RenderJobs renderJobs;
    // A button the agent offered in the chat (ChatAction::key); the shell knows where it leads.
    std::function<void(const QString& key)> chatAction;
};

// The studio workspace: the top bar, the rail, the side panel with the agent chat, the
// preview, the scene editor, the timeline and the capability bar over one StudioState. Each panel
// is refreshed by the state's change it shows, so a playback frame repaints the preview's
// transport and the timeline's playhead only; every user action goes to the state.
class StudioScreen final : public QWidget {
    Q_OBJECT

public:
    StudioScreen(std::unique_ptr<StudioState> state, StudioViewServices services,
                 std::function<void()> onHome, std::function<void()> onSettings,
                 const AppTheme& theme, QWidget* parent = nullptr);
    ~StudioScreen() override;
    Q_DISABLE_COPY_MOVE(StudioScreen)

    [[nodiscard]] StudioState& state() const { return *m_state; }
    [[nodiscard]] TopBar* topBar() const { return m_topBar; }
    [[nodiscard]] RailPanel* rail() const { return m_rail; }
    [[nodiscard]] SidePanel* sidePanel() const { return m_side; }
    [[nodiscard]] PreviewPanel* preview() const { return m_preview; }
    [[nodiscard]] SceneEditorPanel* sceneEditor() const { return m_sceneEditor; }
    [[nodiscard]] TimelinePanel* timeline() const { return m_timeline; }
    [[nodiscard]] CapabilityBar* capabilityBar() const { return m_capabilities; }
    [[nodiscard]] Toast* notice() const { return m_toast; }
    // The open render dialog, if any.
    [[nodiscard]] RenderRunDialog* renderDialog() const;

    // Opens the render dialog on the current scenes (the top bar's Render, approving compose).
    void openRender();
    // Asks for a revision instruction; revising starts when the dialog is accepted.
    void askRevision();
    // Whether the window may close now. While a render runs it asks "A render is running.
    // Cancel it and quit?"; yes cancels the render and waits (a few seconds at most) until its
    // tools have ended and its folder is gone.
    bool confirmQuit();
    // The render is out of date: asks whether to render again (the default) or to export the
    // earlier render.
    void askOutdatedExport();
    // The project menu under the project chip; and its "Rename…", a dialog with the name.
    void openProjectMenu();
    void askProjectName();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshPlayhead();
    void refreshSelection();
    void refreshStage();
    void refreshSceneEditor();
    void refreshPanel();
    void refreshProviders();
    void wireChat(AgentChat* chat);
    QCoro::Task<> fetchStatus(QPointer<AgentChat> chat);
    QCoro::Task<> startMedia() const;

    const AppTheme& m_theme;
    std::unique_ptr<StudioState> m_state;
    StudioViewServices m_services;
    std::function<void()> m_onHome;
    std::function<void()> m_onSettings;

    TopBar* m_topBar;
    RailPanel* m_rail;
    SidePanel* m_side;
    PreviewPanel* m_preview;
    SceneEditorPanel* m_sceneEditor;
    TimelinePanel* m_timeline;
    CapabilityBar* m_capabilities;
    Toast* m_toast = nullptr;
    QWidget* m_dim;
    QPointer<RenderRunDialog> m_renderDialog;
    bool m_sideShown = false;
};

} // namespace corvana
