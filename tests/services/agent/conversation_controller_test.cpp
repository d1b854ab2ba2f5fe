/*
 * Tests the chat behind the studio: a sent line is added at once, the agent is asked with the
 * whole history, and its answer or a fixed failure line follows. Each test sends through a
 * controller wired to a scripted HTTP server, then looks at the messages, the number of change
 * notifications and the busy flag. A reply that is delayed on purpose opens the window in which
 * sends are dropped, other lines are added or the controller goes away.
 */
#include "services/agent/conversation_controller.h"

#include "services/agent/agent_service.h"

#include "async_test.h"
#include "test_http_server.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvana;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::runAsync;
using test::ScriptedResponse;
using test::TestHttpServer;

namespace {

// The delay holds the answer back, so a test can act while the reply is still pending.
ScriptedResponse modelSays(const char* content, std::chrono::milliseconds delay = 0ms)
{
    const Json body{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}};
    ScriptedResponse response = ScriptedResponse::json(QByteArray::fromStdString(body.dump()));
    response.delay = delay;
    return response;
}

const QList<ChatMessage> seed{{ChatRole::agent, u"Hi, I plan your video."_s, std::nullopt}};

} // namespace

// Members build on one another from top to bottom: the agent needs the server's address, the
// controller takes the agent, and the spy watches the controller. Reordering them would use a
// member before it exists.
class ConversationTest : public ::testing::Test {
protected:
    TestHttpServer server;
    AgentService agent{std::make_unique<OllamaClient>(server.baseUrl())};
    ConversationController conversation{agent, seed};
    QSignalSpy spy{&conversation, &ConversationController::changed};
    // busy as each notification saw it
    QList<bool> busyAtEachChange;

    // The spy only counts notifications. This handler runs while the signal is being emitted, so
    // it records what a listener reading busy() at that moment would see.
    void SetUp() override
    {
        QObject::connect(&conversation, &ConversationController::changed, &conversation,
                         [this] { busyAtEachChange.append(conversation.busy()); });
    }
};

TEST_F(ConversationTest, StartsWithACopyOfTheSeed)
{
    EXPECT_EQ(conversation.messages(), seed);
    EXPECT_FALSE(conversation.busy());
    EXPECT_EQ(&conversation.agent(), &agent);
}

TEST_F(ConversationTest, BlankTextAddsNothingAndStaysQuiet)
{
    // Blank and null texts return early: no line, no notification and no request.
    runAsync(conversation.send(u" \t\n "_s));
    runAsync(conversation.send(QString()));
    EXPECT_EQ(conversation.messages(), seed);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ConversationTest, AFailedReplyBecomesTheFixedLine)
{
    AgentService down(std::make_unique<OllamaClient>(
        u"http://127.0.0.1:"_s + QString::number(TestHttpServer::closedPort())));
    ConversationController offline(down, seed);
    QSignalSpy offlineSpy(&offline, &ConversationController::changed);
    QList<bool> busy;
    QObject::connect(&offline, &ConversationController::changed, &offline,
                     [&] { busy.append(offline.busy()); });

    const QList<ChatMessage> before = offline.messages();
    // The text is trimmed before it is stored. The two notifications are the user's line, with
    // busy set, and the failure line, with busy already cleared.
    runAsync(offline.send(u"  bees  "_s));

    const QList<ChatMessage> expected{
        seed.first(),
        {ChatRole::user, u"bees"_s, std::nullopt},
        {ChatRole::agent,
         u"Could not reach the local agent. Is Ollama running with a model pulled? (ollama serve · "
         u"ollama pull qwen2.5)"_s,
         std::nullopt},
    };
    EXPECT_EQ(offline.messages(), expected);
    EXPECT_EQ(offlineSpy.count(), 2);
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_EQ(before, seed); // a copy taken earlier does not change
}

