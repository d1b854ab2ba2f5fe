// The real `corvana` program against a real HTTP server playing Ollama.
#include "models/studio_models.h"
#include "services/updates/update_checker.h"

#include "cli_run.h"
#include "media_test.h"
#include "test_http_server.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;
using test::ScriptedResponse;
using test::TestHttpServer;

namespace {

using corvana::test::CliRun;

// The content goes in as a plain string and dump() escapes its quotes, line breaks and control
// characters, so a test can pass scene JSON or raw escape sequences as they are. It has to be
// valid UTF-8, because dump() throws on anything else.
ScriptedResponse modelSays(const std::string& content)
{
    const Json body{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}};
    return ScriptedResponse::json(QByteArray::fromStdString(body.dump()));
}

} // namespace

// GoogleTest builds a new fixture for each test, so routes, recorded requests and a changed
// updateUrl never reach the next one.
class AgentCliTest : public ::testing::Test {
protected:
    TestHttpServer server;
    // No manifest answers unless a test publishes one.
    QString updateUrl = u"http://127.0.0.1:%1/version.json"_s.arg(TestHttpServer::closedPort());

    // Runs the program while this process's event loop keeps the server answering.
    CliRun corvana(const QStringList& arguments, const std::optional<QString>& ollamaHost,
                   int limitMs = 20'000)
    {
        // The system environment is the base, but OLLAMA_HOST is taken out first, so a value set
        // on the developer's machine cannot steer the program. Passing nullopt leaves it unset.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"OLLAMA_HOST"_s);
        if (ollamaHost)
            environment.insert(u"OLLAMA_HOST"_s, *ollamaHost);
        // Read at the moment of the call, so a test that wants another manifest sets updateUrl
        // before it runs the program.
        environment.insert(u"CORVANA_UPDATE_URL"_s, updateUrl);
        return corvana::test::runProgram(QStringLiteral(CORVANA_CLI), arguments, environment, {},
                                         limitMs);
    }

    QString host() const { return u"127.0.0.1:"_s + QString::number(server.port()); }
};

TEST_F(AgentCliTest, PlanPrintsANewProjectOfThePlannedScenes)
{
    // The scene list sits behind a chatty line and inside a code fence, so the planner has to find
    // the JSON within the text. None of the scenes names an accent or a start time; the program
    // fills those in.
    server.route("POST", u"/api/chat"_s, modelSays(R"(Sure! Here it is:
```json
[{"title":"Hook","type":"hero_title","seconds":4,"headline":"Black holes","subtitle":"Where light ends"},
 {"title":"Mass","type":"bar_chart","seconds":6,"headline":"Heavyweights","subtitle":"Solar masses",
  "data":[{"label":"Sgr A*","value":4300000},{"label":"M87*","value":6500000000}]},
 {"title":"Close","type":"text_card","seconds":5,"headline":"Keep looking up","subtitle":"Grüße"}]
```)"));

    const CliRun run = corvana(
        {u"plan"_s, u"  Black holes:   what   they are, how they form, why they matter  "_s},
        host());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

    // parse() throws on text after the first value, so a stray log line on stdout would fail the
    // test here.
    const Json printed = Json::parse(run.out.toStdString()); // exactly one JSON document
    ASSERT_TRUE(printed.is_object());
    const StudioProject project = StudioProject::fromJson(printed);
    // The id and the time differ on every run, so only their shape is checked.
    EXPECT_TRUE(QRegularExpression(u"^proj_\\d{16,}$"_s).match(project.id).hasMatch())
        << project.id.toStdString();
    // The name is the start of the brief with its runs of spaces collapsed, cut after the sixth
    // word. The brief sent to the model keeps its inner spaces, as the last check shows.
    EXPECT_EQ(project.name, u"Black holes: what they are, how");
    EXPECT_EQ(project.stage, 2);
    EXPECT_EQ(project.voice, u"Samantha");
    EXPECT_EQ(project.runtime, u"motion");
    EXPECT_FALSE(project.hasRender());
    EXPECT_TRUE(
        QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"_s)
            .match(project.updatedAt)
            .hasMatch())
        << project.updatedAt.toStdString();
    ASSERT_EQ(project.scenes.size(), 3);
    // Ids count from zero, so the second scene is gen_1. Start times are the running sum of the
    // lengths: 4 s, then 6 s, puts this scene at 4 to 10, and the last one, 5 s long, ends at 15.
    EXPECT_EQ(project.scenes[1].id, u"gen_1");
    EXPECT_EQ(project.scenes[1].startSeconds, 4.0);
    EXPECT_EQ(project.scenes[1].endSeconds, 10.0);
    EXPECT_EQ(project.scenes[1].accent, palette::violet);
    EXPECT_EQ(project.scenes[1].chartData.size(), 2);
    EXPECT_EQ(project.scenes[2].subtitle, u"Grüße");
    EXPECT_EQ(project.scenes[2].endSeconds, 15.0);

    // The agent got the trimmed brief.
    ASSERT_EQ(server.requests().size(), 1);
    const Json body = Json::parse(server.requests().first().body.toStdString());
    EXPECT_EQ(body["messages"][1]["content"],
              "Brief: Black holes:   what   they are, how they form, why they matter");
}

TEST_F(AgentCliTest, PlanReportsAnUnusableAnswerAndFails)
{
    server.route("POST", u"/api/chat"_s, modelSays("I'd rather write a poem."));
    // Here the host carries its scheme, unlike in the test above.
    const CliRun run = corvana({u"plan"_s, u"bees"_s}, u"http://"_s + host());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    // Compared whole, so the model's prose must not be echoed and no second line may follow.
    EXPECT_EQ(run.err, u"OllamaException: Model returned no usable scene plan\n");
}

TEST_F(AgentCliTest, PlanFailsWhenNoServerAnswers)
{
    const CliRun run = corvana({u"plan"_s, u"bees"_s},
                               u"127.0.0.1:"_s + QString::number(TestHttpServer::closedPort()));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    // The wording of a network error depends on the system, so only the endpoint it names is
    // checked.
    EXPECT_TRUE(run.err.contains(u"/api/chat"_s)) << run.err.toStdString();
}

TEST_F(AgentCliTest, ChatPrintsTheAgentsReply)
{
    server.route("POST", u"/api/chat"_s, modelSays("  Open on a spinning accretion disk.  \n"));
    const CliRun run = corvana({u"chat"_s, u"How should the video start?"_s}, host());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The spaces and line feed around the reply are trimmed, then the program adds one line feed
    // of its own.
    EXPECT_EQ(run.out, u"Open on a spinning accretion disk.\n");
    const Json body = Json::parse(server.requests().first().body.toStdString());
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][1],
              (Json{{"role", "user"}, {"content", "How should the video start?"}}));
}

