// Runs the real `corvana` program: fake speech tools, the real ffmpeg.
#include "fake_tools.h"
#include "media_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace corvana;
using test::processRunning;

namespace {

// An exitCode of -1 means that the program did not end by itself, for example because a signal
// killed it.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Nothing here needs a server in this process, so the helpers can block while the program runs.
// start() and finished() are separate so that a test can act in between; corvana() joins them for
// the plain case.
class RenderCommandTest : public ::testing::Test {
protected:
    test::FakeTools tools;
    QTemporaryDir work;

    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running without a work folder.
        ASSERT_TRUE(work.isValid());
        test::addSpeechTools(tools, "1", "Zed");
    }

    // Returns the full path, so the program finds the file whatever its working folder. The file
    // is closed on return, before any run can read it.
    QString file(const QString& name, const QByteArray& content) const
    {
        const QString path = work.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    // Returns without waiting. The caller has to keep the QProcess alive, since destroying it
    // kills a program that is still running.
    void start(QProcess& process, const QStringList& arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), work.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                           work.filePath(QStringLiteral("cache")));
        // As a login session has one: without it QtGui (the motion runtime) warns on stderr.
        const QString runtime = work.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        // Qt also warns when others can get into the runtime folder, so it is open to its owner
        // alone. A warning would break the tests that compare stderr whole.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // The program puts its tool folder first on PATH; here that is the fakes' folder.
        environment.insert(QStringLiteral("CORVANA_TOOLS_DIR"), tools.path());
        process.setProcessEnvironment(environment);
        // Relative names in the arguments, such as nope.json or gone.m4a, are looked up from here.
        process.setWorkingDirectory(work.path());
        process.start(QStringLiteral(CORVANA_CLI), arguments);
    }

    // Waiting also collects both output streams, so a talkative program cannot block on a full
    // pipe. exitCode() means something only after a normal exit, so a killed program is reported
    // as -1.
    static CliRun finished(QProcess& process)
    {
        EXPECT_TRUE(process.waitForFinished(240000));
        return CliRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    }

    CliRun corvana(const QStringList& arguments) const
    {
        QProcess process;
        start(process, arguments);
        return finished(process);
    }

    // Where renders of saved projects are kept, named after the project.
    QString kept(const QString& projectId, const QString& name) const
    {
        // The first part has to match the XDG_DATA_HOME that start() sets; the organisation and
        // application folders below it come from the program.
        return work.filePath(QStringLiteral("data/Corvana/Corvana Studio/renders/")) + projectId +
               u'/' + name + QStringLiteral(".mp4");
    }
};

// An unreadable file gives a marker text instead of empty bytes, so a failed comparison shows that
// the file is missing.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Sleeping is enough here, because the conditions concern other processes and need no events from
// this one.
template <typename Predicate> bool waitUntil(Predicate done, int milliseconds = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QThread::msleep(20);
    return done();
}

} // namespace

