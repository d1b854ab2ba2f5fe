// Typing in the studio: a keystroke in the headline field until the next painted frame, with a
// store of 24 projects of 24 scenes each in a real preferences file. Keystrokes come in bursts,
// with pauses long enough for the debounced save to run between them (on its own thread), as
// when someone types. Prints the median, the 99th percentile and the worst keystroke, in ms.
//
//   keystroke_bench [keystrokes]        (default 600)
#include "panels/scene_editor/scene_editor_panel.h"
#include "screens/studio_screen.h"
#include "services/store/project_store.h"
#include "services/store/settings_preferences.h"
#include "theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace corvana;

namespace {

QList<Scene> twentyFourScenes(int project)
{
    QList<Scene> scenes;
    const QList<Scene>& sample = sampleScenes();
    double t = 0;
    for (int i = 0; i < 24; ++i) {
        Scene scene = sample[i % sample.size()];
        scene.id = QStringLiteral("p%1_scene_%2").arg(project).arg(i);
        const double length = 2.0 + (i % 4) * 0.5;
        scene = scene.copyWith({.startSeconds = t, .endSeconds = t + length});
        t += length;
        scenes.append(scene);
    }
    return scenes;
}

// CPU time of this thread, in ms: on a busy machine the wall clock also counts other programs.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop for `ms` milliseconds: timers (the debounced save) fire as they would.
void idle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// One keystroke and the frame it causes. Kept out of line so a profiler can count just this
// (valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*typeAndPaint*').
[[gnu::noinline]] void typeAndPaint(QLineEdit* field, QWidget& screen, int i)
{
    // Letters, and now and then a backspace, so the field neither grows without end nor
    // repeats one state.
    const bool erase = i % 7 == 6;
    const int key = erase ? Qt::Key_Backspace : Qt::Key_A + i % 26;
    const QString text = erase ? QString() : QString(QChar(u'a' + i % 26));
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &press);
    QCoreApplication::sendEvent(field, &release);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(screen.windowHandle(), QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(&screen, QEvent::UpdateRequest);
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::dark().apply(app);
    const int keystrokes = argc > 1 ? std::max(20, std::atoi(argv[1])) : 600;

    QTemporaryDir dir;
    SettingsPreferences preferences(dir.filePath(QStringLiteral("preferences.ini")));
    ProjectStore store(preferences);
    for (int p = 0; p < ProjectStore::capacity; ++p) {
        StudioProject project;
        project.id = QStringLiteral("proj_%1").arg(p);
        project.name = QStringLiteral("Project %1").arg(p);
        project.scenes = twentyFourScenes(p);
        project.updatedAt =
            QStringLiteral("2025-03-04T09:15:%1.000").arg(p, 2, 10, QLatin1Char('0'));
        if (const std::optional<QString> failure = store.save(project)) {
            std::fprintf(stderr, "keystroke_bench: %s\n", qPrintable(*failure));
            return 1;
        }
    }

    StudioOpening opening;
    opening.projectId = QStringLiteral("proj_0");
    opening.projectName = QStringLiteral("Project 0");
    opening.scenes = twentyFourScenes(0);
    StudioServices services;
    services.projects = &store;
    StudioScreen screen(
        std::make_unique<StudioState>(opening, std::move(services)), {}, [] {}, [] {},
        AppTheme::dark());
    screen.resize(1440, 900);
    screen.show();
    const auto paint = [&screen] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(screen.windowHandle(), QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents(&screen, QEvent::UpdateRequest);
    };
    idle(100);
    paint();

    QLineEdit* headline = screen.sceneEditor()->headlineField();
    headline->setFocus();
    headline->end(false);
    std::vector<double> work;
    std::vector<double> cpu;
    work.reserve(keystrokes);
    cpu.reserve(keystrokes);
    int saves = 0;
    QElapsedTimer timer;
    for (int i = 0; i < keystrokes; ++i) {
        const double cpuBefore = threadCpuMs();
        timer.start();
        typeAndPaint(headline, screen, i);
        work.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuBefore);
        // About 12 keys a second, with a pause after every 20th: the save runs while typing
        // goes on.
        const bool pause = i % 20 == 19;
        saves += pause;
        idle(pause ? 400 : 80);
    }
    screen.state().flush();

    const auto figures = [](std::vector<double> sorted) {
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&sorted](double q) {
            return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
        };
        std::printf("median %.3f ms, p99 %.3f ms, max %.3f ms\n", at(0.5), at(0.99), sorted.back());
    };
    std::printf("keystroke in the headline to the next frame, 24 projects x 24 scenes in the "
                "store, 1440x900, %d keystrokes, %d pauses with a save\n",
                keystrokes, saves);
    std::printf("wall clock: ");
    figures(work);
    std::printf("UI thread CPU: ");
    figures(cpu);
    return 0;
}