// A reply can carry terminal escape sequences (window title, clipboard, clearing the screen);
// the terminal gets the text alone, with its line feeds and tabs.
TEST_F(AgentCliTest, ChatPrintsTheReplyWithoutControlsOrEscapeSequences)
{
    // Some literals are split because a hex escape takes every hex digit after it: "\x07b" would
    // be one character, 0x7B, not a bell and a "b". In the cut-short case the line feed ends the
    // unfinished sequence and is itself kept.
    const struct {
        const char* name;
        std::string reply;
        QString printed;
    } cases[] = {
        {"window title (OSC, BEL)",
         "a\x1b]0;pwned\x07"
         "b",
         u"ab"_s},
        {"clipboard (OSC 52, ST)", "a\x1b]52;c;ZWNobyBoaQ==\x1b\\b", u"ab"_s},
        {"clear screen and colours (CSI)", "\x1b[2J\x1b[1;31mred\x1b[0m", u"red"_s},
        {"8-bit CSI and OSC", "a\u009b2Jb\u009d0;t\u009cc", u"abc"_s},
        {"charset switch and reset",
         "a\x1b(0b\x1b"
         "c",
         u"ab"_s},
        {"lines and tabs stay", "one\n\ttwo\r\nthree\b\x7f", u"one\n\ttwo\nthree"_s},
        {"cut-short sequence", "a\x1b[12\nb", u"a\nb"_s},
        {"text beyond ASCII", "caf\u00e9 \u2014 \U0001F41D", u"caf\u00e9 \u2014 \U0001F41D"_s},
    };
    for (const auto& c : cases) {
        // The route is set again on each pass, so every run gets its own reply.
        server.route("POST", u"/api/chat"_s, modelSays(c.reply));
        const CliRun run = corvana({u"chat"_s, u"hi"_s}, host());
        ASSERT_EQ(run.exitCode, 0) << c.name << run.err.toStdString();
        EXPECT_EQ(run.out, c.printed + u'\n') << c.name;
    }
}

TEST_F(AgentCliTest, ChatReportsABrokenAnswerInTheClientsOwnWords)
{
    server.route("POST", u"/api/chat"_s,
                 ScriptedResponse::json("<html>502 Bad Gateway from a proxy</html>"));
    const CliRun run = corvana({u"chat"_s, u"hi"_s}, host());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    // The exact match also shows that the proxy's page is not passed on to the user.
    EXPECT_EQ(run.err, u"OllamaException: Ollama response was not JSON\n");
}