TEST_F(RenderCommandTest, RendersASavedProjectWithTheFirstVoiceAndCopiesTheVideo)
{
    // The scene runs from second 2 to 3, so it is one second long and does not begin at zero. A
    // saved project gives its accent as a number, while a payload uses a hex string.
    const QString project = file(QStringLiteral("project.json"), R"({"id":"p1","name":"Demo",
        "scenes":[{"id":"s","type":"text_card","title":"Hello","start":2,"end":3,
                   "accent":4280472558,"headline":"Hello there","subtitle":""}]})");
    const QString copy = work.filePath(QStringLiteral("out dir/demo.mp4"));
    // Created beforehand because the program refuses an output folder that does not exist. The
    // space in its name has to survive as well.
    QDir().mkpath(QFileInfo(copy).path());

    const CliRun run = corvana({QStringLiteral("render"), project, QStringLiteral("-o"), copy});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);

    // Compared whole, so any extra warning on stderr fails the test.
    EXPECT_EQ(run.err, u"scene 1 of 1: narrating\nscene 1 of 1: encoding\n1 scene: joining\n");
    // The media folder lies under TMPDIR, which start() points at the work folder.
    const QString rendered = work.path() + QStringLiteral("/corvana-media/render/render.mp4");
    // The printed path is where the video is, not the render folder the next render replaces.
    const auto expected = nlohmann::ordered_json{
        {"path", copy.toStdString()}, {"seconds", 1.5}, {"bytes", QFileInfo(rendered).size()}};
    // ordered_json keeps the keys in the order written, so comparing the text fixes that order as
    // well as the values. The length is 1.5 s although the scene's times span one second.
    EXPECT_EQ(run.out.toStdString(), expected.dump() + '\n');
    EXPECT_EQ(bytesOf(copy), bytesOf(rendered));
    EXPECT_FALSE(QFile::exists(kept(QStringLiteral("p1"), QStringLiteral("Demo"))))
        << "kept as well as written to -o";

    // `say -v ?` first for the default voice, then the narration with it.
    const QList<QStringList> said = test::recordedCalls(tools, QStringLiteral("say"));
    // Exactly two calls: the voices are listed once and the one text is spoken once.
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[0], (QStringList{QStringLiteral("-v"), QStringLiteral("?")}));
    EXPECT_EQ(said[1].mid(0, 2), (QStringList{QStringLiteral("-v"), QStringLiteral("Zed")}));
    EXPECT_EQ(said[1].last(), u"Hello there");

    const test::MediaInfo info = test::probeMedia(copy);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.frameRate, u"30/1");
    EXPECT_EQ(info.videoCodec, u"h264");
    EXPECT_EQ(info.audioCodec, u"aac");
    // A video's length falls on whole frames, so it is compared with a small tolerance.
    EXPECT_NEAR(info.duration, 1.5, 0.1);
}

TEST_F(RenderCommandTest, FormatAndSizeOverrideTheProjectsOwn)
{
    // Asks for a square at 2160p, so a run that ignored --size would give far more than 720 pixels
    // a side.
    const QString project = file(QStringLiteral("square.json"), R"({"id":"p2","name":"Square",
        "aspect":"1:1","size":"2160p",
        "scenes":[{"id":"s","type":"text_card","title":"Hi","start":0,"end":1.5,
                   "headline":"Hello","subtitle":""}]})");
    // A bare list of scenes has no format or size of its own; without --format it comes out at
    // 16:9.
    const QString payload =
        file(QStringLiteral("list.json"), R"([{"headline":"Hi","seconds":1.5}])");
    // The size names the shorter side: 720p gives 720x720 at 1:1, 720x1280 at 9:16 and 1280x720 at
    // 16:9. Options are given both with a space and with an equals sign.
    const struct {
        QStringList arguments;
        QSize pixels;
    } cases[] = {
        // The project's aspect stays; only its size is replaced.
        {{project, QStringLiteral("--size"), QStringLiteral("720p")}, {720, 720}},
        {{payload, QStringLiteral("--format=9:16"), QStringLiteral("--size=720p")}, {720, 1280}},
        {{payload, QStringLiteral("--size"), QStringLiteral("720p")}, {1280, 720}},
    };
    for (const auto& c : cases) {
        // Every pass writes to the same name, so the second and third also replace an existing
        // video.
        const QString out = work.filePath(QStringLiteral("formatted.mp4"));
        const CliRun run = corvana(QStringList{QStringLiteral("render")} + c.arguments +
                                   QStringList{QStringLiteral("-o"), out});
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
        const test::MediaInfo info = test::probeMedia(out);
        EXPECT_EQ(info.width, c.pixels.width()) << qPrintable(c.arguments.join(u' '));
        EXPECT_EQ(info.height, c.pixels.height()) << qPrintable(c.arguments.join(u' '));
    }
}

