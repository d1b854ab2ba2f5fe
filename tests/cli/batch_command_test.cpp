// The real `corvana` program making videos from lists: a real HTTP server playing the model,
// fake speech tools and the real ffmpeg.
#include "models/studio_models.h"

#include "cli_run.h"
#include "fake_tools.h"
#include "media_test.h"
#include "test_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;
using test::CliRun;
using test::RecordedRequest;
using test::ScriptedResponse;
using test::TestHttpServer;

namespace {

// The same helper answers with a usable plan or with a refusal in prose; to the program both are
// well-formed chat replies, and only the content differs.
ScriptedResponse modelSays(const std::string& content)
{
    const Json body{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}};
    return ScriptedResponse::json(QByteArray::fromStdString(body.dump()));
}

// Two one-second cards: quick to render, a real video all the same.
const char* shortPlan = R"([{"title":"Hook","type":"hero_title","seconds":1,"headline":"Hi"},
    {"title":"Close","type":"text_card","seconds":1,"headline":"Bye"}])";

// The output with each video's length as "N s", which the encoder decides to a frame.
QString withoutLengths(QString text)
{
    // Turns "(2.5 s)" into "(N s)". The expression is static so it compiles once, and text is a
    // copy, so replacing in it leaves the caller's string alone.
    static const QRegularExpression length(uR"(\(\d+\.\d s\))"_s);
    return text.replace(length, u"(N s)"_s);
}

// The server answers from this thread's event loop, so the wait has to process events; a plain
// sleep would leave the program waiting for its reply.
template <typename Predicate> bool serveUntil(Predicate done, int milliseconds = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition that comes true right at the time limit still
    // counts.
    return done();
}

} // namespace

// Server, tools and work folder belong to one test alone, so a video left by another test can
// never make a brief look already rendered.
class BatchCommandTest : public ::testing::Test {
protected:
    TestHttpServer server;
    test::FakeTools tools;
    QTemporaryDir work;

    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        test::addSpeechTools(tools, "1", "Zed");
    }

    // The file is closed when the function returns, so the program sees all of its content. A
    // failed open is reported with EXPECT because ASSERT cannot be used in a function that returns
    // a value. Missing folders are not created.
    QString file(const QString& name, const QByteArray& content) const
    {
        const QString path = work.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    QProcessEnvironment environment() const
    {
        // Temporary, data and cache folders all point into the work folder, so a run neither finds
        // nor leaves files in the user's own.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TMPDIR"_s, work.path());
        environment.insert(u"XDG_DATA_HOME"_s, work.filePath(u"data"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, work.filePath(u"cache"_s));
        environment.insert(u"CORVANA_TOOLS_DIR"_s, tools.path());
        environment.insert(u"OLLAMA_HOST"_s, u"127.0.0.1:"_s + QString::number(server.port()));
        // Nothing listens on this port, so the program can never reach a real update manifest.
        environment.insert(u"CORVANA_UPDATE_URL"_s,
                           u"http://127.0.0.1:%1/version.json"_s.arg(TestHttpServer::closedPort()));
        return environment;
    }

    CliRun corvana(const QStringList& arguments)
    {
        return test::runProgram(QStringLiteral(CORVANA_CLI), arguments, environment(), {}, 240'000);
    }

    QStringList videosIn(const QString& folder) const
    {
        // Hidden files are listed as well, so a partly written video under a dot name would show
        // up. A folder that does not exist gives an empty list.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(BatchCommandTest, RendersEachBriefReportsTheFailedOneAndSkipsTheDoneOnesNextTime)
{
    // The model cannot plan volcanoes the first time.
    bool volcanoesFail = true;
    // The handler holds a reference to the flag, so changing the flag later changes the answer
    // without a new route.
    server.route("POST", u"/api/chat"_s, [&volcanoesFail](const RecordedRequest& request) {
        if (volcanoesFail && request.body.contains("volcanoes"))
            return modelSays("Sorry, I cannot help with that.");
        return modelSays(shortPlan);
    });
    // The comment and the blank line are not counted, which leaves three briefs numbered 1 to 3.
    // The last one's outer spaces go, and its colon is dropped from the file name.
    const QString list = file(u"briefs.txt"_s, "# three videos\n"
                                               "Bees and why they matter\n\n"
                                               "How volcanoes work\n"
                                               "  Tides: the moon at work  \n");
    const QString out = work.filePath(u"videos"_s);

    CliRun run = corvana({u"batch"_s, list, u"--out"_s, out});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList lines = withoutLengths(run.out).split(u'\n', Qt::SkipEmptyParts);
    // One line for each brief and one for the total. The third brief still renders after the
    // second has failed; the failure shows only in the exit status and the counts.
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    EXPECT_EQ(lines[0], u"[1/3] Bees and why they matter: rendered "_s + out +
                            u"/Bees and why they matter.mp4 (N s)"_s);
    EXPECT_TRUE(lines[1].startsWith(u"[2/3] How volcanoes work: failed: "_s))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u"Model returned no usable scene plan"_s))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], u"[3/3] Tides the moon at work: rendered "_s + out +
                            u"/Tides the moon at work.mp4 (N s)"_s);
    EXPECT_EQ(lines[3], u"Done: 2 rendered, 0 skipped (already rendered), 1 failed");
    // Progress goes to stderr, so stdout holds nothing but the results.
    EXPECT_TRUE(run.err.contains(u"[1/3] Bees and why they matter: scene 1 of 2: "_s))
        << run.err.toStdString();
    // Only whole videos, and nothing else, in the folder.
    EXPECT_EQ(videosIn(out),
              (QStringList{u"Bees and why they matter.mp4"_s, u"Tides the moon at work.mp4"_s}));
    const test::MediaInfo bees = test::probeMedia(out + u"/Bees and why they matter.mp4"_s);
    EXPECT_EQ(bees.width, 1920);
    EXPECT_GT(bees.duration, 1.5) << "both scenes are in it";
    // One request per brief: the unusable answer is not asked for again.
    EXPECT_EQ(server.requestsTo(u"/api/chat"_s).size(), 3);

    // Again, the model mended: the done ones are skipped without asking it.
    volcanoesFail = false;
    // Clears the three requests of the first run, so the count at the end belongs to the second
    // run alone.
    server.clearRequests();
    // The same option as before, now in its joined form with an equals sign.
    run = corvana({u"batch"_s, list, u"--out="_s + out});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(withoutLengths(run.out),
              u"[1/3] Bees and why they matter: skipped, already rendered: "_s + out +
                  u"/Bees and why they matter.mp4\n"
                  u"[2/3] How volcanoes work: rendered "_s +
                  out +
                  u"/How volcanoes work.mp4 (N s)\n"
                  u"[3/3] Tides the moon at work: skipped, already rendered: "_s +
                  out +
                  u"/Tides the moon at work.mp4\n"
                  u"Done: 1 rendered, 2 skipped (already rendered), 0 failed\n"_s);
    // Only the volcanoes brief reaches the model; the other two are settled by the videos already
    // in the folder.
    EXPECT_EQ(server.requestsTo(u"/api/chat"_s).size(), 1);
}

