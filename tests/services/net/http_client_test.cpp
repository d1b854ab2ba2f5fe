#include "services/net/http_client.h"

#include "services/accounts/auth_client.h"
#include "services/agent/ollama_client.h"
#include "services/net/http_transport_error.h"
#include "services/updates/update_checker.h"

#include "account_test.h"
#include "async_test.h"
#include "test_http_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>

#include <functional>
#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

bool succeeded(const std::optional<Account>& account)
{
    return account.has_value();
}

bool succeeded(const QString& reply)
{
    return reply == u"hello";
}

bool succeeded(const std::optional<UpdateInfo>& update)
{
    return update.has_value();
}

// How a request through one of the clients ended, as one line: "answer", "nothing" (the update
// checker's word for every failure), or the transport error's kind and text.
template <typename T> QCoro::Task<std::string> ending(QCoro::Task<T> request)
{
    try {
        const T value = co_await std::move(request);
        co_return succeeded(value) ? std::string("answer") : std::string("nothing");
    } catch (const HttpTransportError& error) {
        co_return (error.kind() == HttpTransportError::Kind::timedOut ? "timed out: "
                                                                      : "connection: ") +
            std::string(error.what());
    } catch (const std::exception& error) {
        co_return std::string("other failure: ") + error.what();
    }
}

// A request under way through one of the clients, and the client, which the test may end.
struct Pending {
    std::shared_ptr<void> client;
    QCoro::Task<std::string> ending;
};

// One of the three clients built on the HTTP client, with the route it asks for and an answer
// it reads as a success.
struct Probe {
    const char* name;
    QByteArray method;
    QString path;
    ScriptedResponse good;
    bool throws; // false: every failure reads as no update
    // Builds the client with `limit` for its request and starts the request. `network` serves
    // the client that is handed one.
    std::function<Pending(const QString& baseUrl, std::chrono::milliseconds limit,
                          QNetworkAccessManager& network)>
        start;
};

QList<Probe> probes()
{
    const nlohmann::json chat{{"message", {{"role", "assistant"}, {"content", "hello"}}}};
    return {
        {"account client", "GET", u"/auth/me"_s, userAnswer(), true,
         [](const QString& baseUrl, std::chrono::milliseconds limit, QNetworkAccessManager&) {
             auto client = std::make_shared<AuthClient>(
                 baseUrl, AuthTimeLimits{.signIn = limit, .account = limit, .logout = limit});
             return Pending{client, ending(client->me(u"tok"_s))};
         }},
        {"model client", "POST", u"/api/chat"_s,
         ScriptedResponse::json(QByteArray::fromStdString(chat.dump())), true,
         [](const QString& baseUrl, std::chrono::milliseconds limit, QNetworkAccessManager&) {
             auto client = std::make_shared<OllamaClient>(
                 baseUrl, u"m"_s, OllamaTimeLimits{.chat = limit, .status = limit});
             return Pending{client, ending(client->chat({{u"user"_s, u"hi"_s}}))};
         }},
        {"update checker", "GET", u"/version.json"_s,
         ScriptedResponse::json(R"({"version":"9.0.0"})"), false,
         [](const QString& baseUrl, std::chrono::milliseconds limit,
            QNetworkAccessManager& network) {
             auto checker = std::make_shared<UpdateChecker>(baseUrl + u"/version.json"_s, network,
                                                            u"1.0.0"_s, limit);
             return Pending{checker, ending(checker->check())};
         }},
    };
}

// Ends the client the moment its request is over, as the command line does.
QCoro::Task<std::string> finishAndDrop(Pending pending)
{
    std::string what = co_await std::move(pending.ending);
    pending.client.reset();
    co_return what;
}