TEST_F(RenderCommandTest, CaptionFilesAreWrittenBesideTheOutputOnlyWhenAsked)
{
    // The tag and the arrow are there for the caption formats, where they would otherwise be read
    // as markup or as a timing line.
    const QString payload = file(QStringLiteral("talk.json"), R"([{"headline":"Hi","seconds":1.5,
        "narration":"One <b>bold</b> claim. Then --> a second."}])");
    const QString out = work.filePath(QStringLiteral("talk.mp4"));
    // Caption files take the video's name with another extension, so both paths are known before
    // the run.
    const QString srt = work.filePath(QStringLiteral("talk.srt"));
    const QString vtt = work.filePath(QStringLiteral("talk.vtt"));

    CliRun run = corvana({QStringLiteral("render"), payload, QStringLiteral("-o"), out});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    EXPECT_FALSE(QFile::exists(srt)) << "a payload has no captions unless asked";
    EXPECT_FALSE(QFile::exists(vtt));
    // Spoken in one piece, as without captions.
    EXPECT_EQ(test::recordedCalls(tools, QStringLiteral("say")).last().last(),
              u"One <b>bold</b> claim. Then --> a second.");

    run = corvana({QStringLiteral("render"), payload, QStringLiteral("-o"), out,
                   QStringLiteral("--captions"), QStringLiteral("files")});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    // Each sentence spoken on its own, one second each (the stand-in's length).
    const QList<QStringList> said = test::recordedCalls(tools, QStringLiteral("say"));
    // Counting from the end keeps the check apart from calls recorded earlier, such as those of
    // the run without captions.
    ASSERT_GE(said.size(), 2);
    EXPECT_EQ(said[said.size() - 2].last(), u"One <b>bold</b> claim.");
    EXPECT_EQ(said.last().last(), u"Then --> a second.");
    // SRT has no escapes, so an invisible word joiner (U+2060) goes after each "<" and into the
    // arrow: the text looks the same but is no longer a tag or a timing. WebVTT uses entities
    // instead. Its times have a point before the milliseconds where SRT has a comma. The second
    // caption starts at 1 s, exactly where the first one ends.
    EXPECT_EQ(bytesOf(srt),
              QString(u"1\n00:00:00,000 --> 00:00:01,000\nOne <\u2060b>bold<\u2060/b> "
                      u"claim.\n\n2\n00:00:01,000 --> 00:00:02,000\nThen -\u2060-> a "
                      u"second.\n\n"_qs)
                  .toUtf8());
    EXPECT_EQ(bytesOf(vtt), QByteArray("WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nOne &lt;b&gt;bold"
                                       "&lt;/b&gt; claim.\n\n00:00:01.000 --> 00:00:02.000\nThen "
                                       "--&gt; a second.\n\n"));
    // Two seconds of speech do not fit the 1.5 s asked for, so the scene grows to about 2.3 s and
    // the narration is not cut.
    EXPECT_NEAR(test::probeMedia(out).duration, 2.3, 0.1);
}

