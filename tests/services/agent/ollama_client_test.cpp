/*
 * Drives the Ollama client over real local HTTP: a test scripts what a route answers, runs one of
 * the client's coroutines to its end through runAsync, then compares the value or the exception
 * and, where it matters, the request the server recorded. The two calls treat failure in opposite
 * ways. status() turns each failure tried here into an offline result, while chat() throws
 * OllamaException for an answer it cannot use and HttpTransportError when no connection is made or
 * the time runs out. A route has to be set before the call that hits it. Time limits are checked
 * with a clock from both sides, to show that the client waited and that it then stopped.
 */
#include "services/agent/ollama_client.h"

#include "services/net/http_transport_error.h"

#include "async_test.h"
#include "test_http_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvana;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::runAsync;
using test::ScriptedResponse;
using test::TestHttpServer;

namespace {

// Decodes as UTF-8, so literals outside ASCII, such as the ü and ✓ in the chat test, reach the
// client intact.
QString qs(const char* text)
{
    return QString::fromUtf8(text);
}

// The smallest useful chat answer. The JSON library does the escaping, so content may hold quotes
// or line breaks, as "  Hello there \n" does.
ScriptedResponse chatAnswer(const char* content)
{
    // A brace list made up of pairs that start with a string becomes a JSON object, so both the
    // body and message are objects here, not arrays.
    const nlohmann::json body{{"model", "qwen2.5:latest"},
                              {"message", {{"role", "assistant"}, {"content", content}}},
                              {"done", true}};
    return ScriptedResponse::json(QByteArray::fromStdString(body.dump()));
}

// {"models":[[[[…]]]]} nested far beyond any reader's depth limit.
QByteArray deeplyNested(const char* before = R"({"models":)", const char* after = "}")
{
    // Equal runs of opening and closing brackets keep the text well-formed, so a refusal comes
    // from the depth alone and not from a syntax error.
    constexpr int depth = 100'000;
    return QByteArray(before) + QByteArray(depth, '[') + QByteArray(depth, ']') + after;
}

// The command line's shape: the client's owner ends the moment the request fails. The text of
// the time-out error, or what happened instead.
QCoro::Task<std::string> chatThenDropTheClient(std::unique_ptr<OllamaClient> owned)
{
    QList<OllamaMessage> messages;
    messages.append(OllamaMessage{u"user"_s, u"hi"_s});
    try {
        // The client has to outlive this await. It does, because the by-value parameter lives in
        // the coroutine's frame until the reset below or the end of the coroutine.
        co_await owned->chat(std::move(messages));
    } catch (const HttpTransportError& error) {
        // Destroys the client inside the handler, before control goes back to whatever resumed
        // this coroutine. The error is an object of its own, so kind() and what() can still be
        // read afterwards.
        owned.reset();
        co_return std::string(
            error.kind() == HttpTransportError::Kind::timedOut ? error.what() : "not a time-out");
    }
    // Reached only when chat() returned an answer. An exception of another type is not caught here
    // and passes on to the awaiting test.
    co_return std::string("no failure");
}

} // namespace

// Gives each test a fresh server and a client pointed at it. The order of the members matters:
// server is built first because the client's initialiser asks it for its URL, and it is destroyed
// last, so it outlives the client.
class OllamaClientTest : public ::testing::Test {
protected:
    TestHttpServer server;
    OllamaClient client{server.baseUrl()};
};

