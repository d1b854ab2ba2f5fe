// Playback in the full studio: a 24-scene project at 1440 x 900 plays frame by frame, and each
// frame's work is measured: the state's tick and the repaint of what it marked dirty (the
// preview's transport, the timeline's playhead, a card when the scene changes). Prints the
// median, the 99th percentile and the worst frame, in milliseconds.
//
//   playback_bench [frames]        (default 1800: half a minute at 60 frames a second)
#include "screens/studio_screen.h"
#include "theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace corvana;

namespace {

QList<Scene> twentyFourScenes()
{
    QList<Scene> scenes;
    const QList<Scene>& sample = sampleScenes();
    double t = 0;
    for (int i = 0; i < 24; ++i) {
        Scene scene = sample[i % sample.size()];
        scene.id = QStringLiteral("scene_%1").arg(i);
        const double length = 2.0 + (i % 4) * 0.5;
        scene = scene.copyWith({.startSeconds = t, .endSeconds = t + length});
        t += length;
        scenes.append(scene);
    }
    return scenes;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::dark().apply(app);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1800;

    StudioOpening opening;
    opening.projectId = QStringLiteral("bench");
    opening.projectName = QStringLiteral("Playback benchmark");
    opening.scenes = twentyFourScenes();
    auto manual = std::make_unique<ManualFrameTicker>();
    ManualFrameTicker* ticker = manual.get();
    StudioScreen screen(
        std::make_unique<StudioState>(opening, StudioServices{}, std::move(manual)), {}, [] {},
        [] {}, AppTheme::dark());
    screen.resize(1440, 900);
    screen.show();
    const auto flush = [&screen] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(screen.windowHandle(), QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents(&screen, QEvent::UpdateRequest);
    };
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        flush();
    }

    StudioState& state = screen.state();
    std::vector<double> work;
    work.reserve(frames);
    std::chrono::microseconds elapsed{0};
    int sceneChanges = 0;
    QElapsedTimer timer;
    for (int i = 0; i < frames; ++i) {
        if (!state.playing()) {
            state.togglePlay();
            elapsed = {};
            flush();
        }
        elapsed += std::chrono::microseconds(16'667);
        const int before = state.selected();
        timer.start();
        ticker->frame(elapsed);
        flush();
        work.push_back(double(timer.nsecsElapsed()) / 1e6);
        sceneChanges += state.selected() != before;
        // Let animations (the card's cross-fade) run as they would between frames.
        QCoreApplication::processEvents();
    }
    std::vector<double> sorted = work;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&sorted](double q) {
        return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
    };
    std::printf("playback, 24 scenes, 1440x900, %d frames (%d scene changes)\n", frames,
                sceneChanges);
    std::printf("work per frame (tick + repaint): median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                at(0.5), at(0.99), sorted.back());
    return 0;
}
