#include "panels/render_dialog/music_choice.h"
#include "screens/render_run_dialog.h"
#include "services/media/command_runner.h"
#include "services/media/render_client.h"
#include "theme/theme.h"

#include "async_test.h"
#include "media_test.h"
#include "render_test.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace corvana;
using namespace std::chrono_literals;

namespace {

using test::pause;

// A renderer that reports one scene, waits a little and then succeeds or fails as told.
struct ScriptedRenderer {
    // Counts renders begun, cancelled and failed ones included, since it goes up before the wait.
    int calls = 0;
    int cancels = 0;
    // Read after the wait, so a change made while a render is under way still decides how that
    // render ends.
    bool fail = false;
    // One flag shared by all renders: the next render() clears it, so a render begun while a
    // cancelled one still waits would undo that cancel.
    bool cancelled = false;
    // Just a name: the scripted render writes no file there, so labels and the played path can be
    // checked with it but not a copy that succeeds.
    QString path = QStringLiteral("/tmp/render/corvana_1.mp4");

    QList<std::optional<MusicBed>> beds; // each render's music
    QList<RenderQuality> qualities;      // what each render was asked for

    // A QCoro task starts at once, so everything up to the first co_await runs inside the call and
    // both progress reports are delivered before render() returns. That is what lets tests read
    // the labels straight after start(). The parameters are taken by value so that they live in
    // the coroutine and outlast the caller's own.
    QCoro::Task<RenderResult> render(RenderJob job, RenderProgressCallback progress)
    {
        ++calls;
        beds.append(job.music);
        qualities.append(job.quality);
        cancelled = false;
        const int count = int(job.scenes.size());
        // The second report replaces the first on screen. The scene index counts from 0, so with
        // two scenes {encoding, 1, 2} is shown as "Scene 2 of 2".
        progress({RenderPhase::narrating, 0, count});
        progress({RenderPhase::encoding, 1, count});
        // The time in which a test can click Cancel or choose another quality or music bed while
        // the phase is still rendering.
        co_await pause(40ms);
        // Tested before `fail`, so a render that is both cancelled and told to fail ends as
        // cancelled.
        if (cancelled)
            throw RenderException(QStringLiteral("Render cancelled"));
        if (fail)
            throw RenderException(QStringLiteral("ffmpeg failed"));
        // Both figures need rounding on their way to the summary label: 2.6 seconds is shown as
        // "3s", and 1536 bytes, which is 1.5 times 1024, as "2 KB".
        RenderResult result{path, 2.6, 1536};
        result.quality = job.quality;
        co_return result;
    }
};

} // namespace

// GoogleTest builds a new fixture for each test, so the counters start at zero there, but a test
// that loops over cases must reset them itself. The lambdas made here hold `this`, so a dialog
// must be gone before the fixture is.
class RenderDialogTest : public ::testing::Test {
protected:
    ScriptedRenderer renderer;
    // Down unless a test says otherwise, so a plain failure leads to the "Start & retry" offer.
    MediaPhase media = MediaPhase::down;
    int probes = 0;
    QList<RenderResult> rendered;
    QStringList notices;
    QStringList asked;
    // What the file chooser answers; without a value it stands for a user who cancelled it.
    std::optional<QString> savePath;
    QStringList played;