// Online takes a JSON object with either no models key or a list in which each entry has a string
// name. One bad entry voids the whole answer instead of being skipped: {"name":"a"} followed by
// {"model":"b"} gives offline and no models, not online with "a".
TEST_F(OllamaClientTest, StatusReadsEveryFailureAsOffline)
{
    const struct {
        const char* name;
        ScriptedResponse response;
        bool online;
        QStringList models;
    } cases[] = {
        {"two models in order",
         ScriptedResponse::json(R"({"models":[{"name":"qwen2.5:latest","size":1},)"
                                R"({"name":"llama3:8b"}]})"),
         true,
         {qs("qwen2.5:latest"), qs("llama3:8b")}},
        {"no models key", ScriptedResponse::json("{}"), true, {}},
        {"empty list", ScriptedResponse::json(R"({"models":[]})"), true, {}},
        {"server error", ScriptedResponse::json(R"({"models":[]})", 500), false, {}},
        {"not found", ScriptedResponse::json("", 404), false, {}},
        {"not JSON", ScriptedResponse::json("<html>hello</html>"), false, {}},
        {"a JSON list", ScriptedResponse::json("[]"), false, {}},
        {"entry without name",
         ScriptedResponse::json(R"({"models":[{"name":"a"},{"model":"b"}]})"),
         false,
         {}},
        {"name of the wrong kind", ScriptedResponse::json(R"({"models":[{"name":7}]})"), false, {}},
        {"entry not an object", ScriptedResponse::json(R"({"models":["a"]})"), false, {}},
        {"models not a list", ScriptedResponse::json(R"({"models":{"name":"a"}})"), false, {}},
        {"nested 100,000 deep", ScriptedResponse::json(deeplyNested()), false, {}},
    };
    for (const auto& c : cases) {
        // Each row relies on its answer taking the place of the one set for the same method and
        // path before it.
        server.route("GET", qs("/api/tags"), c.response);
        const OllamaStatus status = runAsync(client.status());
        EXPECT_EQ(status.online, c.online) << c.name;
        EXPECT_EQ(status.models, c.models) << c.name;
    }
    // ASSERT ends the test on an empty list, since first() may not be called on one.
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_EQ(server.requests().first().method, "GET");
    EXPECT_EQ(server.requests().first().path, u"/api/tags");
}

// Here the connection itself fails, unlike the 404 and 500 rows above, where a server did answer.
// Both have to read as offline, without an exception.
TEST_F(OllamaClientTest, StatusIsOfflineWhenNothingListens)
{
    OllamaClient closed(u"http://127.0.0.1:"_s + QString::number(TestHttpServer::closedPort()));
    const OllamaStatus status = runAsync(closed.status());
    EXPECT_FALSE(status.online);
    EXPECT_TRUE(status.models.isEmpty());
}

// The lower bound of 2900 ms leaves a little room for a timer that fires early. The single
// recorded request shows that the client does not try again after giving up.
TEST_F(OllamaClientTest, StatusGivesUpOnASilentServerAfterThreeSeconds)
{
    server.route("GET", qs("/api/tags"),
                 ScriptedResponse{.body = R"({"models":[]})", .delay = ScriptedResponse::never});
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(runAsync(client.status(), 15s).online);
    EXPECT_GE(clock.elapsed(), 2900);
    EXPECT_LT(clock.elapsed(), 8000); // generous: only "about three seconds" matters
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(OllamaClientTest, ChatSendsTheModelStreamAndMessagesInOrderAsUtf8)
{
    // The base URL ends in a slash on purpose: the path recorded below must still be /api/chat,
    // without a doubled slash.
    OllamaClient custom(server.baseUrl() + u"/"_s, qs("llama3:8b"));
    server.route("POST", qs("/api/chat"), chatAnswer("  Hello there \n"));
    const QList<OllamaMessage> messages{{qs("system"), qs("Be brief.\nReally.")},
                                        {qs("user"), qs("Grüße \"quoted\" ✓")}};
    // White space around the answer is trimmed, so "  Hello there \n" comes back as "Hello there".
    EXPECT_EQ(runAsync(custom.chat(messages)), u"Hello there");

    ASSERT_EQ(server.requests().size(), 1);
    const test::RecordedRequest& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, u"/api/chat");
    EXPECT_TRUE(request.header("Content-Type").startsWith("application/json"));
    EXPECT_EQ(request.body, QByteArray(R"({"model":"llama3:8b","stream":false,"messages":[)"
                                       R"({"role":"system","content":"Be brief.\nReally."},)"
                                       R"({"role":"user","content":"Grüße \"quoted\" ✓"}]})"));
}

