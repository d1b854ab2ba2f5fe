#include "panels/render_dialog/render_dialog.h"
#include "services/command_runner.h"
#include "services/render_client.h"
#include "theme/theme.h"

#include "async_test.h"
#include "media_test.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace corvana;
using namespace std::chrono_literals;

namespace {

using test::pause;

// A renderer that reports one scene, waits a little and then succeeds or fails as told.
struct ScriptedRenderer {
    int calls = 0;
    int cancels = 0;
    bool fail = false;
    bool cancelled = false;
    QString path = QStringLiteral("/tmp/render/corvana_1.mp4");

    QCoro::Task<RenderResult> render(Json payload, RenderProgressCallback progress)
    {
        ++calls;
        cancelled = false;
        const int count = int(payload.size());
        progress({RenderPhase::narrating, 0, count});
        progress({RenderPhase::encoding, 1, count});
        co_await pause(40ms);
        if (cancelled)
            throw RenderException(QStringLiteral("Render cancelled"));
        if (fail)
            throw RenderException(QStringLiteral("ffmpeg failed"));
        co_return RenderResult{path, 2.6, 1536};
    }
};

} // namespace

class RenderDialogTest : public ::testing::Test {
protected:
    ScriptedRenderer renderer;
    MediaPhase media = MediaPhase::down;
    int probes = 0;
    QList<RenderResult> rendered;
    QStringList notices;
    QStringList asked;
    std::optional<QString> savePath;
    QStringList played;

    RenderJobs jobs()
    {
        RenderJobs jobs;
        jobs.render = [this](Json payload, QString, QString, RenderProgressCallback progress) {
            return renderer.render(std::move(payload), std::move(progress));
        };
        jobs.cancel = [this] {
            ++renderer.cancels;
            renderer.cancelled = true;
        };
        jobs.probe = [this]() -> QCoro::Task<> {
            ++probes;
            co_await pause(20ms);
        };
        jobs.mediaPhase = [this] { return media; };
        jobs.chooseSavePath = [this](const QString& name) {
            asked.append(name);
            return savePath;
        };
        jobs.play = [this](const QString& path) { played.append(path); };
        return jobs;
    }

    RenderDialog* open(const QString& runtime = QStringLiteral("ffmpeg"), RenderJobs given = {})
    {
        auto* run = new RenderRun(given.render ? std::move(given) : jobs(),
                                  {Json::parse(R"([{"seconds":1},{"seconds":2}])"), runtime,
                                   QStringLiteral("Fred"), QStringLiteral("My Video: Part 2")},
                                  [this](const RenderResult& r) { rendered.append(r); });
        QObject::connect(run, &RenderRun::notice,
                         [this](const QString& message) { notices.append(message); });
        auto* dialog = new RenderDialog(AppTheme::dark(), run);
        dialog->start();
        return dialog;
    }
};