TEST_F(BatchCommandTest, ScriptsNeedNoModelAndAMissingOneFailsAlone)
{
    file(u"one.md"_s, "# One\n\nA short scene.\n");
    // file() does not create folders, so this one has to exist before the next line.
    QDir(work.path()).mkpath(u"more"_s);
    file(u"more/two.txt"_s, "Two\n\nGas: 40%\nSun: 60%\n");
    const QString list = file(u"scripts.txt"_s, "one.md\nmore/two.txt\nmissing.md\n");
    const QString out = work.filePath(u"videos"_s);

    const CliRun run = corvana({u"batch"_s, u"--script"_s, list, u"-o"_s, out});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"[1/3] one: rendered "_s + out + u"/one.mp4"_s));
    // The video takes the script's base name; the "more" folder is not part of it.
    EXPECT_TRUE(lines[1].startsWith(u"[2/3] two: rendered "_s + out + u"/two.mp4"_s));
    EXPECT_EQ(lines[2], u"[3/3] missing: failed: ScriptException: missing.md: no such file.");
    EXPECT_EQ(videosIn(out), (QStringList{u"one.mp4"_s, u"two.mp4"_s}));
    EXPECT_TRUE(server.requests().isEmpty()) << "no model asked";
}

TEST_F(BatchCommandTest, BadInputIsExitStatusTwo)
{
    // Holds only a comment and a blank line, so it opens well but yields no entries.
    const QString empty = file(u"empty.txt"_s, "# nothing\n\n");
    // Three cases share the empty list, so the messages also fix an order: a missing --out and an
    // unknown runtime are reported before the empty list is.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{u"batch"_s, work.filePath(u"none.txt"_s), u"--out"_s, work.path()},
         "none.txt: no such file"},
        {{u"batch"_s, empty}, "missing --out DIR"},
        {{u"batch"_s, empty, u"--out"_s, work.path()}, "lists nothing to make"},
        {{u"batch"_s, empty, u"--out"_s, work.path(), u"--runtime"_s, u"blender"_s},
         "unknown runtime \"blender\""},
    };
    for (const auto& c : cases) {
        const CliRun run = corvana(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
    }
}