    // The lambdas read the fields when they are called, not when the table is built, so a test may
    // change `media` or `savePath` after the dialog is open.
    RenderJobs jobs()
    {
        RenderJobs jobs;
        jobs.render = [this](RenderJob job, RenderProgressCallback progress) {
            return renderer.render(std::move(job), std::move(progress));
        };
        // Nothing stops here: the scripted render sees the flag when its wait ends and throws
        // then.
        jobs.cancel = [this] {
            ++renderer.cancels;
            renderer.cancelled = true;
        };
        // Counted before the wait, so a probe shows in `probes` as soon as it begins; `media` is
        // left as the test set it. The captures of a coroutine lambda live in the lambda object,
        // not in the coroutine, so `this` is used before the wait and not after it: the job table
        // may have been deleted by then.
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

    // Two scenes, of one and two seconds, which is where the scene counts in the expected texts
    // come from.
    RenderRunDialog* open(const QString& runtime = QStringLiteral("ffmpeg"), RenderJobs given = {})
    {
        return openJob(test::renderJob(Json::parse(R"([{"seconds":1},{"seconds":2}])"), runtime,
                                       QStringLiteral("Fred")),
                       std::move(given));
    }

    // Uses `given` if it has a render function and otherwise ignores it whole for the fixture's
    // jobs(), so a table with only some other member set has no effect. The colon in the title is
    // there for the suggested file name, which must come out without it. The dialog is returned
    // already started and belongs to the caller.
    RenderRunDialog* openJob(RenderJob job, RenderJobs given = {})
    {
        auto* run = new RenderRun(given.render ? std::move(given) : jobs(),
                                  {std::move(job), QStringLiteral("My Video: Part 2")},
                                  [this](const RenderResult& r) { rendered.append(r); });
        // Connected before start() so that a notice sent during the start is recorded too.
        QObject::connect(run, &RenderRun::notice,
                         [this](const QString& message) { notices.append(message); });
        auto* dialog = new RenderRunDialog(AppTheme::dark(), run);
        dialog->start();
        return dialog;
    }
};

TEST_F(RenderDialogTest, RendersWithProgressThenOffersTheFile)
{
    // No event loop turns between here and the first QTRY, so the checks in between see the state
    // that start() left behind, with the render still in its wait.
    std::unique_ptr<RenderRunDialog> dialog(open());
    EXPECT_EQ(dialog->titleLabel()->text(), u"Rendering");
    EXPECT_EQ(dialog->bodyLabel()->text(), u"Compositing 2 scenes with ffmpeg + narration\u2026");
    EXPECT_EQ(dialog->progressLabel()->text(), u"Scene 2 of 2 \u00B7 encoding");
    EXPECT_EQ(dialog->progressBar()->maximum(), 3) << "each scene, then the join";
    EXPECT_EQ(dialog->progressBar()->value(), 1);
    // isVisible() is true only if the parents are shown as well, so this also proves that the
    // dialog itself is on screen.
    EXPECT_TRUE(dialog->button(QStringLiteral("Cancel"))->isVisible());

    QTRY_COMPARE_WITH_TIMEOUT(dialog->run().phase(), RenderRun::Phase::done, 2000);
    EXPECT_EQ(dialog->titleLabel()->text(), u"Render complete");
    EXPECT_EQ(dialog->fileLabel()->text(), u"corvana_1.mp4");
    EXPECT_EQ(dialog->summaryLabel()->text(), u"3s \u00B7 2 KB");
    ASSERT_EQ(rendered.size(), 1);
    EXPECT_FALSE(dialog->button(QStringLiteral("Cancel"))->isVisible());

    // Save a copy: cancelled shows nothing; chosen copies, failing says so.
    QTest::mouseClick(dialog->button(QStringLiteral("Save a copy")), Qt::LeftButton);
    // "My Video: Part 2" loses its colon and gains the extension. The name is recorded although
    // the chooser is then cancelled.
    EXPECT_EQ(asked, QStringList{QStringLiteral("My Video Part 2.mp4")});
    // Gives the event loop time to deliver a late notice; without it the check for none could pass
    // too early.
    QTest::qWait(20);
    EXPECT_TRUE(notices.isEmpty());
    savePath = QStringLiteral("/nonexistent-folder/x.mp4");
    QTest::mouseClick(dialog->button(QStringLiteral("Save a copy")), Qt::LeftButton);
    // Compares the whole list, so the cancelled attempt before must have added nothing and the
    // failed one exactly one notice.
    QTRY_COMPARE_WITH_TIMEOUT(notices, QStringList{QStringLiteral("Could not save the file.")},
                              2000);
    QTest::mouseClick(dialog->button(QStringLiteral("Play")), Qt::LeftButton);
    // Playing needs the full path, though the label shows just the file's name.
    EXPECT_EQ(played, QStringList{renderer.path});
    QTest::mouseClick(dialog->button(QStringLiteral("Done")), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(renderer.cancels, 0) << "nothing left to cancel";
}

// The quality picker: the choice made while rendering starts the render again at it, and the
// header, the body and the copy's suggested name say what was made.
TEST_F(RenderDialogTest, TheChosenQualityReachesTheJobAndNamesTheCopy)
{
    using Q = RenderQuality;
    const VideoFormat vertical4k{VideoAspect::vertical, VideoSize::p2160};
    // A run starts at standard, so a second quality in `asked` means that the click cancelled the
    // first render and began another. Clicking the segment already selected adds none. A draft has
    // 720 on its short side whatever the format's size: vertical 2160 × 3840 becomes 720 × 1280,
    // while the format line and the copy's name still give the size chosen for the video.
    const struct {
        const char* runtime;
        VideoFormat format;
        const char* choose; // the segment clicked while rendering; "" none
        QList<Q> asked;     // the quality of each render the renderer was asked for
        const char* header;
        const char* formatLine; // the body's second line; "" none
        const char* copyName;
    } cases[] = {
        {"ffmpeg", {}, "", {Q::standard}, "ffmpeg \u00B7 1080p", "", "My Video Part 2.mp4"},
        {"ffmpeg", {}, "standard", {Q::standard}, "ffmpeg \u00B7 1080p", "", "My Video Part 2.mp4"},
        {"ffmpeg",
         {},
         "draft",
         {Q::standard, Q::draft},
         "ffmpeg \u00B7 720p",
         "Widescreen 16:9 \u00B7 1080p \u00B7 draft at 1280 \u00D7 720",
         "My Video Part 2 (draft).mp4"},
        {"motion",
         vertical4k,
         "",
         {Q::standard},
         "motion \u00B7 2160p",
         "Vertical 9:16 \u00B7 2160p \u00B7 2160 \u00D7 3840",
         "My Video Part 2 (vertical, 4K).mp4"},
        {"motion",
         vertical4k,
         "draft",
         {Q::standard, Q::draft},
         "motion \u00B7 720p",
         "Vertical 9:16 \u00B7 2160p \u00B7 draft at 720 \u00D7 1280",
         "My Video Part 2 (vertical, 4K, draft).mp4"},
        // The composer makes no drafts: the picker takes no click.
        {"remotion",
         {},
         "draft",
         {Q::standard},
         "remotion \u00B7 1080p",
         "",
         "My Video Part 2.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runtime) + " " + c.choose + " " + c.copyName);
        // One fixture serves all the cases, so the records are cleared here; otherwise `asked` and
        // the render count would carry over. `savePath` stays without a value, so "Save a copy"
        // records a name and copies nothing.
        renderer = {};
        rendered.clear();
        asked.clear();
        RenderJob job = test::renderJob(Json::parse(R"([{"seconds":1},{"seconds":2}])"),
                                        QString::fromUtf8(c.runtime), QStringLiteral("Fred"));
        job.format = c.format;
        std::unique_ptr<RenderRunDialog> dialog(openJob(std::move(job)));
        QToolButton* standard = dialog->qualityButton(QStringLiteral("standard"));
        QToolButton* draft = dialog->qualityButton(QStringLiteral("draft"));
        ASSERT_NE(standard, nullptr);
        ASSERT_NE(draft, nullptr);
        EXPECT_EQ(draft->text(), u"Draft \u00B7 720p, faster");
        EXPECT_TRUE(standard->property("selected").toBool());
        // The string_view makes this compare characters; != on two char pointers would compare
        // addresses.
        const bool drafts = std::string_view(c.runtime) != "remotion";
        EXPECT_EQ(draft->isEnabled(), drafts);
        // The first character of an empty string is its terminating zero, so "" skips the click.
        // For "remotion" the click lands on a disabled button, which ignores it.
        if (*c.choose)
            QTest::mouseClick(dialog->qualityButton(QString::fromUtf8(c.choose)), Qt::LeftButton);
        // Read with no wait after the click: the header and the body follow the choice at once,
        // not when the new render ends.
        EXPECT_EQ(dialog->runtimeLabel()->text(), QString::fromUtf8(c.header));
        const QStringList body = dialog->bodyLabel()->text().split(u'\n');
        // value(1) gives an empty string when the body has one line, which is what the cases
        // without a format line expect; an index would be out of range there.
        EXPECT_EQ(body.value(1), QString::fromUtf8(c.formatLine));

        QTRY_COMPARE_WITH_TIMEOUT(dialog->run().phase(), RenderRun::Phase::done, 2000);
        EXPECT_EQ(renderer.qualities, c.asked);
        ASSERT_EQ(rendered.size(), 1) << "the cancelled render recorded nothing";
        EXPECT_EQ(rendered[0].quality, c.asked.back());
        EXPECT_EQ(draft->property("selected").toBool(), c.asked.back() == Q::draft);
        EXPECT_FALSE(draft->isEnabled()) << "done: the picker shows what was made";
        EXPECT_FALSE(standard->isEnabled());
        // Clicked after the render is done, so the suggested name must come from the quality that
        // was made.
        QTest::mouseClick(dialog->button(QStringLiteral("Save a copy")), Qt::LeftButton);
        EXPECT_EQ(asked, QStringList{QString::fromUtf8(c.copyName)});
    }
}

TEST_F(RenderDialogTest, CancelStopsTheRenderAndDropsItsResult)
{
    std::unique_ptr<RenderRunDialog> dialog(open(QStringLiteral("remotion")));
    EXPECT_EQ(dialog->bodyLabel()->text(),
              u"Rendering 2 cinematic scenes (motion graphics + narration)\u2026");
    QTest::mouseClick(dialog->button(QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(renderer.cancels, 1);
    // Longer than the scripted render's 40 ms, so by now the cancelled render has ended and a
    // result it wrongly delivered would be in `rendered`.
    QTest::qWait(100);
    EXPECT_TRUE(rendered.isEmpty());
}

// Goes from a failure through a retry with the tools still down to one with them up. The fixture's
// probe never changes `media`, so the test decides what each retry finds.
TEST_F(RenderDialogTest, StartAndRetryProbesAndRendersAgainOnlyWhenMediaIsUp)
{
    renderer.fail = true;
    std::unique_ptr<RenderRunDialog> dialog(open());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->run().phase(), RenderRun::Phase::error, 2000);
    EXPECT_EQ(dialog->titleLabel()->text(), u"Render failed");
    EXPECT_EQ(dialog->errorLabel()->text(), u"ffmpeg failed");
    EXPECT_EQ(probes, 1) << "the failure asks whether the media tools run";
    EXPECT_TRUE(dialog->mediaHintLabel()->isVisible());
    QPushButton* retry = dialog->button(QStringLiteral("Start & retry"));
    ASSERT_TRUE(retry->isVisible());

    QTest::mouseClick(retry, Qt::LeftButton);
    // The click starts the 20 ms probe and returns, so the button is seen here in its waiting
    // state.
    EXPECT_EQ(retry->text(), u"Starting\u2026");
    EXPECT_FALSE(retry->isEnabled());
    // The button coming back is the sign that the probe has ended, so the counts below are final
    // for this retry.
    QTRY_VERIFY_WITH_TIMEOUT(retry->isEnabled(), 2000);
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(renderer.calls, 1) << "media still down: no render";
    EXPECT_EQ(dialog->run().phase(), RenderRun::Phase::error);

    // Both switches change before the second click: `media` is read once the probe is over and
    // `fail` at the end of the new render.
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
    // With the tools up, the probe would lead to a second render if the run went on, so a count
    // that stays at 1 proves that it did not.
    media = MediaPhase::up;
    QTest::mouseClick(dialog->button(QStringLiteral("Start & retry")), Qt::LeftButton);
    // Deleted within the probe's 20 ms; the wait that follows is long enough for the probe to
    // finish with the dialog gone.
    delete dialog;
    QTest::qWait(100);
    EXPECT_EQ(renderer.calls, 1);
}

// Failures of the real renderer, with stand-in tools that fail: the dialog shows the render's
// own message, and offers "Start & retry" only when the media tools are in fact not running.
TEST_F(RenderDialogTest, AFailureShowsTheRendersOwnMessage)
{
    const struct {
        const char* name;
        // Shell code put in front of the speaking command. The script gets the text to speak as
        // `$6` and the file to write as `$4`, so a `case` on `$6` can fail for one scene and let
        // the others speak.
        QByteArray say;                           // the narration tool; empty: speaks
        QByteArray ffmpeg;                        // the encoder; empty: the real one
        QList<std::pair<QString, double>> scenes; // headline and seconds of the studio's scenes
        // The last two cases fail in the same way and differ in this alone, which shows that the
        // retry offer follows the state of the tools and not the message.
        MediaPhase media;
        QString message; // the start of the message shown
    } cases[] = {
        {"narration of scene 2",
         "case \"$6\" in Second) echo 'voice Fred broke' >&2; exit 1;; esac\n",
         "",
         {{QStringLiteral("First"), 1}, {QStringLiteral("Second"), 1}},
         MediaPhase::up,
         QStringLiteral("Narration failed for scene 2 (say: voice Fred broke)")},
        {"a limit",
         "",
         "",
         {{QStringLiteral("Long"), 601}},
         MediaPhase::up,
         QStringLiteral("scene 1: \"seconds\" must be a number above 0 and at most 600")},
        {"the encoder",
         "",
         "echo 'Unknown encoder libx264' >&2; exit 1\n",
         {{QStringLiteral("Hi"), 1}},
         MediaPhase::up,
         QStringLiteral("Encoding failed for scene 1 (ffmpeg: Unknown encoder libx264)")},
        {"the tools not running",
         "",
         "echo 'Unknown encoder libx264' >&2; exit 1\n",
         {{QStringLiteral("Hi"), 1}},
         MediaPhase::down,
         QStringLiteral("Encoding failed for scene 1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedTempDir temp{QStringLiteral("render-dialog")};
        test::FakeTools tools;
        test::addSpeechTools(tools, "0.5");
        if (!c.say.isEmpty()) {
            // Fails as told, else speaks as the stand-in does.
            const QByteArray speak = "exec '" + test::realFfmpeg().toLocal8Bit() +
                                     "' -v error -y -f lavfi -i sine=duration=0.5 \"$4\"\n";
            // A script that exits never reaches the speaking command: "First" gets its half-second
            // tone and "Second" ends with status 1. The tone is made through the full path of the
            // real ffmpeg, so it doesn't depend on which `ffmpeg` a case sets up.
            tools.add(QStringLiteral("say"), c.say + speak);
        }
        if (!c.ffmpeg.isEmpty())
            tools.add(QStringLiteral("ffmpeg"), c.ffmpeg);
        // Runner, client and then dialog are declared in order of use. Destructors run in reverse,
        // so the dialog and its run go before the client that their render function refers to.
        SystemCommandRunner runner;
        RenderClient client(runner, RenderOptions{.cacheDirectory = QString()});
        media = c.media;
        // Keeps the fixture's probe, media phase, save and play and replaces the render alone.
        RenderJobs real = jobs();
        // Hands the client's task on instead of awaiting it, so the lambda is no coroutine itself
        // and its captures aren't needed once it has returned.
        real.render = [&client](RenderJob job, RenderProgressCallback progress) {
            return client.render(std::move(job), std::move(progress));
        };
        QList<Scene> scenes;
        for (const auto& [headline, seconds] : c.scenes) {
            Scene scene;
            scene.headline = headline;
            scene.endSeconds = seconds;
            scenes.append(scene);
        }
        auto* run = new RenderRun(
            std::move(real),
            {RenderJob::fromScenes(scenes, RenderRuntime::ffmpeg, QStringLiteral("Fred")), {}},
            [this](const RenderResult& r) { rendered.append(r); });
        std::unique_ptr<RenderRunDialog> dialog(new RenderRunDialog(AppTheme::dark(), run));
        dialog->start();
        // Waits for the end of rendering, whatever it is, and lets the next line judge it, so a
        // wrong outcome fails at once instead of after the full two minutes.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->run().phase() != RenderRun::Phase::rendering, 120000);
        ASSERT_EQ(dialog->run().phase(), RenderRun::Phase::error);
        EXPECT_EQ(dialog->titleLabel()->text(), u"Render failed");
        EXPECT_TRUE(dialog->errorLabel()->isVisible());
        EXPECT_TRUE(dialog->errorLabel()->text().startsWith(c.message))
            << dialog->errorLabel()->text().toStdString();
        // The message carries a tool's own output. In a label that detects rich text, anything
        // like a tag in it would be taken as formatting and vanish from view.
        EXPECT_EQ(dialog->errorLabel()->textFormat(), Qt::PlainText);
        const bool down = c.media != MediaPhase::up;
        EXPECT_EQ(dialog->mediaHintLabel()->isVisible(), down);
        EXPECT_EQ(dialog->button(QStringLiteral("Start & retry"))->isVisible(), down);
        EXPECT_TRUE(dialog->button(QStringLiteral("Close"))->isVisible());
    }
    // Checked once after the loop: `rendered` isn't cleared between cases, so a result from any of
    // them would still be here.
    EXPECT_TRUE(rendered.isEmpty());
}

// A render cancelled from outside the dialog (the window closing) is no failure.
TEST_F(RenderDialogTest, ACancelledRenderIsNotAFailure)
{
    test::ScopedTempDir temp{QStringLiteral("render-dialog")};
    test::FakeTools tools;
    test::addSpeechTools(tools, "0.5");
    // `$0.pid` puts the process id beside the script, as say.pid in the tools' folder. `exec`
    // makes sleep take over the shell's process, so the id in the file is that of the process to
    // be stopped.
    tools.add(QStringLiteral("say"), "echo $$ > \"$0.pid\"; exec sleep 60\n");
    SystemCommandRunner runner;
    RenderClient client(runner, RenderOptions{.cacheDirectory = QString()});
    // Down on purpose: a cancel mistaken for a failure would then probe and offer the retry, and
    // the checks at the end would catch it.
    media = MediaPhase::down;
    RenderJobs real = jobs();
    real.render = [&client](RenderJob job, RenderProgressCallback progress) {
        return client.render(std::move(job), std::move(progress));
    };
    auto* run = new RenderRun(std::move(real),
                              {test::renderJob(Json::parse(R"([{"headline":"Hi","seconds":1}])"),
                                               QStringLiteral("ffmpeg"), QStringLiteral("Fred")),
                               {}},
                              [this](const RenderResult& r) { rendered.append(r); });
    std::unique_ptr<RenderRunDialog> dialog(new RenderRunDialog(AppTheme::dark(), run));
    dialog->start();
    const QString pidFile = tools.path() + QStringLiteral("/say.pid");
    // Without this wait the cancel could come before a tool has started, and the last check would
    // prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(test::processRunning(pidFile), 60000);
    // Goes straight to the client, past the dialog and the run, so the run learns of the cancel
    // from how its render ends.
    client.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->run().phase(), RenderRun::Phase::cancelled, 60000);
    EXPECT_EQ(dialog->titleLabel()->text(), u"Render cancelled");
    EXPECT_FALSE(dialog->errorLabel()->isVisible());
    EXPECT_FALSE(dialog->button(QStringLiteral("Start & retry"))->isVisible());
    EXPECT_TRUE(dialog->button(QStringLiteral("Close"))->isVisible());
    EXPECT_EQ(probes, 0);
    EXPECT_FALSE(test::processRunning(pidFile));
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
    real.render = [&client](RenderJob job, RenderProgressCallback progress) {
        return client.render(std::move(job), std::move(progress));
    };
    // Sends the dialog's cancel to the client; the fixture's own would merely set the scripted
    // renderer's flag.
    real.cancel = [&client] { client.cancel(); };
    auto* run = new RenderRun(std::move(real),
                              {test::renderJob(Json::parse(R"([{"headline":"Hello","seconds":1}])"),
                                               QStringLiteral("ffmpeg"), QStringLiteral("Fred")),
                               QStringLiteral("E2E")},
                              [this](const RenderResult& r) { rendered.append(r); });
    std::unique_ptr<RenderRunDialog> dialog(new RenderRunDialog(AppTheme::dark(), run));
    dialog->start();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->run().phase() != RenderRun::Phase::rendering, 240000);
    ASSERT_EQ(dialog->run().phase(), RenderRun::Phase::done);
    ASSERT_EQ(rendered.size(), 1);
    // Measures the file that was written, so the size is checked apart from what the result says
    // of itself.
    const test::MediaInfo info = test::probeMedia(rendered[0].path);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_GT(info.duration, 0.5); // the scene, however the renderer pads its narration
    EXPECT_EQ(dialog->fileLabel()->text(), RenderRun::fileName(rendered[0].path));
    // The bar's maximum counts the join as well as the scenes, so it is full only if that last
    // step was reported too.
    EXPECT_EQ(dialog->progressBar()->value(), dialog->progressBar()->maximum());

    // Save a copy into a real folder.
    QTemporaryDir target;
    savePath = target.filePath(QStringLiteral("copy.mp4"));
    QTest::mouseClick(dialog->button(QStringLiteral("Save a copy")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10000);
    EXPECT_EQ(notices[0], QStringLiteral("Saved to ") + *savePath);
    EXPECT_EQ(QFile(*savePath).size(), rendered[0].bytes);
}

TEST(MusicChoice, OffersTheGallerysMusicAndKeepsAMissingBedShown)
{
    // One letter repeated gives every item a file name of its own, which is how beds and entries
    // are matched below.
    const auto item = [](MediaKind kind, char letter, const char* name) {
        MediaItem m;
        m.kind = kind;
        m.file = QString(64, QChar::fromLatin1(letter)) + QStringLiteral(".x");
        m.name = QString::fromLatin1(name);
        return m;
    };
    const MediaItem a = item(MediaKind::music, 'a', "Ambient");
    const MediaItem b = item(MediaKind::music, 'b', "Drums");
    const MediaItem picture = item(MediaKind::image, 'c', "Beach");
    // No item uses the letter d, so a bed with this file can't be found in the library.
    const QString gone = QString(64, u'd') + QStringLiteral(".mp3");
    using music_choice::Entry;
    // Entry 0 is "No music", with no file. Music then follows in the library's order, not by name:
    // {picture, b, a} gives Drums before Ambient and leaves the picture out. With {a, b} and a bed
    // of b the current index is 2. A bed whose file is not in the library is added at the end as
    // "Missing: " and its file, so the box still shows what the job holds.
    const struct {
        const char* name;
        QList<MediaItem> items;
        std::optional<MusicBed> bed;
        QList<Entry> entries;
        int current;
    } cases[] = {
        {"empty library", {}, std::nullopt, {{QStringLiteral("No music"), {}}}, 0},
        {"music only, in order",
         {picture, b, a},
         std::nullopt,
         {{QStringLiteral("No music"), {}},
          {QStringLiteral("Drums"), b.file},
          {QStringLiteral("Ambient"), a.file}},
         0},
        {"the bed chosen",
         {a, b},
         MusicBed{b.file, -3},
         {{QStringLiteral("No music"), {}},
          {QStringLiteral("Ambient"), a.file},
          {QStringLiteral("Drums"), b.file}},
         2},
        {"a bed gone from the library",
         {a},
         MusicBed{gone, -6},
         {{QStringLiteral("No music"), {}},
          {QStringLiteral("Ambient"), a.file},
          {QStringLiteral("Missing: ") + gone, gone}},
         2},
    };
    for (const auto& c : cases) {
        const QList<Entry> entries = music_choice::entries(c.items, c.bed);
        EXPECT_EQ(entries, c.entries) << c.name;
        EXPECT_EQ(music_choice::currentIndex(entries, c.bed), c.current) << c.name;
    }

    const QList<Entry> entries = music_choice::entries({a, b}, std::nullopt);
    // The list has three entries, so 1 and 2 are music, while 3 and -1, a combo box's index for no
    // selection, give no bed. A volume out of range moves to the nearer limit: -90 to the minimum,
    // 40 to the maximum. NaN compares false with both limits and would slip through a plain clamp,
    // so it must become the default volume.
    const struct {
        int index;
        double volume;
        std::optional<MusicBed> bed;
    } choices[] = {
        {0, -6, std::nullopt},
        {1, -6, MusicBed{a.file, -6}},
        {2, -12.5, MusicBed{b.file, -12.5}},
        {2, -90, MusicBed{b.file, music_choice::minVolume}},
        {2, 40, MusicBed{b.file, music_choice::maxVolume}},
        {2, std::nan(""), MusicBed{b.file, MusicBed{}.volume}},
        {3, -6, std::nullopt},
        {-1, -6, std::nullopt},
    };
    for (const auto& c : choices)
        EXPECT_EQ(music_choice::chosen(entries, c.index, c.volume), c.bed)
            << c.index << " at " << c.volume;
    EXPECT_EQ(music_choice::shownVolume(std::nullopt), MusicBed{}.volume);
    // A stored bed may hold a volume outside the range; what is shown is kept within it.
    EXPECT_EQ(music_choice::shownVolume(MusicBed{a.file, -80}), music_choice::minVolume);
}

TEST_F(RenderDialogTest, AnotherMusicBedWhileRenderingRendersAgainWithIt)
{
    MediaItem song;
    song.kind = MediaKind::music;
    song.file = QString(64, u'e') + QStringLiteral(".mp3");
    song.name = QStringLiteral("Bed");
    // A plain pointer, deleted on the last line; an ASSERT that fails in between returns early and
    // leaves the dialog alive.
    RenderRunDialog* dialog = open();
    EXPECT_FALSE(dialog->musicBox()->isVisible()) << "no music in the library";
    dialog->setMediaItems({song});
    ASSERT_TRUE(dialog->musicBox()->isVisible());
    ASSERT_TRUE(dialog->musicBox()->isEnabled()) << "while rendering";
    EXPECT_EQ(dialog->musicBox()->currentText(), QStringLiteral("No music"));

    // setCurrentIndex() doesn't emit `activated`, which QComboBox keeps for a choice by the user,
    // so the test emits it itself.
    dialog->musicBox()->setCurrentIndex(1);
    Q_EMIT dialog->musicBox()->activated(1);
    // No volume was touched, so the bed gets the -6 that the dialog starts from.
    EXPECT_EQ(dialog->run().music(), (MusicBed{song.file, -6.0}));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->run().phase() == RenderRun::Phase::done; }));
    EXPECT_EQ(renderer.cancels, 1) << "the render under way was cancelled";
    ASSERT_EQ(renderer.beds.size(), 2);
    EXPECT_FALSE(renderer.beds[0].has_value());
    EXPECT_EQ(renderer.beds[1], (MusicBed{song.file, -6.0})) << "the job carries the bed";
    ASSERT_EQ(rendered.size(), 1) << "only the render with the bed is recorded";
    EXPECT_FALSE(dialog->musicBox()->isEnabled()) << "done: the bed is what was rendered";
    dialog->musicBox()->setCurrentIndex(0);
    // Emitting the signal by hand gets past the disabled box, so this checks that a finished run
    // refuses a new bed by itself: no third render, and the music stays as rendered.
    Q_EMIT dialog->musicBox()->activated(0);
    EXPECT_EQ(renderer.calls, 2);
    EXPECT_EQ(dialog->run().music(), (MusicBed{song.file, -6.0}));
    delete dialog;
}

// The real renderer: a draft chosen while it renders ends the running render's tools, and the
// render made then is the draft's size.
TEST_F(RenderDialogTest, ADraftChosenWhileTheRealRendererRunsIsWhatItMakes)
{
    test::ScopedTempDir temp{QStringLiteral("render-dialog")};
    test::FakeTools tools;
    test::addSpeechTools(tools, "0.5");
    SystemCommandRunner runner;
    RenderClient client(runner, RenderOptions{.cacheDirectory = QString()});
    RenderJobs real = jobs();
    real.render = [&client](RenderJob job, RenderProgressCallback progress) {
        return client.render(std::move(job), std::move(progress));
    };
    // Needed for the restart: the draft can replace the first render only if the cancel reaches
    // the client that runs its tools.
    real.cancel = [&client] { client.cancel(); };
    std::unique_ptr<RenderRunDialog> dialog(
        openJob(test::renderJob(Json::parse(R"([{"headline":"Hello","seconds":1}])"),
                                QStringLiteral("ffmpeg"), QStringLiteral("Fred")),
                std::move(real)));
    // Clicked straight after the start, while the standard render is under way.
    QTest::mouseClick(dialog->qualityButton(QStringLiteral("draft")), Qt::LeftButton);
    // Relies on the phase staying at rendering across the switch to the draft; if it showed the
    // first render as cancelled, the wait would end there and the next check would fail.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->run().phase() != RenderRun::Phase::rendering, 240000);
    ASSERT_EQ(dialog->run().phase(), RenderRun::Phase::done)
        << dialog->errorLabel()->text().toStdString();
    ASSERT_EQ(rendered.size(), 1);
    EXPECT_EQ(rendered[0].quality, RenderQuality::draft);
    const test::MediaInfo info = test::probeMedia(rendered[0].path);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    // Neither the cancelled render nor the draft may still be running in the client once the run
    // says it is done.
    EXPECT_FALSE(client.isRendering());
}