TEST_F(RenderCommandTest, AFailedRenderExitsWithItsMessage)
{
    // Four lines go to stderr, and the message quotes the last three: "a" is dropped, while "b",
    // "c" and the encoder line stay.
    tools.add(QStringLiteral("ffmpeg"),
              "printf 'a\\nb\\nc\\nUnknown encoder libx264\\n' >&2; exit 1");
    const QString payload =
        file(QStringLiteral("payload.json"), R"([{"headline":"Hi","seconds":1}])");
    const CliRun run = corvana({QStringLiteral("render"), payload, QStringLiteral("--voice"),
                                QStringLiteral("Bad News"), QStringLiteral("--runtime"),
                                QStringLiteral("remotion")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    // No composer project here: remotion is not what renders, and the user is told so first.
    EXPECT_TRUE(run.err.startsWith(u"corvana render: renders with Fast (ffmpeg) instead of "
                                   u"remotion: no composer project (remotion-composer) is "
                                   u"installed\n"))
        << qPrintable(run.err);
    // Only the end is compared, since the notice about the runtime and the progress lines come
    // before it.
    EXPECT_TRUE(run.err.endsWith(u"\nRenderException: Encoding failed for scene 1 (ffmpeg: b\nc\n"
                                 u"Unknown encoder libx264)\n"))
        << qPrintable(run.err);
    // With --voice given, the very first call is already the narration; the voices are not listed.
    EXPECT_EQ(test::recordedCalls(tools, QStringLiteral("say")).first().mid(0, 2),
              (QStringList{QStringLiteral("-v"), QStringLiteral("Bad News")}));
}

TEST_F(RenderCommandTest, BadInputIsOneLineAndExitStatusTwo)
{
    // Notes each call and succeeds, so the check at the end can show that no bad input got as far
    // as the encoder.
    test::addRecordingTool(tools, QStringLiteral("ffmpeg"), "exit 0");
    const QString good = file(QStringLiteral("good.json"), R"([{"headline":"Hi"}])");
    // Sparse: 64 MiB and a byte, without writing them.
    const QString big = file(QStringLiteral("big.json"), "[");
    // 64 << 20 is 67,108,864 bytes, the largest size allowed, and the one more takes the file just
    // past it.
    ASSERT_TRUE(QFile::resize(big, (qint64(64) << 20) + 1));
    // Files are written while the table is built, so all exist before the first run. Scene and
    // entry numbers in messages count from 1. Several cases sit at or past a limit: 200 copies of
    // "{}," and a last "{}" make 201 scenes, 128 * 1024 letters make 131072 characters, and 1e308
    // still fits a double but is above 600 seconds, while 1e999 does not fit and fails in the
    // parser. /dev/zero never ends, so it has to be refused before it is read.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{}, "missing PAYLOAD.json"},
        {{QStringLiteral("nope.json")}, "nope.json: no such file"},
        {{file(QStringLiteral("broken.json"), "{\"scenes\": [")}, "broken.json is not JSON: "},
        {{file(QStringLiteral("kind.json"), R"([{"headline":"a"},{"seconds":"4"}])")},
         "kind.json: scene 2: \"seconds\" must be a number, but is string"},
        {{file(QStringLiteral("project.json"), R"({"scenes":[{"end":"late"}]})")},
         "project.json: \"end\" must be a number, but is string"},
        {{file(QStringLiteral("number.json"), "42")},
         "number.json: expected a list of scene maps or a saved project, but found a number"},
        {{file(QStringLiteral("empty.json"), "[]")}, "empty.json: there are no scenes to render"},
        {{good, QStringLiteral("--runtime"), QStringLiteral("blender")},
         "unknown runtime \"blender\" (use ffmpeg, motion or remotion)"},
        {{good, QStringLiteral("--voice")}, "--voice needs a value"},
        {{good, QStringLiteral("--format"), QStringLiteral("4:3")},
         "unknown format \"4:3\" (use 16:9, 9:16 or 1:1)"},
        {{good, QStringLiteral("--format=vertical")},
         "unknown format \"vertical\" (use 16:9, 9:16 or 1:1)"},
        {{good, QStringLiteral("--size"), QStringLiteral("4K")},
         "unknown size \"4K\" (use 720p, 1080p or 2160p)"},
        {{good, QStringLiteral("--size")}, "--size needs a value"},
        {{good, QStringLiteral("--captions"), QStringLiteral("subtitles")},
         "--captions takes burn, files, both or none, not \"subtitles\""},
        {{good, QStringLiteral("--captions")}, "--captions needs a value"},
        {{good, QStringLiteral("--quality"), QStringLiteral("high")},
         "unknown quality \"high\" (use draft or standard)"},
        {{good, QStringLiteral("--quality")}, "--quality needs a value"},
        {{good, QStringLiteral("--fast")}, "unknown option \"--fast\""},
        {{good, good}, "unexpected argument"},
        {{good, QStringLiteral("-o"), QStringLiteral("/no/such/folder/out.mp4")},
         "the output folder \"/no/such/folder\" does not exist"},
        // /proc takes no new files, even from root.
        {{good, QStringLiteral("-o"), QStringLiteral("/proc/out.mp4")},
         "cannot write to the output folder \"/proc\""},
        {{file(QStringLiteral("deep.json"), R"([{"type":"bar_chart","chartData":)" +
                                                QByteArray(100000, '[') + QByteArray(100000, ']') +
                                                "}]")},
         "nested deeper than 64 levels"},
        {{file(QStringLiteral("huge.json"), R"([{"seconds":1e999}])")},
         "huge.json: number overflow"},
        {{file(QStringLiteral("long.json"), R"([{"seconds":1e308}])")},
         "long.json: scene 1: \"seconds\" must be a number above 0 and at most 600, but is "
         "1e+308"},
        {{file(QStringLiteral("text.json"),
               R"([{"headline":")" + QByteArray(128 * 1024, 'a') + R"("}])")},
         "text.json: scene 1: \"headline\" has 131072 characters; at most 10000 are allowed"},
        {{file(QStringLiteral("many.json"), "[" + QByteArray("{},").repeated(200) + "{}]")},
         "many.json: the payload has 201 scenes; at most 200 can be rendered"},
        // Chart data of the wrong kind, refused alike by every runtime.
        {{file(QStringLiteral("list.json"), R"([{"type":"bar_chart","chartData":[1,2,3]}])"),
          QStringLiteral("--runtime"), QStringLiteral("motion")},
         "list.json: scene 1: \"chartData\" entry 1 must be a {\"label\", \"value\"} map, but "
         "is number"},
        {{file(QStringLiteral("label.json"), R"([{"type":"pie_chart","chartData":[{"label":5}]}])"),
          QStringLiteral("--runtime=motion")},
         "label.json: scene 1: \"chartData\" entry 1: \"label\" must be a string, but is number"},
        {{file(QStringLiteral("string.json"), R"([{"type":"bar_chart","chartData":"x"}])")},
         "string.json: scene 1: \"chartData\" must be a list of {\"label\", \"value\"} maps, "
         "but is string"},
        {{QStringLiteral("/dev/zero")}, "/dev/zero: not a regular file"},
        {{big}, "big.json: larger than 64 MiB, the most a payload file may have"},
    };
    for (const auto& c : cases) {
        const CliRun run = corvana(QStringList{QStringLiteral("render")} + c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        // Stdout stays empty on errors, so a caller reading JSON from it never gets half a result.
        EXPECT_TRUE(run.out.isEmpty()) << c.message;
        EXPECT_TRUE(run.err.startsWith(u"corvana render: ")) << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << qPrintable(run.err);
        // One line feed in all: text from the JSON parser or from a bad value must not spread the
        // message over several lines.
        EXPECT_EQ(run.err.count(u'\n'), 1) << qPrintable(run.err);
    }
    // Asking for help anywhere among the arguments shows the command's usage, renders nothing.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--help")}, QStringList{good, QStringLiteral("-h")}}) {
        // Help is a success, so it goes to stdout with status 0, even beside a payload that could
        // be rendered.
        const CliRun run = corvana(QStringList{QStringLiteral("render")} + arguments);
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
        EXPECT_TRUE(run.out.startsWith(u"usage: corvana render PAYLOAD.json"))
            << qPrintable(run.out);
        EXPECT_TRUE(run.out.contains(u"[--format 16:9|9:16|1:1] [--size 720p|1080p|2160p]"))
            << qPrintable(run.out);
        EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.err);
    }
    // Not even the voices were listed, so every check comes before the first tool is started.
    EXPECT_TRUE(test::recordedCalls(tools, QStringLiteral("say")).isEmpty());
    EXPECT_TRUE(test::recordedCalls(tools, QStringLiteral("ffmpeg")).isEmpty());
}