// The HTTP status is judged before the body: 500 and 404 are reported by number even though their
// bodies carry an error text. The same error body without a failing status falls through to the
// missing content message. A null message counts as absent, not as one of the wrong kind.
TEST_F(OllamaClientTest, ChatTurnsTheServersRefusalsIntoOllamaExceptions)
{
    const struct {
        ScriptedResponse response;
        const char* what;
    } cases[] = {
        {ScriptedResponse::json(R"({"error":"boom"})", 500),
         "OllamaException: Ollama returned HTTP 500"},
        {ScriptedResponse::json(R"({"error":"model 'x' not found"})", 404),
         "OllamaException: Ollama returned HTTP 404"},
        {ScriptedResponse::json(R"({"error":"model 'x' not found"})"),
         "OllamaException: Ollama response had no message content"},
        {ScriptedResponse::json(R"({"message":{"role":"assistant"}})"),
         "OllamaException: Ollama response had no message content"},
        {ScriptedResponse::json(R"({"message":null})"),
         "OllamaException: Ollama response had no message content"},
    };
    for (const auto& c : cases) {
        server.route("POST", qs("/api/chat"), c.response);
        try {
            runAsync(client.chat({{qs("user"), qs("hi")}}));
            ADD_FAILURE() << "expected " << c.what;
        } catch (const OllamaException& error) {
            EXPECT_STREQ(error.what(), c.what);
        }
    }
}

// A broken body fails with the client's own words, never a parser's message.
TEST_F(OllamaClientTest, ChatTurnsMalformedAnswersIntoOllamaExceptions)
{
    // Text that does not parse, which includes a string cut short and lists nested too deep, is
    // told apart from JSON that parses but has the wrong shape. In the nested row a usable "hi"
    // stands before the deep value, so the client may not accept an answer on the strength of its
    // first fields.
    const QByteArray notJson = "OllamaException: Ollama response was not JSON";
    const QByteArray wrongKind =
        "OllamaException: Ollama response had a message or content of the wrong kind";
    const struct {
        QByteArray body;
        QByteArray what;
    } cases[] = {
        {"Sorry, I am not JSON", notJson},
        {R"({"message":{"content":"cut sh)", notJson},
        {deeplyNested(R"({"message":{"content":"hi","x":)", "}}"), notJson},
        {R"({"message":"just text"})", wrongKind},
        {R"({"message":{"content":42}})", wrongKind},
        {R"(["message"])", wrongKind},
    };
    for (const auto& c : cases) {
        server.route("POST", qs("/api/chat"), ScriptedResponse::json(c.body));
        try {
            runAsync(client.chat({{qs("user"), qs("hi")}}));
            ADD_FAILURE() << "expected an OllamaException for " << c.body.left(60).toStdString();
        } catch (const OllamaException& error) {
            EXPECT_EQ(QByteArray(error.what()), c.what) << c.body.left(60).toStdString();
        }
    }
}

// The transport error passes through chat() with its own type, so a caller can tell an unreachable
// server from one that refused. Its text has to name the endpoint.
TEST_F(OllamaClientTest, ChatFailsWithATransportErrorWhenNothingListens)
{
    OllamaClient closed(u"http://127.0.0.1:"_s + QString::number(TestHttpServer::closedPort()));
    try {
        runAsync(closed.chat({{qs("user"), qs("hi")}}));
        FAIL() << "expected HttpTransportError";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::connection);
        EXPECT_NE(std::string(error.what()).find("/api/chat"), std::string::npos) << error.what();
    }
}

TEST_F(OllamaClientTest, ChatGivesUpWhenTheAnswerComesAfterTheLimit)
{
    OllamaClient impatient(server.baseUrl(), qs("qwen2.5:latest"),
                           OllamaTimeLimits{.chat = 300ms, .status = 3s});
    ScriptedResponse late = chatAnswer("too late");
    late.delay = 3s;
    server.route("POST", qs("/api/chat"), late);

    QElapsedTimer clock;
    clock.start();
    try {
        runAsync(impatient.chat({{qs("user"), qs("hi")}}));
        FAIL() << "expected a time-out";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::timedOut);
        EXPECT_NE(std::string(error.what()).find("300 ms"), std::string::npos) << error.what();
    }
    // The upper bound lies below the answer's 3 s delay, so passing shows that the 300 ms limit
    // ended the wait, not the late answer.
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_LT(clock.elapsed(), 2500);

    // An answer inside the limit still arrives.
    late.delay = 50ms;
    server.route("POST", qs("/api/chat"), late);
    // The same client is used again after its time-out, so one failed request must not spoil the
    // next.
    EXPECT_EQ(runAsync(impatient.chat({{qs("user"), qs("hi")}})), u"too late");
}

