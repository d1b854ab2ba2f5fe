// Runs the real `corvana` program: fake speech tools, the real ffmpeg.
#include "fake_tools.h"
#include "media_test.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace corvana;

namespace {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class RenderCommandTest : public ::testing::Test {
protected:
    test::FakeTools tools;
    QTemporaryDir work;

    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        test::addSpeechTools(tools, "1", "Zed");
    }

    QString file(const QString& name, const QByteArray& content) const
    {
        const QString path = work.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    CliRun corvana(const QStringList& arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), work.path());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                           work.path() + QStringLiteral("/cache"));
        // The program puts its tool folder first on PATH; here that is the fakes' folder.
        environment.insert(QStringLiteral("CORVANA_TOOLS_DIR"), tools.path());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work.path());
        process.start(QStringLiteral(CORVANA_CLI), arguments);
        EXPECT_TRUE(process.waitForFinished(240000));
        return CliRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    }
};

} // namespace

TEST_F(RenderCommandTest, RendersASavedProjectWithTheFirstVoiceAndCopiesTheVideo)
{
    const QString project = file(QStringLiteral("project.json"), R"({"id":"p1","name":"Demo",
        "scenes":[{"id":"s","type":"text_card","title":"Hello","start":2,"end":3,
                   "accent":4280472558,"headline":"Hello there","subtitle":""}]})");
    const QString copy = work.filePath(QStringLiteral("out dir/demo.mp4"));
    QDir().mkpath(QFileInfo(copy).path());

    const CliRun run = corvana({QStringLiteral("render"), project, QStringLiteral("-o"), copy});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);

    EXPECT_EQ(run.err, u"scene 1 of 1: narrating\nscene 1 of 1: encoding\n1 scene: joining\n");
    const QString rendered = work.path() + QStringLiteral("/corvana-media/render/render.mp4");
    const auto expected = nlohmann::ordered_json{
        {"path", rendered.toStdString()}, {"seconds", 1.5}, {"bytes", QFileInfo(rendered).size()}};
    EXPECT_EQ(run.out.toStdString(), expected.dump() + '\n');
    EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(rendered).size());

    // `say -v ?` first for the default voice, then the narration with it.
    const QList<QStringList> said = test::recordedCalls(tools, QStringLiteral("say"));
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
    EXPECT_NEAR(info.duration, 1.5, 0.1);
}

TEST_F(RenderCommandTest, AFailedRenderExitsWithItsMessage)
{
    tools.add(QStringLiteral("ffmpeg"),
              "printf 'a\\nb\\nc\\nUnknown encoder libx264\\n' >&2; exit 1");
    const QString payload =
        file(QStringLiteral("payload.json"), R"([{"headline":"Hi","seconds":1}])");
    const CliRun run = corvana({QStringLiteral("render"), payload, QStringLiteral("--voice"),
                                QStringLiteral("Bad News"), QStringLiteral("--runtime"),
                                QStringLiteral("remotion")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(
        run.err.endsWith(u"\nRenderException: ffmpeg failed: b\nc\nUnknown encoder libx264\n"))
        << qPrintable(run.err);
    EXPECT_EQ(test::recordedCalls(tools, QStringLiteral("say")).first().mid(0, 2),
              (QStringList{QStringLiteral("-v"), QStringLiteral("Bad News")}));
}

TEST_F(RenderCommandTest, BadInputIsOneLineAndExitStatusTwo)
{
    test::addRecordingTool(tools, QStringLiteral("ffmpeg"), "exit 0");
    const QString good = file(QStringLiteral("good.json"), R"([{"headline":"Hi"}])");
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
         "unknown runtime \"blender\" (use ffmpeg or remotion)"},
        {{good, QStringLiteral("--voice")}, "--voice needs a value"},
        {{good, QStringLiteral("--fast")}, "unknown option \"--fast\""},
        {{good, good}, "unexpected argument"},
        {{good, QStringLiteral("-o"), QStringLiteral("/no/such/folder/out.mp4")},
         "the output folder \"/no/such/folder\" does not exist"},
    };
    for (const auto& c : cases) {
        const CliRun run = corvana(QStringList{QStringLiteral("render")} + c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_TRUE(run.out.isEmpty()) << c.message;
        EXPECT_TRUE(run.err.startsWith(u"corvana render: ")) << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << qPrintable(run.err);
        EXPECT_EQ(run.err.count(u'\n'), 1) << qPrintable(run.err);
    }
    EXPECT_TRUE(test::recordedCalls(tools, QStringLiteral("say")).isEmpty());
    EXPECT_TRUE(test::recordedCalls(tools, QStringLiteral("ffmpeg")).isEmpty());
}
