// Pictures of the studio for review: the start state at 1100 x 720 and 1440 x 900, the publish
// stage with an out-of-date render and with a draft, and the render dialog in each phase (and
// rendering a draft), written as PNG files into the given folder.
//
//   studio_screenshots OUT_DIR
#include "screens/render_run_dialog.h"
#include "screens/studio_screen.h"
#include "services/agent/agent_service.h"
#include "theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <cstdio>

using namespace corvana;
using namespace std::chrono_literals;

namespace {

void settle(int ms = 600)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QCoro::Task<> pause(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

std::unique_ptr<StudioScreen> studio(AgentService& agent, QSize size, RenderJobs jobs = {},
                                     StudioOpening opening = {})
{
    opening.projectId = QStringLiteral("sample");
    opening.projectName = QStringLiteral("Untitled video");
    opening.scenes = sampleScenes();
    StudioServices services;
    services.agent = &agent;
    StudioViewServices view;
    view.renderJobs = std::move(jobs);
    auto screen = std::make_unique<StudioScreen>(
        std::make_unique<StudioState>(opening, std::move(services)), std::move(view), [] {}, [] {},
        AppTheme::dark());
    screen->resize(size);
    screen->show();
    return screen;
}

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
    QImage image = screen.grab().toImage();
    const QImage box = dialog.grab().toImage();
    QPainter painter(&image);
    painter.drawImage((image.width() - box.width()) / 2, (image.height() - box.height()) / 2, box);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppTheme::dark().apply(app);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    // Nothing listens there: the chat shows "agent offline", as on a machine without Ollama.
    AgentService agent(std::make_unique<OllamaClient>(QStringLiteral("http://127.0.0.1:9")));

    for (const QSize size : {QSize(1100, 720), QSize(1440, 900)}) {
        auto screen = studio(agent, size);
        settle();
        save(screen->grab().toImage(),
             out + QStringLiteral("/studio-%1x%2.png").arg(size.width()).arg(size.height()));
    }

    // At publish, with a render made before the last edit.
    {
        StudioOpening published;
        published.stage = 6;
        published.renderPath = QStringLiteral("/tmp/renders/sample/Untitled video.mp4");
        published.renderSeconds = 23.0;
        published.renderBytes = 4'280'320;
        published.renderInputs = QStringLiteral("sha256:an-earlier-version-of-the-scenes");
        auto screen = studio(agent, QSize(1440, 900), {}, published);
        settle();
        save(screen->grab().toImage(), out + QStringLiteral("/studio-publish-outdated.png"));
    }

    // At publish, with a draft of the current project.
    {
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

    int calls = 0;
    RenderJobs jobs;
    jobs.render = [&calls](RenderJob job,
                           RenderProgressCallback progress) -> QCoro::Task<RenderResult> {
        const int count = int(job.scenes.size());
        progress({RenderPhase::encoding, 1, count});
        co_await pause(calls++ == 0 ? 1500ms : 300ms);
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
    return 0;
}