TEST_F(BatchCommandTest, CtrlCEndsTheToolsAndLeavesNoHalfVideo)
{
    server.route("POST", u"/api/chat"_s, modelSays(shortPlan));
    const QString list = file(u"briefs.txt"_s, "Bees\nAnts\n");
    const QString out = work.filePath(u"videos"_s);
    // The shell writes its own process id beside the tool, then exec turns that same process into
    // sleep. The id in the file therefore belongs to the process that hangs.
    const QByteArray hang = "echo $$ > \"$0.pid\"; exec sleep 60";
    // Still answers the voice listing, so the run gets past it and hangs in the narration instead.
    const QByteArray listVoices = "[ \"$2\" = '?' ] && { echo 'Zed  en_US  # hi'; exit 0; }\n";

    const struct {
        const char* hung;
    } cases[] = {{"say"}, {"ffmpeg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hung);
        // Puts the working say back, which the pass before replaced; the ffmpeg pass needs
        // narration to succeed first.
        test::addSpeechTools(tools, "1", "Zed");
        const QString hung = QString::fromLatin1(c.hung);
        tools.add(hung, hung == u"say" ? listVoices + hang : hang);
        const QString pidFile = tools.path() + u'/' + hung + u".pid"_s;
        // A file left from an earlier run must not be taken for the new tool.
        QFile::remove(pidFile);

        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(CORVANA_CLI), {u"batch"_s, list, u"--out"_s, out});
        // The signal may only be sent once the tool is running, or the test would not show that
        // the tool is ended too.
        ASSERT_TRUE(serveUntil([&] { return test::processRunning(pidFile); }));
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        ASSERT_TRUE(serveUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        // An exit status of 1 means the program caught the signal and ended by itself.
        EXPECT_EQ(process.exitCode(), 1);
        const QString printed = QString::fromUtf8(process.readAllStandardOutput());
        // Both briefs count as not done: Bees was cut off and Ants never started. An interruption
        // is not a failure, so that count stays at 0.
        EXPECT_EQ(printed, u"[1/2] Bees: interrupted\nInterrupted: 0 rendered, 0 skipped (already "
                           u"rendered), 0 failed, 2 not done\n"_s);
        // Five seconds is far below the tool's 60 s sleep, so it cannot simply have run out.
        EXPECT_TRUE(serveUntil([&] { return !test::processRunning(pidFile); }, 5000))
            << c.hung << " outlived Ctrl-C";
        EXPECT_TRUE(videosIn(out).isEmpty()) << videosIn(out).join(u' ').toStdString();
    }

    // While the model thinks, Ctrl-C ends the wait at once.
    test::addSpeechTools(tools, "1", "Zed");
    ScriptedResponse slow = modelSays(shortPlan);
    slow.delay = ScriptedResponse::never;
    server.route("POST", u"/api/chat"_s, slow);
    // The wait below looks for a chat request, and those of the passes above would satisfy it at
    // once.
    server.clearRequests();
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(CORVANA_CLI), {u"batch"_s, list, u"--out"_s, out});
    ASSERT_TRUE(serveUntil([&] { return !server.requestsTo(u"/api/chat"_s).isEmpty(); }));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(serveUntil([&] { return process.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput())
                    .startsWith(u"[1/2] Bees: interrupted\nInterrupted: "_s));
}

TEST_F(BatchCommandTest, PlanWithAScriptPrintsTheProjectWithoutAModel)
{
    const QString script = file(u"talk.md"_s, "# Bees **matter**\n\n8 in 10 crops need them.\n");
    CliRun run = corvana({u"plan"_s, u"--script"_s, script});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const StudioProject project = StudioProject::fromJson(Json::parse(run.out.toStdString()));
    EXPECT_EQ(project.name, u"Bees matter");
    ASSERT_EQ(project.scenes.size(), 2);
    // The sentence "8 in 10 crops need them." becomes a number card with 8 as its headline, after
    // a title scene from the heading, whose emphasis marks are gone from the name.
    EXPECT_EQ(project.scenes[1].type, u"stat_card");
    EXPECT_EQ(project.scenes[1].headline, u"8");
    EXPECT_TRUE(server.requests().isEmpty());

    // A script without text is bad input, status 2, not a failed run, status 1.
    run = corvana({u"plan"_s, u"--script"_s, file(u"blank.md"_s, "\n \n")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, u"corvana plan: The script is empty.\n");
    EXPECT_TRUE(run.out.isEmpty());
}