TEST_F(RenderCommandTest, UnusableMediaFilesAreOneLineAndExitStatusTwo)
{
    test::addRecordingTool(tools, QStringLiteral("ffmpeg"), "exit 0");
    // The name says picture but the bytes do not, so the check has to look at the content and not
    // just the extension.
    file(QStringLiteral("notes.png"), "not a picture at all");
    file(QStringLiteral("empty.mp4"), "");
    const QString good = file(QStringLiteral("good.json"), R"([{"headline":"Hi"}])");
    // The last case has two faults, a missing music file and a bad volume. Its message is about
    // the volume, so that value is checked before the file is looked for. The picture is passed as
    // music by its full path, the missing files by a relative one.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        // A payload's path is read from the payload's folder, whatever the working folder.
        {{file(QStringLiteral("picture.json"),
               R"([{"headline":"Hi"},{"background":"notes.png"}])")},
         "scene 2: background: notes.png is not a picture"},
        {{file(QStringLiteral("clip.json"),
               R"([{"background":{"kind":"clip","file":"empty.mp4","start":1}}])")},
         "scene 1: background: empty.mp4 is empty"},
        {{file(QStringLiteral("kind.json"), R"([{"background":5}])")},
         "kind.json: scene 1: \"background\" must be a file path or a {\"kind\", \"file\", "
         "\"start\"} map, but is number"},
        {{good, QStringLiteral("--music"), QStringLiteral("gone.m4a")},
         "music: gone.m4a is missing"},
        {{good, QStringLiteral("--music"), work.filePath(QStringLiteral("notes.png"))},
         "music: notes.png is not readable audio"},
        {{good, QStringLiteral("--music"), QStringLiteral("gone.m4a"),
          QStringLiteral("--music-volume"), QStringLiteral("loud")},
         "the music volume \"loud\" is not a number of dB from -60 to 12"},
    };
    for (const auto& c : cases) {
        const CliRun run = corvana(QStringList{QStringLiteral("render")} + c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_TRUE(run.out.isEmpty()) << c.message;
        EXPECT_TRUE(run.err.startsWith(u"corvana render: ")) << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << qPrintable(run.err);
        // Unusable media is reported like a bad payload: one line, status 2.
        EXPECT_EQ(run.err.count(u'\n'), 1) << qPrintable(run.err);
    }
    EXPECT_TRUE(test::recordedCalls(tools, QStringLiteral("say")).isEmpty());
    // The files are judged without running ffmpeg, so a bad path costs no narration or encoding
    // time.
    EXPECT_TRUE(test::recordedCalls(tools, QStringLiteral("ffmpeg")).isEmpty());
}

