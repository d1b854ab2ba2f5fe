/*
 * Checks how the state of the model server and of the media tools is found and reported. Each test
 * first sets up both sides: a local HTTP server or a closed port for the agent, and fake
 * executables on the PATH for the tools. It then runs the asynchronous probe or search to its end
 * with test::runAsync and reads the result. The two sides are varied separately, so one failing
 * must not colour the other.
 */
#include "services/provider_manager.h"

#include "services/agent/agent_service.h"
#include "services/media/command_runner.h"
#include "services/media/render_client.h"
#include "services/media/tts_client.h"

#include "async_test.h"
#include "fake_tools.h"
#include "test_http_server.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvana;
using test::ScriptedResponse;
using test::TestHttpServer;

namespace {

// Names the very model the agent asks for, so a server answering with this counts as ready.
const QByteArray tagsWithModel = R"({"models":[{"name":"qwen2.5:latest"}]})";

std::unique_ptr<AgentService> agentAt(const QString& baseUrl)
{
    return std::make_unique<AgentService>(std::make_unique<OllamaClient>(baseUrl));
}

QString closedServer()
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(TestHttpServer::closedPort());
}

} // namespace

// Real HTTP for the agent, fake `say` and `ffmpeg` on an isolated PATH for the media tools.
class ProviderManagerTest : public ::testing::Test {
protected:
    test::FakeTools tools;
    SystemCommandRunner runner;
    // Built from runner, so it has to stay declared after it.
    TtsClient tts{runner};

    void SetUp() override { tools.isolate(); }
};

TEST_F(ProviderManagerTest, StartsUnknownAndReportsEachCheck)
{
    TestHttpServer server;
    server.route("GET", QStringLiteral("/api/tags"), ScriptedResponse::json(tagsWithModel));
    auto agent = agentAt(server.baseUrl());
    ProviderManager providers(*agent, tts, runner);
    EXPECT_FALSE(providers.agentReady());
    // Before the first probe the phase is unknown, not down: unchecked tools are not reported as
    // missing.
    EXPECT_EQ(providers.mediaPhase(), MediaPhase::unknown);

    // ffmpeg is found in the standard folders the runner always searches, so only `say` (which
    // lives elsewhere) can be taken away here.
    const struct {
        bool say;
        MediaPhase expected;
    } cases[] = {
        {true, MediaPhase::up},
        {false, MediaPhase::down},
        {true, MediaPhase::up},
    };
    // Up, down, up again on one manager: a later probe has to replace the earlier result in both
    // directions.
    for (const auto& c : cases) {
        test::FakeTools only;
        only.isolate();
        if (c.say)
            only.add(QStringLiteral("say"), "exit 0");
        // A new spy each round, so a count of 1 means one signal per probe, although the probe
        // covers both agent and tools.
        QSignalSpy spy(&providers, &ProviderManager::changed);
        test::runAsync(providers.probe());
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(providers.mediaPhase(), c.expected) << c.say;
        EXPECT_TRUE(providers.agentReady()) << "the agent is independent of the tools";
    }
}

TEST_F(ProviderManagerTest, ModelServerDownToolsPresent)
{
    tools.add(QStringLiteral("say"), "exit 0");
    auto agent = agentAt(closedServer());
    ProviderManager providers(*agent, tts, runner);
    test::runAsync(providers.probe());
    EXPECT_FALSE(providers.agentReady());
    EXPECT_EQ(providers.mediaPhase(), MediaPhase::up);
}

TEST_F(ProviderManagerTest, FailingChecksStillCompleteAndNotify)
{
    TestHttpServer server;
    // The server does answer here, but with an error status and a body that is not JSON, unlike
    // the closed port above.
    server.route("GET", QStringLiteral("/api/tags"), ScriptedResponse::json("oops", 500));
    auto agent = agentAt(server.baseUrl());
    ProviderManager providers(*agent, tts, runner);
    QSignalSpy spy(&providers, &ProviderManager::changed);
    test::runAsync(providers.probe());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(providers.agentReady());
    EXPECT_EQ(providers.mediaPhase(), MediaPhase::down);

    // Nothing changed, and listeners still hear about the probe.
    test::runAsync(providers.probe());
    // Still the same spy: one signal from the first probe plus one from this.
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(ProviderManagerTest, FindsWhatIsOnThisMachine)
{
    TestHttpServer server;
    server.route("GET", QStringLiteral("/api/tags"),
                 ScriptedResponse::json(R"({"models":[{"name":"llama3.2:latest"}]})"));
    OllamaClient ollama(server.baseUrl());
    RenderClient render(runner);
    // The voice names contain spaces and brackets, so a parser that cut at the first space would
    // return "Slt" instead of "Slt (Flite)".
    tools.add(QStringLiteral("say"), "printf 'Slt (Flite)    en_US    # Hello\\n"
                                     "English (eSpeak NG)    en_US    # Hello\\n'");
    ProviderFindings found = test::runAsync(findProviders(ollama, tts, render, runner));
    EXPECT_TRUE(found.checked);
    EXPECT_TRUE(found.modelServerOnline);
    EXPECT_FALSE(found.modelPulled) << "the agent asks for qwen2.5:latest";
    EXPECT_EQ(found.modelStatus, u"model not pulled: run `ollama pull qwen2.5:latest`");
    EXPECT_EQ(found.voices,
              (QStringList{QStringLiteral("Slt (Flite)"), QStringLiteral("English (eSpeak NG)")}));
    EXPECT_FALSE(found.composer);

    // Nothing answers, nothing speaks: found as missing, never as a failure.
    OllamaClient gone(closedServer());
    // A second isolation hides the fake `say` added above, while the fixture's tools object is
    // still alive.
    test::FakeTools none;
    none.isolate();
    found = test::runAsync(findProviders(gone, tts, render, runner));
    // checked tells that the search ran to its end, not that it found something.
    EXPECT_TRUE(found.checked);
    EXPECT_FALSE(found.modelServerOnline);
    EXPECT_EQ(found.modelStatus, u"server not reachable");
    EXPECT_TRUE(found.voices.isEmpty());
}
