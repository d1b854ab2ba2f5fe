// Pictures of the studio for review: the start state at 1100 x 720 and 1440 x 900, the publish
// stage with an out-of-date render and with a draft, the render dialog in each phase (and
// rendering a draft), the Images, Clips and Music galleries over a library of files made with
// ffmpeg, and the studio with the user's media (a picture behind the scene, its Background row,
// the music lane and the compose gate's music), written as PNG files into the given folder.
//
//   studio_screenshots OUT_DIR
#include "panels/scene_editor/scene_editor_panel.h"
#include "screens/render_run_dialog.h"
#include "screens/studio_screen.h"
#include "services/agent/agent_service.h"
#include "services/media/background_frames.h"
#include "services/media/command_runner.h"
#include "services/media/media_library.h"
#include "state/media_shelf.h"
#include "theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <QCoro/QCoroTimer>

#include <cstdio>

using namespace corvana;
using namespace std::chrono_literals;

namespace {

// Blocks the caller for `ms` while a nested event loop runs, so that timers, layouts, repaints and
// suspended coroutines get their turn. main() never enters app.exec(), so work that needs the loop
// advances only in here or in runImport(). The times are plain waits: a picture taken after too
// short a one shows a half-finished state.
void settle(int ms = 600)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Unlike settle(), this suspends only the calling coroutine and leaves the event loop free, so a
// fake render can stay "in progress" while the pictures are taken. The timer lives in the
// coroutine's frame and so outlasts the suspension.
QCoro::Task<> pause(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

// Builds and shows a screen whose project is the sample one. `agent`, `media` and `frames` are
// handed on as plain pointers, so callers declare them before the screen and they are destroyed
// after it. `media` and `frames` may be null.
std::unique_ptr<StudioScreen> studio(AgentService& agent, QSize size, RenderJobs jobs = {},
                                     StudioOpening opening = {}, MediaShelf* media = nullptr,
                                     BackgroundFrames* frames = nullptr)
{
    // The id and the name are overwritten whatever the caller put there; the rest of `opening` is
    // kept, which is how callers choose the stage, the render details and the music.
    opening.projectId = QStringLiteral("sample");
    opening.projectName = QStringLiteral("Untitled video");
    // A caller that needs to change scenes, such as giving them a background, fills them in
    // beforehand, and they are left alone here.
    if (opening.scenes.isEmpty())
        opening.scenes = sampleScenes();
    StudioServices services;
    services.agent = &agent;
    StudioViewServices view;
    view.renderJobs = std::move(jobs);
    view.media = media;
    view.frames = frames;
    auto screen = std::make_unique<StudioScreen>(
        std::make_unique<StudioState>(opening, std::move(services)), std::move(view), [] {}, [] {},
        AppTheme::dark());
    screen->resize(size);
    screen->show();
    return screen;
}

// Qt picks the file format from the suffix of `path`. Written paths go to stdout and failures to
// stderr; a failure does not stop the run or change the exit code.
void save(const QImage& image, const QString& path)
{
    if (!image.save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// The screen with the dialog drawn over it where the window system would show it.
QImage withDialog(StudioScreen& screen, RenderDialog& dialog)
{
    // Grabbing a widget leaves out windows of their own, so the dialog is grabbed separately and
    // painted on top. It is centred by halving the space left over: a box 500 wide on a 1440 wide
    // screen starts at x = 470.
    QImage image = screen.grab().toImage();
    const QImage box = dialog.grab().toImage();
    QPainter painter(&image);
    painter.drawImage((image.width() - box.width()) / 2, (image.height() - box.height()) / 2, box);
    return image;
}

// Runs ffmpeg to its end without turning the event loop. The last of `arguments` is the output
// file, and -y replaces an existing one, where ffmpeg would otherwise ask. False means that it
// could not start, took over 120 seconds or exited with an error; the callers here go on
// regardless, and a missing file shows up at the import.
bool ffmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-y")} +
                      arguments);
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

// Runs an import to its end with the event loop turning.
void runImport(MediaShelf& shelf, QStringList paths, MediaKind kind)
{
    QEventLoop loop;
    // The lambda captures nothing and gets all it uses as parameters, because those are kept in
    // the coroutine's frame. `shelf` and `loop` are references, which hold because runImport()
    // does not return before the import is over.
    auto task = [](MediaShelf& shelf, QStringList paths, MediaKind kind,
                   QEventLoop& loop) -> QCoro::Task<> {
        co_await shelf.import(std::move(paths), kind);
        loop.quit();
    };
    QCoro::Task<> running = task(shelf, std::move(paths), kind, loop);
    // The task starts running at the call and may be finished already. Its quit() then came before
    // exec() and had no effect, so entering the loop would wait forever; hence the check that the
    // import is still under way.
    if (shelf.busy(kind))
        loop.exec();
}

// A library in `folder` with a few pictures, clips and tracks made from ffmpeg's test sources,
// and a refused file in the Images gallery.
void fillLibrary(MediaShelf& shelf, const QString& folder)
{
    const auto file = [&folder](const char* name) { return folder + u'/' + QLatin1String(name); };
    // Arguments for a single frame of a generated source. The output path is still lacking: each
    // call below appends it with <<, which puts it last, where ffmpeg expects it.
    const auto still = [](const char* source) {
        return QStringList{QStringLiteral("-f"),  QStringLiteral("lavfi"),     QStringLiteral("-i"),
                           QLatin1String(source), QStringLiteral("-frames:v"), QStringLiteral("1")};
    };
    // The generated sources have no end of their own, so -t sets the length. yuv420p is the pixel
    // format that H.264 players commonly support.
    const auto moving = [](const char* source, const char* seconds) {
        return QStringList{QStringLiteral("-f"),       QStringLiteral("lavfi"),
                           QStringLiteral("-i"),       QLatin1String(source),
                           QStringLiteral("-t"),       QLatin1String(seconds),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    };
    const auto tone = [](const char* source, const char* seconds) {
        return QStringList{QStringLiteral("-f"),  QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QLatin1String(source), QStringLiteral("-t"),    QLatin1String(seconds)};
    };
    ffmpeg(still("smptebars=s=1280x720") << file("Colour bars.png"));
    ffmpeg(still("mandelbrot=s=1280x720") << file("Mandelbrot detail.png"));
    ffmpeg(still("testsrc2=s=1280x720") << file("Test card.png"));
    ffmpeg(still("gradients=s=1280x720:seed=7") << file("Sunset gradient.jpg"));
    ffmpeg(still("cellauto=s=1280x720:rule=110") << file("Rule 110.png"));
    ffmpeg(moving("testsrc2=s=640x360:rate=30", "3") << file("Product spin.mp4"));
    ffmpeg(moving("life=s=640x360:mold=10:rate=30:ratio=0.1:death_color=#0f172a:life_color=#22d3ee",
                  "12")
           << file("Cell growth.mp4"));
    // The three clips last 3, 12 and 75 seconds, so the gallery shows short ones beside one of
    // more than a minute. The low rate keeps the longest to 75 x 10 = 750 frames.
    ffmpeg(moving("testsrc=s=640x360:rate=10", "75") << file("Countdown b-roll.mp4"));
    // Swelling like music, so the waveforms have a shape.
    ffmpeg(tone("aevalsrc=0.8*sin(2*PI*220*t)*(0.55+0.45*sin(2*PI*0.4*t))", "10")
           << file("Calm pulse.m4a"));
    // Noise between -1 and 1 under a slow swell: the factor 0.6 + 0.4 * sin runs from 0.2 to 1.0,
    // so the peaks move between 0.14 and 0.7. At 0.05 Hz one swell takes 20 seconds, which gives
    // nearly five in the 95 seconds.
    ffmpeg(tone("aevalsrc=0.7*(2*random(0)-1)*(0.6+0.4*sin(2*PI*0.05*t)):s=22050", "95")
           << file("Soft rain.m4a"));
    {
        // Plain text under a picture's suffix. The inner block closes the file, and so flushes it,
        // before the import reads it.
        QFile notes(file("notes.png"));
        if (notes.open(QIODevice::WriteOnly))
            notes.write("not a picture\n");
    }

    // One import per kind, each finished before the next begins. The text file comes last and in a
    // call of its own, after the real pictures are in.
    runImport(shelf,
              {file("Colour bars.png"), file("Mandelbrot detail.png"), file("Test card.png"),
               file("Sunset gradient.jpg"), file("Rule 110.png")},
              MediaKind::image);
    runImport(shelf,
              {file("Product spin.mp4"), file("Cell growth.mp4"), file("Countdown b-roll.mp4")},
              MediaKind::clip);
    runImport(shelf, {file("Calm pulse.m4a"), file("Soft rain.m4a")}, MediaKind::music);
    runImport(shelf, {file("notes.png")}, MediaKind::image);
}

// A library in `folder` with a picture, a clip and a tone of ffmpeg's test sources, imported
// as the studio imports them; most recent first.
QCoro::Task<QList<MediaItem>> sampleLibrary(const SystemCommandRunner& runner, QString folder)
{
    // `folder` is taken by value because it has to survive the suspensions below, while `runner`
    // is a reference that the caller must keep alive until the task ends.
    const QString picture = folder + QStringLiteral("/Mountain lake.png");
    const QString clip = folder + QStringLiteral("/City timelapse.mp4");
    const QString tone = folder + QStringLiteral("/Ambient bed.m4a");
    const QString lavfi = QStringLiteral("lavfi");
    ffmpeg({QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
            QStringLiteral("gradients=s=1280x720:c0=0xf59e0b:c1=0x7c3aed:seed=7"),
            QStringLiteral("-frames:v"), QStringLiteral("1"), picture});
    ffmpeg({QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
            QStringLiteral("testsrc2=s=640x360:rate=30"), QStringLiteral("-t"), QStringLiteral("3"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
    ffmpeg({QStringLiteral("-f"), lavfi, QStringLiteral("-i"), QStringLiteral("sine=frequency=220"),
            QStringLiteral("-t"), QStringLiteral("10"), tone});
    MediaLibrary library(runner, folder + QStringLiteral("/library"));
    QList<MediaItem> items;
    try {
        // Each item goes to the front, so importing tone, clip and picture yields picture, clip,
        // tone; main() relies on these positions. An import that throws skips the ones after it,
        // and the list comes back shorter than three.
        items.prepend(co_await library.import(tone, MediaKind::music));
        items.prepend(co_await library.import(clip, MediaKind::clip));
        items.prepend(co_await library.import(picture, MediaKind::image));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "could not make the sample library: %s\n", error.what());
    }
    co_return items;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Applied before the first widget is made, so that every screen starts out themed.
    AppTheme::dark().apply(app);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    // Nothing listens there: the chat shows "agent offline", as on a machine without Ollama.
    AgentService agent(std::make_unique<OllamaClient>(QStringLiteral("http://127.0.0.1:9")));

    // A new screen for each size, so no state carries over from one picture to the next. The files
    // are studio-1100x720.png and studio-1440x900.png.
    for (const QSize size : {QSize(1100, 720), QSize(1440, 900)}) {
        auto screen = studio(agent, size);
        settle();
        save(screen->grab().toImage(),
             out + QStringLiteral("/studio-%1x%2.png").arg(size.width()).arg(size.height()));
    }

    // The galleries with files in them.
    {
        // The order matters: the shelf uses the library, which uses the runner and the folder.
        // Destruction goes the other way round, so the temporary files are removed last.
        QTemporaryDir folder;
        SystemCommandRunner runner;
        MediaLibrary library(runner, folder.filePath(QStringLiteral("library")));
        MediaShelf shelf(library);
        fillLibrary(shelf, folder.path());
        // `rail` is the index passed to selectRail(); the numbers are not consecutive, as 2 is
        // left out. With two sizes this makes six pictures, all from the one shelf filled above.
        const struct {
            int rail;
            const char* name;
        } galleries[] = {{0, "images"}, {1, "clips"}, {3, "music"}};
        for (const QSize size : {QSize(1100, 720), QSize(1440, 900)}) {
            for (const auto& gallery : galleries) {
                auto screen = studio(agent, size, {}, {}, &shelf);
                screen->state().selectRail(gallery.rail);
                settle(300);
                save(screen->grab().toImage(), out + QStringLiteral("/gallery-%1-%2x%3.png")
                                                         .arg(QLatin1String(gallery.name))
                                                         .arg(size.width())
                                                         .arg(size.height()));
            }
        }
    }

    // At publish, with a render made before the last edit.
    {
        StudioOpening published;
        published.stage = 6;
        published.renderPath = QStringLiteral("/tmp/renders/sample/Untitled video.mp4");
        published.renderSeconds = 23.0;
        published.renderBytes = 4'280'320;
        // Stands in for the fingerprint of other scenes: it has to differ from that of the current
        // ones for the render to count as out of date.
        published.renderInputs = QStringLiteral("sha256:an-earlier-version-of-the-scenes");
        auto screen = studio(agent, QSize(1440, 900), {}, published);
        settle();
        save(screen->grab().toImage(), out + QStringLiteral("/studio-publish-outdated.png"));
    }

    // The user's media: a picture behind the selected scene, a clip behind the next one, a bed.
    {
        QTemporaryDir folder;
        SystemCommandRunner runner;
        BackgroundFrames frames(runner);
        QList<MediaItem> items;
        bool made = false;
        // The returned task is dropped, and the coroutine carries on without it. It writes to
        // `items` and `made` by reference, which is sound because the loop below does not leave
        // this block before `made` is set. That happens after a failed import too, since
        // sampleLibrary() catches the exception and returns what it has.
        [](const SystemCommandRunner& r, QString f, QList<MediaItem>& out,
           bool& done) -> QCoro::Task<> {
            out = co_await sampleLibrary(r, std::move(f));
            done = true;
        }(runner, folder.path(), items, made);
        while (!made)
            settle(50);
        // The indexes 0, 1 and 2 below need the full list; with fewer items these pictures are
        // left out and the run goes on.
        if (items.size() == 3) {
            for (const QSize size : {QSize(1100, 720), QSize(1440, 900)}) {
                StudioOpening media;
                media.stage = 5; // compose: the gate offers the music
                media.scenes = sampleScenes();
                media.scenes[1].background =
                    SceneBackground{QStringLiteral("image"), items[0].file, 0.0};
                // The last value is where in the clip the scene starts. Half a second into the
                // scene therefore shows the clip at 1.0 + 0.5 = 1.5 seconds, the frame
                // photographed further down.
                media.scenes[3].background =
                    SceneBackground{QStringLiteral("clip"), items[1].file, 1.0};
                media.music = MusicBed{items[2].file, -8.0};
                RenderJobs slow;
                // Reports the first scene as encoding, then waits 5 seconds and ends by throwing,
                // so it yields no result. The dialog is photographed 300 ms after opening and
                // closed right after, well inside that wait.
                slow.render = [](RenderJob job,
                                 RenderProgressCallback progress) -> QCoro::Task<RenderResult> {
                    progress({RenderPhase::encoding, 1, int(job.scenes.size())});
                    co_await pause(5000ms);
                    throw RenderException(QStringLiteral("Render cancelled"));
                };
                auto screen = studio(agent, size, slow, media, nullptr, &frames);
                screen->setMediaItems(items);
                // Longer than elsewhere, to give the background frames time to be fetched and
                // painted.
                settle(1500);
                // The Background row in view.
                SceneEditorPanel* inspector = screen->sceneEditor();
                if (auto* scroll = inspector->findChild<QScrollArea*>();
                    scroll && !inspector->backgroundTiles().isEmpty())
                    scroll->ensureWidgetVisible(inspector->backgroundTiles().last(), 0, 40);
                settle(200);
                save(screen->grab().toImage(), out + QStringLiteral("/studio-media-%1x%2.png")
                                                         .arg(size.width())
                                                         .arg(size.height()));
                // The clip and the dialog are photographed at the larger size only.
                if (size.width() < 1440)
                    continue;
                // The clip behind the fourth scene, its frame a second and a half in.
                screen->state().selectScene(3);
                // Scrubbing takes a time on the whole timeline, so the scene's start is added.
                // selectScene() has to come first, because scene() then gives the fourth scene.
                screen->state().scrub(screen->state().scene().startSeconds + 0.5);
                settle(2000);
                save(screen->grab().toImage(), out + QStringLiteral("/studio-media-clip.png"));
                // The render dialog with the music choice.
                screen->openRender();
                settle(300);
                save(withDialog(*screen, *screen->renderDialog()),
                     out + QStringLiteral("/dialog-music.png"));
                RenderDialog* dialog = screen->renderDialog();
                dialog->reject();
                delete dialog;
                settle(100);
            }
        }
    }

    // At publish, with a draft of the current project.
    {
        // Sets no render inputs, unlike the outdated render above, and marks the render as a
        // draft. The vertical format also gives this picture another frame shape.
        StudioOpening published;
        published.stage = 6;
        published.format = {VideoAspect::vertical, VideoSize::p1080};
        published.renderPath = QStringLiteral("/tmp/renders/sample/Untitled video.mp4");
        published.renderSeconds = 23.0;
        published.renderBytes = 1'310'720;
        published.renderQuality = RenderQuality::draft;
        auto screen = studio(agent, QSize(1440, 900), {}, published);
        settle();
        save(screen->grab().toImage(), out + QStringLiteral("/studio-publish-draft.png"));
    }

    // Counts the renders across the dialogs below. The job captures it by reference, so copies of
    // `jobs` share the one counter, and it is declared ahead of `screen` to outlive it.
    int calls = 0;
    RenderJobs jobs;
    jobs.render = [&calls](RenderJob job,
                           RenderProgressCallback progress) -> QCoro::Task<RenderResult> {
        const int count = int(job.scenes.size());
        progress({RenderPhase::encoding, 1, count});
        // The first render takes 1500 ms: the picture at 300 ms shows it running, and the one
        // after another 1500 ms shows it done. Later ones take 300 ms: the second is over when
        // photographed at 600 ms, the third is still running at 200 ms.
        co_await pause(calls++ == 0 ? 1500ms : 300ms);
        // Read after the pause, when `calls` already includes this render: 1 succeeds, 2 fails, 3
        // succeeds. This holds as long as renders do not overlap; a second one started during the
        // first one's pause would make the first fail.
        if (calls == 2)
            throw RenderException(QStringLiteral("ffmpeg is missing"));
        co_return RenderResult{QStringLiteral("/tmp/corvana-media/render/untitled-video.mp4"), 23.0,
                               4'280'320};
    };
    jobs.mediaPhase = [] { return MediaPhase::up; };
    jobs.probe = []() -> QCoro::Task<> { co_await pause(10ms); };
    auto screen = studio(agent, QSize(1440, 900), jobs);
    settle();
    screen->openRender();
    settle(300);
    save(withDialog(*screen, *screen->renderDialog()),
         out + QStringLiteral("/dialog-rendering.png"));
    settle(1500);
    save(withDialog(*screen, *screen->renderDialog()), out + QStringLiteral("/dialog-done.png"));
    // Deleted now: a deferred delete posted outside any event loop would wait for one.
    RenderDialog* finished = screen->renderDialog();
    // The pointer is fetched before the dialog is closed, and the dialog is gone before
    // openRender() is called again, so the next picture shows a new one.
    finished->reject();
    delete finished;
    settle(100);
    screen->openRender();
    settle(600);
    save(withDialog(*screen, *screen->renderDialog()), out + QStringLiteral("/dialog-error.png"));
    RenderDialog* failed = screen->renderDialog();
    failed->reject();
    delete failed;
    settle(100);

    // Draft chosen: the next render starts as one.
    screen->state().setRenderQuality(RenderQuality::draft);
    screen->openRender();
    settle(200);
    save(withDialog(*screen, *screen->renderDialog()), out + QStringLiteral("/dialog-draft.png"));
    // Reached even when pictures could not be written, so a caller has to look at stderr or at the
    // files themselves.
    return 0;
}
