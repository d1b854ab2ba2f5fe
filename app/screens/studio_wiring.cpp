/*
 * Builds a studio screen by turning optional service pointers into callables for the state and for
 * the panels. A null service leaves its callables empty, which is how the receivers can tell that
 * it is not offered. The lambdas hold plain pointers and own nothing, so the services must outlive
 * the screen.
 */
#include "screens/studio_wiring.h"

#include "screens/studio_screen.h"
#include "services/media/file_copy.h"
#include "services/media/render_client.h"
#include "services/media/tts_client.h"
#include "services/platform.h"
#include "services/provider_manager.h"
#include "theme/theme.h"

namespace corvana {

StudioScreen* createStudioScreen(const StudioOpening& opening, const StudioWiring& wiring,
                                 std::function<void()> onHome, std::function<void()> onSettings,
                                 const AppTheme& theme, QWidget* parent)
{
    StudioServices services;
    services.projects = wiring.projects;
    services.agent = wiring.agent;
    services.clock = wiring.clock;
    // Without this service, voices stays empty and StudioState::adoptChoices returns at once,
    // keeping the project's voice.
    if (TtsClient* tts = wiring.tts) {
        services.voices = [tts] { return tts->voices(); };
        services.synthesize = [tts](QString text, QString voice) {
            return tts->synthesize(std::move(text), std::move(voice));
        };
        services.playClip = [tts](const QString& path) { tts->play(path); };
    }
    RenderClient* render = wiring.render;
    if (render)
        services.runtimes = [render] { return render->runtimes(); };
    ProviderManager* providers = wiring.providers;
    if (providers)
        services.probeProviders = [providers] { return providers->probe(); };
    // Kept in a local because both the state and the render jobs receive a copy; it stays empty
    // without a dialog.
    std::function<std::optional<QString>(const QString&)> chooseSavePath;
    if (SaveFileDialog* dialog = wiring.saveDialog)
        chooseSavePath = [dialog](const QString& name) { return dialog->chooseSavePath(name); };
    services.chooseSavePath = chooseSavePath;
    services.copyFile = [](QString from, QString to) {
        return copyFileReplacing(std::move(from), std::move(to));
    };

    StudioViewServices view;
    view.providers = providers;
    view.chatAction = wiring.chatAction;
    view.media = wiring.media;
    view.frames = wiring.frames;
    // A reference into view, so what is set here travels along when view is moved into the screen.
    RenderJobs& jobs = view.renderJobs;
    if (render) {
        jobs.render = [render](RenderJob job, RenderProgressCallback progress) {
            return render->render(std::move(job), std::move(progress));
        };
        jobs.cancel = [render] { render->cancel(); };
        jobs.busy = [render] { return render->isRendering(); };
        // The project id is copied into the lambda, since `opening` is only a reference and may be
        // gone when a render is kept.
        jobs.keep = [render, id = opening.projectId](QString name, QString path) {
            return render->keepRender(id, std::move(name), std::move(path));
        };
        jobs.reveal = [render](const QString& path) { render->reveal(path); };
        jobs.play = [render](const QString& path) { render->open(path); };
    }
    if (providers) {
        jobs.probe = [providers] { return providers->probe(); };
        jobs.mediaPhase = [providers] { return providers->mediaPhase(); };
    }
    jobs.chooseSavePath = chooseSavePath;
    // Copied before services is moved into the state below; after that move the callable could no
    // longer be relied on.
    jobs.copyFile = services.copyFile;

    auto state = std::make_unique<StudioState>(opening, std::move(services));
    return new StudioScreen(std::move(state), std::move(view), std::move(onHome),
                            std::move(onSettings), theme, parent);
}

} // namespace corvana