TEST_F(RenderDialogTest, RendersWithProgressThenOffersTheFile)
{
    std::unique_ptr<RenderDialog> dialog(open());
    EXPECT_EQ(dialog->titleLabel()->text(), u"Rendering");
    EXPECT_EQ(dialog->bodyLabel()->text(), u"Compositing 2 scenes with ffmpeg + narration\u2026");
    EXPECT_EQ(dialog->progressLabel()->text(), u"Scene 2 of 2 \u00B7 encoding");
    EXPECT_EQ(dialog->progressBar()->maximum(), 3) << "each scene, then the join";
    EXPECT_EQ(dialog->progressBar()->value(), 1);
    EXPECT_TRUE(dialog->button(QStringLiteral("Cancel"))->isVisible());

    QTRY_COMPARE_WITH_TIMEOUT(dialog->run().phase(), RenderRun::Phase::done, 2000);
    EXPECT_EQ(dialog->titleLabel()->text(), u"Render complete");
    EXPECT_EQ(dialog->fileLabel()->text(), u"corvana_1.mp4");
    EXPECT_EQ(dialog->summaryLabel()->text(), u"3s \u00B7 2 KB");
    ASSERT_EQ(rendered.size(), 1);
    EXPECT_FALSE(dialog->button(QStringLiteral("Cancel"))->isVisible());

    // Save a copy: cancelled shows nothing; chosen copies, failing says so.
    QTest::mouseClick(dialog->button(QStringLiteral("Save a copy")), Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{QStringLiteral("my-video-part-2.mp4")});
    QTest::qWait(20);
    EXPECT_TRUE(notices.isEmpty());
    savePath = QStringLiteral("/nonexistent-folder/x.mp4");
    QTest::mouseClick(dialog->button(QStringLiteral("Save a copy")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(notices, QStringList{QStringLiteral("Could not save the file.")},
                              2000);
    QTest::mouseClick(dialog->button(QStringLiteral("Play")), Qt::LeftButton);
    EXPECT_EQ(played, QStringList{renderer.path});
    QTest::mouseClick(dialog->button(QStringLiteral("Done")), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(renderer.cancels, 0) << "nothing left to cancel";
}

TEST_F(RenderDialogTest, CancelStopsTheRenderAndDropsItsResult)
{
    std::unique_ptr<RenderDialog> dialog(open(QStringLiteral("remotion")));
    EXPECT_EQ(dialog->bodyLabel()->text(),
              u"Rendering 2 cinematic scenes (motion graphics + narration)\u2026");
    QTest::mouseClick(dialog->button(QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(renderer.cancels, 1);
    QTest::qWait(100);
    EXPECT_TRUE(rendered.isEmpty());
}

TEST_F(RenderDialogTest, StartAndRetryProbesAndRendersAgainOnlyWhenMediaIsUp)
{
    renderer.fail = true;
    std::unique_ptr<RenderDialog> dialog(open());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->run().phase(), RenderRun::Phase::error, 2000);
    EXPECT_EQ(dialog->titleLabel()->text(), u"Render failed");
    QPushButton* retry = dialog->button(QStringLiteral("Start & retry"));
    ASSERT_TRUE(retry->isVisible());

    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retry->text(), u"Starting\u2026");
    EXPECT_FALSE(retry->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(retry->isEnabled(), 2000);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(renderer.calls, 1) << "media still down: no render";
    EXPECT_EQ(dialog->run().phase(), RenderRun::Phase::error);

    media = MediaPhase::up;
    renderer.fail = false;
    QTest::mouseClick(retry, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->run().phase(), RenderRun::Phase::rendering, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->run().phase(), RenderRun::Phase::done, 2000);
    EXPECT_EQ(renderer.calls, 2);
    EXPECT_EQ(rendered.size(), 1) << "once, for the new result";
}

TEST_F(RenderDialogTest, ClosingWhileRetryProbesDropsEverything)
{
    renderer.fail = true;
    auto* dialog = open();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->run().phase(), RenderRun::Phase::error, 2000);
    media = MediaPhase::up;
    QTest::mouseClick(dialog->button(QStringLiteral("Start & retry")), Qt::LeftButton);
    delete dialog;
    QTest::qWait(100);
    EXPECT_EQ(renderer.calls, 1);
}

// The real renderer, real ffmpeg and speech stand-ins that write real audio.
TEST_F(RenderDialogTest, EndToEndThroughTheRealRenderer)
{
    test::ScopedTempDir temp{QStringLiteral("render-dialog")};
    test::FakeTools tools;
    test::addSpeechTools(tools, "0.5");
    SystemCommandRunner runner;
    RenderClient client(runner);
    RenderJobs real = jobs();
    real.render = [&client](Json payload, QString runtime, QString voice,
                            RenderProgressCallback progress) {
        return client.render(std::move(payload), std::move(runtime), std::move(voice),
                             std::move(progress));
    };
    real.cancel = [&client] { client.cancel(); };
    auto* run =
        new RenderRun(std::move(real),
                      {Json::parse(R"([{"headline":"Hello","seconds":1}])"),
                       QStringLiteral("ffmpeg"), QStringLiteral("Fred"), QStringLiteral("E2E")},
                      [this](const RenderResult& r) { rendered.append(r); });
    std::unique_ptr<RenderDialog> dialog(new RenderDialog(AppTheme::dark(), run));
    dialog->start();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->run().phase() != RenderRun::Phase::rendering, 240000);
    ASSERT_EQ(dialog->run().phase(), RenderRun::Phase::done);
    ASSERT_EQ(rendered.size(), 1);
    const test::MediaInfo info = test::probeMedia(rendered[0].path);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_GT(info.duration, 0.5); // the scene, however the renderer pads its narration
    EXPECT_EQ(dialog->fileLabel()->text(), RenderRun::fileName(rendered[0].path));
    EXPECT_EQ(dialog->progressBar()->value(), dialog->progressBar()->maximum());

    // Save a copy into a real folder.
    QTemporaryDir target;
    savePath = target.filePath(QStringLiteral("copy.mp4"));
    QTest::mouseClick(dialog->button(QStringLiteral("Save a copy")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10000);
    EXPECT_EQ(notices[0], QStringLiteral("Saved to ") + *savePath);
    EXPECT_EQ(QFile(*savePath).size(), rendered[0].bytes);
}