TEST_F(RenderCommandTest, AFailedStepAfterASuccessfulRenderExitsOneAndKeepsNothingOld)
{
    // Two scenes, because the second case needs clips to join.
    const QString project = file(QStringLiteral("project.json"), R"({"id":"demo","name":"Demo",
        "scenes":[{"id":"a","title":"One","start":0,"end":1,"headline":"One"},
                  {"id":"b","title":"Two","start":1,"end":2,"headline":"Two"}]})");
    // Runs without -o, so the video goes to the folder for saved projects and the printed path
    // leads there.
    const CliRun good = corvana({QStringLiteral("render"), project});
    ASSERT_EQ(good.exitCode, 0) << qPrintable(good.err);
    const QString keptPath = kept(QStringLiteral("demo"), QStringLiteral("Demo"));
    EXPECT_EQ(QString::fromStdString(nlohmann::json::parse(good.out.toStdString())["path"]),
              keptPath);
    const QByteArray keptBytes = bytesOf(keptPath);
    // The marker that bytesOf() gives for a missing file is only a few bytes long, so this rules
    // out comparing against it later.
    ASSERT_GT(keptBytes.size(), 1000);

    // Passes every argument on to the real ffmpeg, so a test can break one step and let the others
    // work.
    const QByteArray realFfmpeg = "exec '" + test::realFfmpeg().toLocal8Bit() + "' \"$@\"";
    // In the second case the script looks at its arguments: a call with -filter_complex fails
    // silently, one with concat fails with a text, and others go to the real ffmpeg. The expected
    // message carries the concat text, so the error reported is that of the later attempt. Clips
    // are still encoded normally before that.
    const struct {
        QByteArray say; // empty: the working stand-in
        QByteArray ffmpeg;
        const char* message;
    } cases[] = {
        {"echo 'voice is gone' >&2; exit 1", realFfmpeg,
         "RenderException: Narration failed for scene 1 (say: voice is gone)\n"},
        {{},
         "case \" $* \" in *' -filter_complex '*) exit 1;;\n"
         "*' concat '*) echo 'concat: no' >&2; exit 1;; esac\n" +
             realFfmpeg,
         "RenderException: Joining the clips failed: ffmpeg: concat: no\n"},
    };
    for (const auto& c : cases) {
        // Brings back the working say first, since the pass before may have replaced it.
        test::addSpeechTools(tools, "1", "Zed");
        // The broken say still answers the voice listing, so the failure falls in the narration of
        // scene 1 and not before it.
        if (!c.say.isEmpty())
            tools.add(QStringLiteral("say"), "[ \"$2\" = '?' ] && { echo 'Zed  en_US  # hi'; "
                                             "exit 0; }\n" +
                                                 c.say);
        tools.add(QStringLiteral("ffmpeg"), c.ffmpeg);
        const CliRun run = corvana({QStringLiteral("render"), project});
        EXPECT_EQ(run.exitCode, 1) << c.message;
        // The path of the older video must not be printed as if this run had made it.
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
        EXPECT_TRUE(run.err.endsWith(QString::fromUtf8(c.message))) << qPrintable(run.err);
        // Byte for byte the same: a failed render neither removes nor touches the video kept from
        // the last good one.
        EXPECT_EQ(bytesOf(keptPath), keptBytes);
    }
}