TEST_F(AgentCliTest, BadUsageExitsWithTwo)
{
    // A brief of nothing but spaces counts as missing, and two words without quotes are two
    // arguments, not one brief.
    const QStringList cases[] = {
        {u"plan"_s},
        {u"plan"_s, u"   "_s},
        {u"plan"_s, u"two"_s, u"briefs"_s},
        {u"chat"_s},
    };
    for (const QStringList& arguments : cases) {
        const CliRun run = corvana(arguments, host());
        EXPECT_EQ(run.exitCode, 2) << arguments.join(u' ').toStdString();
        EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
    }
    // Arguments are checked before anything is sent, so no bad call reaches the model.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AgentCliTest, DoctorReportsTheAgentAndTheMediaTools)
{
    server.route("GET", u"/api/tags"_s,
                 ScriptedResponse::json(R"({"models":[{"name":"qwen2.5:latest"}]})"));
    const CliRun online = corvana({u"doctor"_s}, host());
    EXPECT_EQ(online.exitCode, 0) << online.err.toStdString();
    // The line is cut before the port, which changes from run to run.
    EXPECT_TRUE(online.out.contains(u"agent     ok       online at http://127.0.0.1:"_s))
        << online.out.toStdString();
    EXPECT_TRUE(online.out.contains(u"ffmpeg    ok"_s));
    EXPECT_TRUE(online.out.contains(u"speech    ok"_s)) << "the bundled say stand-in is found";
    EXPECT_TRUE(online.out.contains(u"font      ok       /"_s));

    const CliRun offline =
        corvana({u"doctor"_s}, u"127.0.0.1:"_s + QString::number(TestHttpServer::closedPort()));
    EXPECT_TRUE(offline.out.contains(u"agent     missing  offline"_s)) << offline.out.toStdString();
    EXPECT_EQ(offline.exitCode, 0) << "rendering works without the agent";
}

TEST_F(AgentCliTest, DoctorReportsTheUpdate)
{
    // Has to come before the first run, since corvana() passes on the URL it finds here.
    updateUrl = server.baseUrl() + u"/version.json"_s;
    // A valid manifest with status 404 and a version given as a number both count as not checked,
    // never as up to date. Those two lines stop before the reason, which the test leaves open.
    const struct {
        QByteArray manifest;
        int status;
        const char* line;
    } cases[] = {
        {R"({"version":"99.0.0","url":"https://corvana.studio/get","notes":"Motion renders"})", 200,
         "update    newer    99.0.0 is available (this is %1) · Motion renders · "
         "https://corvana.studio/get\n"},
        {R"({"version":"99.0"})", 200, "update    newer    99.0 is available (this is %1)\n"},
        {R"({"version":"0.9.0","url":"https://corvana.studio/get"})", 200,
         "update    ok       up to date (%1)\n"},
        {R"({"version":"99.0.0"})", 404, "update    unknown  not checked: could not read "},
        {R"({"version":99})", 200, "update    unknown  not checked: could not read "},
    };
    for (const auto& c : cases) {
        server.route("GET", u"/version.json"_s, ScriptedResponse::json(c.manifest, c.status));
        const CliRun run = corvana({u"doctor"_s}, host());
        QString expected = QString::fromUtf8(c.line);
        // Only lines with a place marker get the build's version; arg() on a string without one
        // prints a warning.
        if (expected.contains(u"%1"_s))
            expected = expected.arg(UpdateChecker::currentBuildVersion());
        EXPECT_TRUE(run.out.contains(expected)) << run.out.toStdString();
        EXPECT_EQ(run.exitCode, 0) << "the update is optional";
    }
    // One request for each of the five runs, so a failed check is not tried again.
    EXPECT_EQ(server.requestsTo(u"/version.json"_s).size(), 5);
}

// What the command line promises: a planned project renders as it is.
TEST_F(AgentCliTest, APlannedProjectRenders)
{
    server.route("POST", u"/api/chat"_s, modelSays(R"([
 {"title":"Hook","type":"hero_title","seconds":1,"headline":"Black holes","subtitle":"100% dark"},
 {"title":"Close","type":"text_card","seconds":1,"headline":"Keep looking up","subtitle":""}])"));
    const CliRun plan = corvana({u"plan"_s, u"black holes"_s}, host());
    ASSERT_EQ(plan.exitCode, 0) << plan.err.toStdString();

    QTemporaryDir dir;
    const QString projectFile = dir.filePath(u"p.json"_s);
    QFile file(projectFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The plan's output is written unchanged. The file has to be closed before the render starts,
    // or part of it could still be in this process's buffer.
    file.write(plan.out.toUtf8());
    file.close();

    const QString video = dir.filePath(u"black holes.mp4"_s);
    // Its own media folder, so renders of tests running beside it do not meet this one.
    const test::ScopedTempDir media(u"planned-render"_s);
    // Encoding takes far longer than a chat call, hence a limit of 240 s in place of the default
    // 20 s.
    const CliRun render = corvana({u"render"_s, projectFile, u"-o"_s, video}, host(), 240'000);
    ASSERT_EQ(render.exitCode, 0) << render.err.toStdString();
    const Json result = Json::parse(render.out.toStdString());
    // Each scene asks for one second, so a length above 1.5 s means that both are in the video.
    EXPECT_GT(result.at("seconds").get<double>(), 1.5);
    EXPECT_GT(result.at("bytes").get<qint64>(), 0);
    EXPECT_GT(QFileInfo(video).size(), 0);
    EXPECT_TRUE(QFileInfo(media.path() + u"/corvana-media/render/render.mp4"_s).isFile());
}
