// corvana_studio: owns the process and the main window, registers the platform services and
// shows the app's root.
//
//   corvana_studio                      the studio
//   corvana_studio --screenshot F.png [--view signin|home|studio|settings] [--size WxH]
//                  [--format 16:9|9:16|1:1]
//                                       renders the window offscreen after its first frame,
//                                       writes F.png and exits: the studio on the sample
//                                       project (widescreen unless --format names another
//                                       aspect) unless --view names another screen, at
//                                       1440x900 unless --size names another (1100x720 at
//                                       least). Uses a throwaway store and a made-up account:
//                                       no keyring, no account service.
#include "corvana_app.h"
#include "local_account_service.h"
#include "main_window.h"
#include "platform_services.h"
#include "services/store/memory_preferences.h"
#include "services/store/settings_preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

using PreviewView = corvana::CorvanaStudioApp::PreviewView;

// The argument after `option`, or nullptr.
const char* optionValue(int argc, char** argv, const char* option)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

std::optional<PreviewView> previewView(const char* name)
{
    if (!name || std::strcmp(name, "studio") == 0)
        return PreviewView::studio;
    if (std::strcmp(name, "signin") == 0)
        return PreviewView::signIn;
    if (std::strcmp(name, "home") == 0)
        return PreviewView::home;
    if (std::strcmp(name, "settings") == 0)
        return PreviewView::settings;
    return std::nullopt;
}

// "WIDTHxHEIGHT" no smaller than the window's minimum, or nothing.
std::optional<QSize> windowSize(const char* text)
{
    int width = 0;
    int height = 0;
    char end = 0;
    if (std::sscanf(text, "%dx%d%c", &width, &height, &end) != 2)
        return std::nullopt;
    const QSize size(width, height);
    const QSize least = corvana::MainWindow::minimumWindowSize;
    if (width < least.width() || height < least.height() || width > 10000 || height > 10000)
        return std::nullopt;
    return size;
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    const char* screenshot = optionValue(argc, argv, "--screenshot");
    const char* viewName = optionValue(argc, argv, "--view");
    const std::optional<PreviewView> view = previewView(viewName);
    if (viewName && !screenshot) {
        std::fprintf(stderr,
                     "corvana_studio: --view pictures a screen; use it with --screenshot\n");
        return 2;
    }
    if (!view) {
        std::fprintf(stderr, "corvana_studio: --view takes signin, home, studio or settings\n");
        return 2;
    }
    const char* sizeText = optionValue(argc, argv, "--size");
    const std::optional<QSize> size =
        sizeText ? windowSize(sizeText) : std::optional(corvana::MainWindow::initialWindowSize);
    if (sizeText && !screenshot) {
        std::fprintf(stderr,
                     "corvana_studio: --size pictures a screen; use it with --screenshot\n");
        return 2;
    }
    if (!size) {
        std::fprintf(stderr, "corvana_studio: --size takes WIDTHxHEIGHT, 1100x720 at least\n");
        return 2;
    }
    const char* formatText = optionValue(argc, argv, "--format");
    corvana::VideoFormat format;
    if (formatText && (!screenshot || *view != PreviewView::studio)) {
        std::fprintf(stderr, "corvana_studio: --format pictures the studio; use it with "
                             "--screenshot and the studio view\n");
        return 2;
    }
    if (formatText) {
        try {
            format.aspect = corvana::aspectFromName(QString::fromLocal8Bit(formatText));
        } catch (const corvana::VideoFormatError&) {
            std::fprintf(stderr, "corvana_studio: --format takes 16:9, 9:16 or 1:1\n");
            return 2;
        }
    }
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
    saveDialog.setPreferences(preferences.get());
    const corvana::Platform platform{*preferences, urlOpener, saveDialog};

    corvana::MainWindow window;
    saveDialog.setWindow(&window);
    if (screenshot) // the offscreen screen is small; picture the window at its intended size
        window.resize(*size);

    // The preview is reachable only here, for pictures: a normal run always goes through the
    // sign-in.
    auto* root = screenshot ? corvana::CorvanaStudioApp::preview(platform, *view, nullptr, format)
                            : new corvana::CorvanaStudioApp(platform);
    window.setRoot(root);
    window.setCloseGuard([root = QPointer<corvana::CorvanaStudioApp>(root)] {
        return !root || root->confirmQuit();
    });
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