void settle()
{
    // Deferred deletes and the server's timers run on after a failure.
    QEventLoop loop;
    QTimer::singleShot(200ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// A server that accepts and never answers, and one that sends a byte now and then but never
// finishes, both end at the deadline; a body cut short ends at once as no answer. Each client
// is dropped the moment its request ends: that used to delete a reply inside its own signals.
TEST(HttpClients, MeetSilentDribblingAndCutShortServersAlike)
{
#ifdef __GLIBC__
    // Freed memory is overwritten, so a reply used after its deletion crashes here every time
    // instead of now and then.
    mallopt(M_PERTURB, 0xA5);
#endif
    enum class Expect { answer, timedOut, brokeOff };
    const struct {
        const char* name;
        std::function<ScriptedResponse(ScriptedResponse)> serve;
        Expect expect;
    } servers[] = {
        {"in time",
         [](ScriptedResponse r) {
             r.delay = 100ms;
             return r;
         },
         Expect::answer},
        {"silent",
         [](ScriptedResponse r) {
             r.delay = ScriptedResponse::never;
             return r;
         },
         Expect::timedOut},
        {"dribbling",
         [](ScriptedResponse r) {
             r.dribble = 20ms;
             return r;
         },
         Expect::timedOut},
        {"cut short",
         [](ScriptedResponse r) {
             r.cutShort = true;
             return r;
         },
         Expect::brokeOff},
    };
    constexpr auto limit = 400ms;

    QNetworkAccessManager network;
    for (const Probe& probe : probes()) {
        for (const auto& server : servers) {
            SCOPED_TRACE(std::string(probe.name) + ", " + server.name);
            TestHttpServer http;
            http.route(probe.method, probe.path, server.serve(probe.good));
            QElapsedTimer clock;
            clock.start();
            const std::string what =
                runAsync(finishAndDrop(probe.start(http.baseUrl(), limit, network)), 10s);
            const qint64 elapsed = clock.elapsed();
            const std::string address = (http.baseUrl() + probe.path).toStdString();

            if (server.expect == Expect::answer) {
                EXPECT_EQ(what, "answer");
            } else if (!probe.throws) {
                EXPECT_EQ(what, "nothing");
            } else if (server.expect == Expect::timedOut) {
                EXPECT_EQ(what, "timed out: " + address + " did not answer within 400 ms");
            } else {
                EXPECT_TRUE(what.starts_with("connection: " + address + " broke off its answer: "))
                    << what;
            }
            if (server.expect == Expect::timedOut) {
                EXPECT_GE(elapsed, 390);
                EXPECT_LT(elapsed, 5000);
            } else {
                EXPECT_LT(elapsed, 390) << "no wait for the deadline";
            }
            EXPECT_EQ(http.requests().size(), 1) << "nothing is retried";
            settle();
        }
    }
}

// Taking the access manager down while a request waits ends the request with a failure at once,
// instead of leaving its caller waiting forever.
TEST(HttpClients, EndTheirRequestsWhenTheNetworkIsTakenDown)
{
    for (const Probe& probe : probes()) {
        SCOPED_TRACE(probe.name);
        TestHttpServer http;
        ScriptedResponse silent = probe.good;
        silent.delay = ScriptedResponse::never;
        http.route(probe.method, probe.path, silent);

        auto network = std::make_unique<QNetworkAccessManager>();
        Pending pending = probe.start(http.baseUrl(), 10s, *network);
        ASSERT_TRUE(waitUntil([&] { return http.requests().size() == 1; }, 5s));

        QElapsedTimer clock;
        clock.start();
        // Each access manager's owner ends: the two clients own theirs, the program the one the
        // update checker is handed.
        pending.client.reset();
        network.reset();
        const std::string what = runAsync(std::move(pending.ending), 5s);
        EXPECT_LT(clock.elapsed(), 1000) << "not the client's time limit";
        if (probe.throws)
            EXPECT_EQ(what, "connection: " + (http.baseUrl() + probe.path).toStdString() +
                                " was abandoned");
        else
            EXPECT_EQ(what, "nothing");
        settle();
    }
}

// Each request keeps its own deadline: one that times out does not end another under way, and
// a slow answer does not hold up a quick one.
TEST(HttpClient, RequestsUnderWayAtOnceEndOnTheirOwn)
{
    TestHttpServer server;
    server.route("GET", u"/slow"_s, ScriptedResponse{.body = "late", .delay = 1s});
    server.route("GET", u"/silent"_s,
                 ScriptedResponse{.body = "never", .delay = ScriptedResponse::never});
    server.route("GET", u"/quick"_s, ScriptedResponse::json("quick"));
    const HttpClient client;

    QList<std::string> order;
    const auto fetch = [&](QString path, std::chrono::milliseconds limit) -> QCoro::Task<> {
        HttpRequest request{.url = server.baseUrl() + path, .limit = limit};
        try {
            const HttpAnswer answer = co_await client.send(std::move(request));
            order.append(answer.body.toStdString());
        } catch (const HttpTransportError& error) {
            order.append(error.kind() == HttpTransportError::Kind::timedOut ? "timed out"
                                                                            : error.what());
        }
    };
    runAsync([&]() -> QCoro::Task<> {
        QCoro::Task<> slow = fetch(u"/slow"_s, 5s);
        QCoro::Task<> silent = fetch(u"/silent"_s, 300ms);
        QCoro::Task<> quick = fetch(u"/quick"_s, 5s);
        co_await std::move(quick);
        co_await std::move(silent);
        co_await std::move(slow);
    }());
    EXPECT_EQ(order, (QList<std::string>{"quick", "timed out", "late"}));
}

// A redirect is followed only where the request asks for it: the model server and the update
// manifest may move, an account request never carries its token elsewhere.
TEST(HttpClient, FollowsRedirectsOnlyWhenAsked)
{
    TestHttpServer server;
    ScriptedResponse moved = ScriptedResponse::json("", 301);
    moved.headers.append({"Location", server.baseUrl().toUtf8() + "/new/version.json"});
    server.route("GET", u"/version.json"_s, moved);
    server.route("GET", u"/new/version.json"_s, ScriptedResponse::json(R"({"version":"9.0.0"})"));

    QNetworkAccessManager network;
    const UpdateChecker checker(server.baseUrl() + u"/version.json"_s, network, u"1.0.0"_s);
    const std::optional<UpdateInfo> update = runAsync(checker.check());
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->version, u"9.0.0");

    const HttpClient client;
    HttpRequest request{.url = server.baseUrl() + u"/version.json"_s};
    const HttpAnswer answer = runAsync(client.send(std::move(request)));
    EXPECT_EQ(answer.status, 301);
    EXPECT_EQ(server.requestsTo(u"/new/version.json"_s).size(), 1);
}
