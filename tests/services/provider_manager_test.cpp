#include "services/provider_manager.h"

#include "services/agent_service.h"
#include "services/command_runner.h"
#include "services/tts_client.h"

#include "async_test.h"
#include "fake_tools.h"
#include "test_http_server.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvana;
using test::ScriptedResponse;
using test::TestHttpServer;

namespace {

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
    for (const auto& c : cases) {
        test::FakeTools only;
        only.isolate();
        if (c.say)
            only.add(QStringLiteral("say"), "exit 0");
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
    EXPECT_EQ(spy.count(), 2);
}
