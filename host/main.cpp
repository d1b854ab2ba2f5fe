// corvana_studio: owns the process and the main window, registers the platform services and
// shows the app's root.
//
//   corvana_studio                      the studio
//   corvana_studio --screenshot F.png   renders the window offscreen after its first frame,
//                                       writes F.png and exits (uses a throwaway store)
#include "corvana_app.h"
#include "local_account_service.h"
#include "main_window.h"
#include "platform_services.h"
#include "services/memory_preferences.h"
#include "services/settings_preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The argument after --screenshot, or nullptr.
const char* screenshotPath(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0)
            return argv[i + 1];
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    const char* screenshot = screenshotPath(argc, argv);
    if (screenshot && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    corvana::prepareApplication(app);

    if (!screenshot) {
        const QUrl localDefault(QStringLiteral(CORVANA_DEFAULT_ACCOUNT_URL));
        const QUrl accountUrl(qEnvironmentVariable("CORVANA_ACCOUNT_URL", localDefault.toString()));
        const auto outcome = corvana::ensureLocalAccountService(
            accountUrl, localDefault, corvana::bundledAccountServiceProgram());
        if (outcome == corvana::LocalServiceOutcome::NotInstalled)
            std::fprintf(stderr,
                         "corvana_studio: corvana-accounts is not installed beside the "
                         "studio; signing in needs it running at %s\n",
                         CORVANA_DEFAULT_ACCOUNT_URL);
        else if (outcome == corvana::LocalServiceOutcome::NotAnswering)
            std::fprintf(stderr,
                         "corvana_studio: the account service started but does not "
                         "answer at %s\n",
                         CORVANA_DEFAULT_ACCOUNT_URL);
    }

    // The services outlive the window: the studio saves once more as the window closes.
    std::unique_ptr<corvana::PreferencesStore> preferences;
    if (screenshot)
        preferences = std::make_unique<corvana::MemoryPreferences>();
    else
        preferences = std::make_unique<corvana::SettingsPreferences>();
    corvana::DesktopUrlOpener urlOpener;
    corvana::FileSaveDialog saveDialog;
    const corvana::Platform platform{*preferences, urlOpener, saveDialog};

    corvana::MainWindow window;
    saveDialog.setWindow(&window);
    if (screenshot) // the offscreen screen is small; picture the window at its intended size
        window.resize(corvana::MainWindow::initialWindowSize);

    window.setRoot(new corvana::CorvanaStudioApp(platform));
    window.show();

    if (screenshot) {
        // Queued behind the first paint of the shown window.
        QTimer::singleShot(0, &window, [&window, &sinceStart, screenshot] {
            const QImage image = window.grab().toImage();
            const qint64 elapsed = sinceStart.elapsed();
            if (!image.save(QString::fromLocal8Bit(screenshot))) {
                std::fprintf(stderr, "corvana_studio: could not write %s\n", screenshot);
                QApplication::exit(1);
                return;
            }
            std::fprintf(stderr, "first frame after %lld ms\n", static_cast<long long>(elapsed));
            QApplication::exit(0);
        });
    }
    return QApplication::exec();
}