TEST_F(RenderCommandTest, OutputIsReplacedOnlyOnceTheNewVideoIsInPlace)
{
    const QString payload =
        file(QStringLiteral("payload.json"), R"([{"headline":"Hi","seconds":1}])");
    // Parsing with exceptions turned off gives a value that is not an object when the output is no
    // JSON, so the path comes back empty and the comparison fails instead of the test throwing.
    const auto printedPath = [](const CliRun& run) {
        const auto json = nlohmann::json::parse(run.out.toStdString(), nullptr, false);
        return json.is_object() ? QString::fromStdString(json.value("path", std::string()))
                                : QString();
    };

    // A link: the video goes where it leads, and the link stays.
    const QString target = file(QStringLiteral("target.mp4"), "old video");
    const QString link = work.filePath(QStringLiteral("link.mp4"));
    ASSERT_TRUE(QFile::link(target, link));
    CliRun run = corvana({QStringLiteral("render"), payload, QStringLiteral("-o"), link});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    // The path printed is the one the user gave, not the file behind the link.
    EXPECT_EQ(printedPath(run), link);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The target held a few words of text, so a readable length shows that the new video took its
    // place.
    EXPECT_NEAR(test::probeMedia(target).duration, 1.5, 0.1);

    // The render folder's own file: left in place, not removed before a copy onto itself.
    const QString rendered = work.path() + QStringLiteral("/corvana-media/render/render.mp4");
    // Source and destination are the same file here, so removing the destination first would lose
    // the video.
    run = corvana({QStringLiteral("render"), payload, QStringLiteral("-o"), rendered});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    EXPECT_EQ(printedPath(run), rendered);
    EXPECT_NEAR(test::probeMedia(rendered).duration, 1.5, 0.1);

    // A render that fails leaves OUT as it was.
    const QString keep = file(QStringLiteral("keep.mp4"), "precious");
    // From here on every render fails, so this has to stay the last part of the test.
    tools.add(QStringLiteral("ffmpeg"), "echo 'broken' >&2; exit 1");
    run = corvana({QStringLiteral("render"), payload, QStringLiteral("-o"), keep});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(bytesOf(keep), "precious");
}