// Each result has a scheme, a host and a port. Without a scheme the port defaults to 11434, but a
// written http or https brings 80 or 443. A port that is no number, or is above 65535 like 70000,
// also gives 11434. Surrounding quotes and a trailing slash go, a path such as /ollama stays, and
// a bare ::1 gains brackets. A blank value means localhost, whereas ":9000" means 127.0.0.1.
TEST(OllamaHost, ReadsTheFormsOllamasToolsAccept)
{
    const struct {
        std::optional<const char*> value;
        const char* url;
    } cases[] = {
        {std::nullopt, "http://localhost:11434"},
        {"", "http://localhost:11434"},
        {"   ", "http://localhost:11434"},
        {"127.0.0.1:11434", "http://127.0.0.1:11434"},
        {"127.0.0.1", "http://127.0.0.1:11434"},
        {"gpu-box", "http://gpu-box:11434"},
        {":9000", "http://127.0.0.1:9000"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://example.test", "http://example.test:80"},
        {"https://example.test", "https://example.test:443"},
        {"https://example.test/ollama/", "https://example.test:443/ollama"},
        {"\"localhost:5000\"", "http://localhost:5000"},
        {"[::1]:11434", "http://[::1]:11434"},
        {"::1", "http://[::1]:11434"},
        {"localhost:notaport", "http://localhost:11434"},
        {"localhost:70000", "http://localhost:11434"},
    };
    for (const auto& c : cases) {
        // Keeps unset and empty apart on the way in, although both must give the default URL.
        const std::optional<QString> value =
            c.value ? std::optional<QString>(QString::fromUtf8(*c.value)) : std::nullopt;
        EXPECT_EQ(OllamaClient::baseUrlFromHost(value), QString::fromUtf8(c.url))
            << (c.value ? *c.value : "(unset)");
    }
}

// A server that accepts and never answers, and one that sends a byte now and then but never
// finishes, both end in the time-out error at the deadline. The client's owner ends the moment
// the request fails, as the command line's does: that used to delete the reply inside its own
// abort() and crash.
TEST_F(OllamaClientTest, ChatGivesUpOnSilentAndDribblingServersWithoutCrashing)
{
#ifdef __GLIBC__
    // Freed memory is overwritten, so a reply used after its deletion crashes here every time
    // instead of now and then.
    mallopt(M_PERTURB, 0xA5);
#endif
    ScriptedResponse silent = chatAnswer("never sent");
    silent.delay = ScriptedResponse::never;
    ScriptedResponse dribbling = chatAnswer("endless");
    // Bytes that keep arriving would hold off a limit on idle time, so this case shows that the
    // 400 ms cover the whole request.
    dribbling.dribble = 20ms;
    const struct {
        const char* name;
        ScriptedResponse response;
    } cases[] = {{"silent", silent}, {"dribbling", dribbling}};

    for (const auto& c : cases) {
        server.route("POST", qs("/api/chat"), c.response);
        QElapsedTimer clock;
        clock.start();
        // The only owner moves into the coroutine, so nothing in the test can keep the client
        // alive past the failure.
        const std::string what = runAsync(chatThenDropTheClient(std::make_unique<OllamaClient>(
            server.baseUrl(), qs("m"), OllamaTimeLimits{.chat = 400ms, .status = 3s})));
        // Matching the full text checks the URL and the limit in the message at once. Any other
        // outcome returns "no failure" or "not a time-out" and shows up as such.
        EXPECT_EQ(what,
                  (server.baseUrl() + u"/api/chat did not answer within 400 ms"_s).toStdString())
            << c.name;
        EXPECT_GE(clock.elapsed(), 390) << c.name;
        EXPECT_LT(clock.elapsed(), 5000) << c.name;
    }
    // The event loop runs on after the failures (deferred deletes, the server's timers).
    QEventLoop settle;
    // Without this wait, work still queued from the failed requests might run only in a later
    // test, or not at all.
    QTimer::singleShot(200ms, &settle, &QEventLoop::quit);
    settle.exec();
}
