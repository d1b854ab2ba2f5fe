#pragma once

#include "services/clock.h"
#include "state/studio_state.h"

#include <functional>

class QWidget;

namespace corvana {

class AgentService;
class MediaShelf;
class BackgroundFrames;
class ProjectStore;
struct AppTheme;
class ProviderManager;
class RenderClient;
class SaveFileDialog;
class StudioScreen;
class TtsClient;

// The services a studio screen is wired to; the ones left null are simply not offered.
struct StudioWiring {
    ProjectStore* projects = nullptr;
    AgentService* agent = nullptr;
    TtsClient* tts = nullptr;
    RenderClient* render = nullptr;
    ProviderManager* providers = nullptr;
    SaveFileDialog* saveDialog = nullptr;
    Clock clock = systemClock();
    // Where a button the agent offers in the chat leads (ChatAction::key).
    std::function<void(const QString& key)> chatAction;
    MediaShelf* media = nullptr;
    // Stills of the scenes' pictures and clips for the preview.
    BackgroundFrames* frames = nullptr;
};

// The studio on `opening`, its state and panels wired to the program's services.
StudioScreen* createStudioScreen(const StudioOpening& opening, const StudioWiring& wiring,
                                 std::function<void()> onHome, std::function<void()> onSettings,
                                 const AppTheme& theme, QWidget* parent);

} // namespace corvana