TEST_F(RenderCommandTest, InterruptsCancelAndAKilledProgramTakesItsToolsAlong)
{
    const QString payload =
        file(QStringLiteral("payload.json"), R"([{"headline":"Hi","seconds":1}])");
    // The process id is written first, then exec makes the same process sleep, so the file names
    // the one that hangs.
    const QByteArray hang = "echo $$ > \"$0.pid\"; exec sleep 60";
    const QByteArray listVoices = "[ \"$2\" = '?' ] && { echo 'Zed  en_US  # hi'; exit 0; }\n";
    // SIGINT and SIGTERM can be caught, so the program can cancel and say so. SIGKILL cannot: the
    // program gets no chance to stop its tools, and they have to end all the same. That is tried
    // during the narration and during the encoding.
    const struct {
        int signal;
        const char* hung;
    } cases[] = {
        {SIGINT, "say"},
        {SIGTERM, "ffmpeg"},
        {SIGKILL, "say"},
        {SIGKILL, "ffmpeg"},
    };
    for (const auto& c : cases) {
        // Restores the working speech tools, so that a pass that hangs in ffmpeg gets through its
        // narration.
        test::addSpeechTools(tools, "1", "Zed");
        const QString hung = QString::fromLatin1(c.hung);
        tools.add(hung, hung == u"say" ? listVoices + hang : hang);
        const QString pidFile = tools.path() + u'/' + hung + QStringLiteral(".pid");
        // Later passes hang the same tool again, and the old file would name a process that has
        // already ended.
        QFile::remove(pidFile);

        QProcess process;
        start(process, {QStringLiteral("render"), payload});
        // Sending the signal before the tool runs would test only the program's own end.
        ASSERT_TRUE(waitUntil([&] { return processRunning(pidFile); })) << c.hung;
        ::kill(static_cast<pid_t>(process.processId()), c.signal);
        const CliRun run = finished(process);
        if (c.signal == SIGKILL) {
            // A killed program has no exit status of its own; finished() turns that into -1. It
            // also cannot print a message, so stderr is not checked.
            EXPECT_EQ(run.exitCode, -1);
        } else {
            EXPECT_EQ(run.exitCode, 1) << c.signal;
            EXPECT_TRUE(run.err.endsWith(u"RenderException: Render cancelled\n"))
                << qPrintable(run.err);
        }
        // A tool can take a moment to end, so the check repeats for up to 5 s. That is well short
        // of its 60 s sleep, so it cannot have finished on its own.
        EXPECT_TRUE(waitUntil([&] { return !processRunning(pidFile); }, 5000))
            << c.hung << " outlived signal " << c.signal;
    }
}

TEST_F(RenderCommandTest, MotionRendersHeadlessWithoutADisplay)
{
    // A chart scene whose bars come from its subtitle; no display of any kind is reachable.
    const QString payload = file(
        QStringLiteral("chart.json"),
        R"([{"title":"Cities","type":"bar_chart","headline":"Largest","subtitle":"Tokyo · Delhi",)"
        R"("seconds":1.5,"accent":"a78bfa"}])");
    QProcess process;
    // This first start serves only to have start() fill in the environment, the arguments and the
    // working folder; the run that counts follows below.
    start(process,
          {QStringLiteral("render"), payload, QStringLiteral("--runtime"), QStringLiteral("motion"),
           QStringLiteral("-o"), work.filePath(QStringLiteral("out.mp4"))});
    QProcessEnvironment environment = process.processEnvironment();
    // Kills the first run, so that the same QProcess can be started again.
    process.close();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Names a platform that needs an X server, while both display variables are gone. A program
    // that obeyed this setting could not start its graphics, so the motion runtime has to choose
    // for itself.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    // Started directly, because start() would build the environment anew and bring the display
    // variables back.
    process.start(QStringLiteral(CORVANA_CLI), process.arguments());
    const CliRun run = finished(process);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("scene 1 of 1: encoding")))
        << run.err.toStdString();
    const test::MediaInfo info = test::probeMedia(work.filePath(QStringLiteral("out.mp4")));
    EXPECT_EQ(info.width, 1920);
    // At 30 frames a second, 1.5 s is exactly 45 frames, so the picture's length can be compared
    // far more tightly than that of the whole file.
    EXPECT_NEAR(info.videoDuration, 1.5, 1e-6);
}