TEST_F(ConversationTest, EveryKindOfAgentFailureReadsTheSame)
{
    // Four ways to fail: an HTTP error, a body without a message, a body that is not JSON, and
    // content that is not a text. The last three arrive with a successful status, so checking the
    // status alone would miss them.
    const ScriptedResponse failures[] = {
        ScriptedResponse::json(R"({"error":"model not found"})", 404),
        ScriptedResponse::json(R"({"error":"no content"})"),
        ScriptedResponse::json("not json"),
        ScriptedResponse::json(R"({"message":{"content":1}})"),
    };
    for (const ScriptedResponse& failure : failures) {
        server.route("POST", u"/api/chat"_s, failure);
        runAsync(conversation.send(u"hello"_s));
        EXPECT_EQ(conversation.messages().last().content, ConversationController::failureLine());
        EXPECT_FALSE(conversation.busy());
    }
    // Two notifications per failed send, eight for the four cases. Each send starts from a cleared
    // busy flag, or the next one would be ignored.
    EXPECT_EQ(spy.count(), 2 * int(std::size(failures)));
}

TEST_F(ConversationTest, AReplyIsAddedAfterTheUsersLine)
{
    server.route("POST", u"/api/chat"_s, modelSays("  Start with a hook.\n"));
    runAsync(conversation.send(u"A video on bees"_s));

    const QList<ChatMessage> messages = conversation.messages();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[1], (ChatMessage{ChatRole::user, u"A video on bees"_s, std::nullopt}));
    EXPECT_EQ(messages[2], (ChatMessage{ChatRole::agent, u"Start with a hook."_s, std::nullopt}));
    EXPECT_EQ(busyAtEachChange, (QList<bool>{true, false}));

    // The agent saw the seed and the new line.
    const Json body = Json::parse(server.requests().last().body.toStdString());
    // The three are the system prompt, the seed line and the new line, so the seed sits at index
    // 1.
    ASSERT_EQ(body.at("messages").size(), 3u);
    EXPECT_EQ(body["messages"][1]["role"], "assistant");
    EXPECT_EQ(body["messages"][2]["content"], "A video on bees");
}

TEST_F(ConversationTest, WhileAReplyIsPendingSendsAreDroppedAndAgentLinesGoFirst)
{
    server.route("POST", u"/api/chat"_s, modelSays("Here is a plan.", 400ms));
    // The task starts running when it is called and stops at its first wait, so the line is stored
    // and busy is set before anything awaits it.
    QCoro::Task<> pending = conversation.send(u"first"_s);
    ASSERT_TRUE(conversation.busy());
    ASSERT_EQ(spy.count(), 1);

    runAsync(conversation.send(u"second"_s)); // ignored, not queued
    EXPECT_EQ(conversation.messages().size(), 2);
    EXPECT_EQ(spy.count(), 1);

    // Lines from the studio are accepted while a reply is pending. The reply is appended when it
    // arrives, so it ends up after them.
    conversation.addAgentLine(u"Stage approved."_s, u"assets ready for review"_s);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(conversation.busy());

    runAsync(std::move(pending));
    const QList<ChatMessage> messages = conversation.messages();
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[1].content, u"first");
    EXPECT_EQ(messages[2],
              (ChatMessage{ChatRole::agent, u"Stage approved."_s, u"assets ready for review"_s}));
    EXPECT_EQ(messages[3].content, u"Here is a plan.");
    // In order: the user's line, the studio's line and the reply. Only the last finds the
    // controller idle.
    EXPECT_EQ(busyAtEachChange, (QList<bool>{true, true, false}));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ConversationTest, AgentLinesKeepTheirCaptionOrHaveNone)
{
    conversation.addAgentLine(u"Approved."_s);
    // The caption is optional: left out, it stays without a value instead of becoming an empty
    // text.
    conversation.addAgentLine(u"Summary."_s, u"compose ready"_s);
    const QList<ChatMessage> messages = conversation.messages();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[1].role, ChatRole::agent);
    EXPECT_FALSE(messages[1].artifact.has_value());
    EXPECT_EQ(messages[2].artifact, u"compose ready"_s);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(ConversationTest, AReplyForAClosedStudioIsDropped)
{
    // The delay makes sure that the controller is gone before the answer arrives. The agent and
    // the server belong to the fixture and outlive it.
    server.route("POST", u"/api/chat"_s, modelSays("late", 200ms));
    auto closing = std::make_unique<ConversationController>(agent, seed);
    QCoro::Task<> pending = closing->send(u"hello"_s);
    closing.reset();              // the studio closes while the agent thinks
    runAsync(std::move(pending)); // completes without touching the gone controller
    // The request did go out, so it is the reply that was dropped, not the send.
    EXPECT_EQ(server.requests().size(), 1);
}
