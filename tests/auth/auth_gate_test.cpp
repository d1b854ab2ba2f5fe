/*
 * Runs AuthGate against a local HTTP server with scripted answers and checks its state, the stored
 * token, the requests sent and the notices shown to the user. A gate starts in the restoring
 * state; restore() reads the token from the session store and asks the service about it, while
 * onAuthed() takes a session that a sign-in has just produced. The session the gate hands out
 * carries actions such as logout and deleteAccount, which lead back into the gate and from there
 * to the client with the token. The stores are interchangeable: one in memory, one that fails and
 * one that waits.
 */
#include "auth/auth_gate.h"

#include "services/accounts/session_store.h"

#include "account_test.h"
#include "async_test.h"
#include "test_http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A secure store that cannot be reached: no Secret Service, a locked keyring.
class UnavailableSessionStore final : public SessionStore {
public:
    // The co_return after the throw is never reached but has to stay: it makes this a coroutine.
    // The error is then kept in the task and appears when the gate awaits it. A plain function
    // would throw at the call itself.
    QCoro::Task<std::optional<QString>> readToken() override
    {
        throw SessionStoreError("no keyring");
        co_return std::nullopt;
    }
    QCoro::Task<> saveToken(QString) override
    {
        throw SessionStoreError("no keyring");
        co_return;
    }
    QCoro::Task<> clear() override
    {
        throw SessionStoreError("no keyring");
        co_return;
    }
};

// The id is u_1 for every session made here, so two people in a test differ only by token and
// email.
Session session(const char* token, const char* email = "ada@example.com")
{
    Account account;
    account.id = u"u_1"_s;
    account.email = QString::fromLatin1(email);
    return Session{QString::fromLatin1(token), account};
}

} // namespace

class AuthGateTest : public ::testing::Test {
protected:
    TestHttpServer server;
    // The client needs the server's address, so the server is declared before it. The limits of
    // two seconds keep a request without an answer from holding up the test.
    AuthClient client{server.baseUrl(), AuthTimeLimits{.signIn = 2s, .account = 2s, .logout = 2s}};
    MemorySessionStore store;

    std::optional<QString> stored() { return runAsync(store.readToken()); }

    // A gate signed in through the sign-in screen's path.
    std::unique_ptr<AuthGate> signedIn(SessionStore& with, const char* token = "tok-1")
    {
        auto gate = std::make_unique<AuthGate>(client, with);
        // Takes the place of restore(), which would read the store and might ask the service
        // before the sign-in.
        gate->enterPreview(std::nullopt);
        runAsync(gate->onAuthed(session(token)));
        EXPECT_EQ(gate->state(), AuthGate::State::signedIn);
        return gate;
    }
};

TEST_F(AuthGateTest, RestoreWithoutATokenAsksNobody)
{
    AuthGate gate(client, store);
    EXPECT_EQ(gate.state(), AuthGate::State::restoring);
    QSignalSpy changes(&gate, &AuthGate::stateChanged);
    runAsync(gate.restore());
    EXPECT_EQ(gate.state(), AuthGate::State::signedOut);
    // One signal for the step from restoring to signed out, with no state in between.
    EXPECT_EQ(changes.size(), 1);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AuthGateTest, RestoreKeepsTheTokenUnlessTheServiceRejectsIt)
{
    // Only 401 and 403 say that the token itself is bad, and only they remove it. Server errors,
    // rate limits, an unreadable 200 and a missing connection also end signed out, but the token
    // stays for the next start.
    const struct {
        const char* name;
        std::optional<ScriptedResponse> answer; // none: nothing listens
        AuthGate::State state;
        bool tokenKept;
    } cases[] = {
        {"accepted", userAnswer(), AuthGate::State::signedIn, true},
        {"401", errorAnswer(401, "expired"), AuthGate::State::signedOut, false},
        {"403", errorAnswer(403, "revoked"), AuthGate::State::signedOut, false},
        {"500", errorAnswer(500, "boom"), AuthGate::State::signedOut, true},
        {"502", ScriptedResponse::json("<html>", 502), AuthGate::State::signedOut, true},
        {"503", errorAnswer(503, "maintenance"), AuthGate::State::signedOut, true},
        {"429", errorAnswer(429, "slow down"), AuthGate::State::signedOut, true},
        {"unusable 200", ScriptedResponse::json(R"({"user":{"id":1}})"), AuthGate::State::signedOut,
         true},
        {"no connection", std::nullopt, AuthGate::State::signedOut, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server, and the check below expects exactly one request for this
        // round.
        server.clearRequests();
        // Saved again in each round, because a rejected case has removed it from the shared store.
        runAsync(store.saveToken(u"tok-stored"_s));
        // Declared outside the branch because the gate uses this client until the end of the
        // round.
        std::optional<AuthClient> offline;
        if (c.answer)
            server.route("GET", u"/auth/me"_s, *c.answer);
        else
            offline.emplace(u"http://127.0.0.1:"_s + QString::number(TestHttpServer::closedPort()));
        AuthGate gate(offline ? *offline : client, store);
        runAsync(gate.restore());
        EXPECT_EQ(gate.state(), c.state);
        EXPECT_EQ(stored().has_value(), c.tokenKept);
        if (c.answer) {
            ASSERT_EQ(server.requests().size(), 1);
            EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer tok-stored");
        }
        if (c.state == AuthGate::State::signedIn) {
            EXPECT_EQ(gate.session().account.email, u"ada@example.com");
        }
    }
}

TEST_F(AuthGateTest, TheFirstSessionWinsAndALaterOneIsSignedOut)
{
    server.route("POST", u"/auth/logout"_s, ScriptedResponse::json("{}"));
    auto gate = signedIn(store, "tok-form");
    EXPECT_EQ(stored(), u"tok-form"_s);

    QSignalSpy changes(gate.get(), &AuthGate::stateChanged);
    // A second sign-in arrives while the first is active, for example from the browser after the
    // form. The gate keeps the first one and signs the new token out on the service, so no unused
    // session stays open there.
    runAsync(gate->onAuthed(session("tok-browser", "other@example.com")));
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(gate->account()->email, u"ada@example.com");
    EXPECT_EQ(stored(), u"tok-form"_s);
    ASSERT_EQ(server.requestsTo(u"/auth/logout"_s).size(), 1);
    EXPECT_EQ(server.requestsTo(u"/auth/logout"_s)[0].header("authorization"),
              "Bearer tok-browser");
}

TEST_F(AuthGateTest, WithoutAKeyringTheSignInLastsThisRunOnly)
{
    UnavailableSessionStore noKeyring;
    AuthGate gate(client, noKeyring);
    runAsync(gate.restore()); // an unreadable store reads as no token
    EXPECT_EQ(gate.state(), AuthGate::State::signedOut);

    // Starts after restore(), so the count covers only the notice about the sign-in.
    QSignalSpy notices(&gate, &AuthGate::notice);
    runAsync(gate.onAuthed(session("tok-1")));
    // The failed save costs only the memory of the sign-in, not the sign-in itself.
    EXPECT_EQ(gate.state(), AuthGate::State::signedIn);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(),
              u"Signed in for this session only: no keyring is available to remember it.");
}

TEST_F(AuthGateTest, SignOutFinishesLocallyWhateverFails)
{
    const struct {
        const char* name;
        bool keyring;
        bool serviceUp;
    } cases[] = {{"all well", true, true},
                 {"service unreachable", true, false},
                 {"store fails", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each case, so the requests counted below belong to this case alone.
        TestHttpServer service;
        service.route("POST", u"/auth/logout"_s, ScriptedResponse::json("{}"));
        AuthClient reachable(c.serviceUp ? service.baseUrl()
                                         : u"http://127.0.0.1:"_s +
                                               QString::number(TestHttpServer::closedPort()));
        MemorySessionStore memory;
        UnavailableSessionStore noKeyring;
        // The two stores are sibling classes without a common type for the conditional operator.
        // The cast turns the first into the base class, and the second then converts to it.
        SessionStore& with = c.keyring ? static_cast<SessionStore&>(memory) : noKeyring;
        AuthGate gate(reachable, with);
        gate.enterPreview(std::nullopt);
        runAsync(gate.onAuthed(session("tok-1")));
        // Must come after the sign-in: without a keyring that step already sends a notice of its
        // own, and the count would be 2.
        QSignalSpy notices(&gate, &AuthGate::notice);

        runAsync(gate.session().logout());
        EXPECT_EQ(gate.state(), AuthGate::State::signedOut);
        EXPECT_FALSE(gate.account());
        EXPECT_FALSE(runAsync(memory.readToken()).has_value());
        if (c.serviceUp) {
            ASSERT_EQ(service.requestsTo(u"/auth/logout"_s).size(), 1) << "the service is told";
            EXPECT_EQ(service.requests().last().header("authorization"), "Bearer tok-1");
        }
        // An unreachable service is passed over in silence. Only a token that may still be in the
        // store is worth telling the user about.
        EXPECT_EQ(notices.size(), c.keyring ? 0 : 1);
        if (!c.keyring) {
            EXPECT_TRUE(notices[0][0].toString().contains(u"could not be removed"_s));
        }
    }
}

TEST_F(AuthGateTest, AConsentAnswerAppliesOnlyToTheSignInItWasAskedFor)
{
    auto gate = signedIn(store);
    server.route("PATCH", u"/auth/profile"_s, userAnswer("ada@example.com", true));
    QSignalSpy accounts(gate.get(), &AuthGate::accountChanged);
    runAsync(gate->session().setConsent(true));
    EXPECT_EQ(accounts.size(), 1);
    EXPECT_TRUE(gate->session().account.marketingConsent);
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body)
                  .object()
                  .value(u"marketing_consent"_s),
              QJsonValue(true));

    // A slow answer that arrives after a sign-out and a new sign-in changes nothing.
    ScriptedResponse slow = userAnswer("ada@example.com", false);
    // Long enough for the sign-out and the new sign-in to finish first, and well below the
    // client's two seconds, so this is a late answer and not a timeout.
    slow.delay = 400ms;
    server.route("PATCH", u"/auth/profile"_s, slow);
    server.route("POST", u"/auth/logout"_s, ScriptedResponse::json("{}"));
    bool answered = false;
    // The coroutine outlives this statement, but the lambda object does not. It therefore captures
    // nothing and takes references as parameters, which are kept in the coroutine's frame. The
    // flag is set on success and on failure alike, since only the arrival matters here.
    [](AuthGate& g, bool& done) -> QCoro::Task<> {
        try {
            co_await g.setConsent(false);
        } catch (...) {
        }
        done = true;
    }(*gate, answered);
    // The consent request is still under way here. Its answer will carry Ada's account, while
    // Grace is the one signed in by then.
    runAsync(gate->logout());
    runAsync(gate->onAuthed(session("tok-2", "grace@example.com")));
    ASSERT_TRUE(waitUntil([&answered] { return answered; }));
    EXPECT_EQ(gate->account()->email, u"grace@example.com");
    EXPECT_FALSE(gate->account()->marketingConsent);
    // Still the one signal from the first consent: the late answer was dropped and not applied to
    // the new account.
    EXPECT_EQ(accounts.size(), 1);

    // A refusal reaches the caller and changes nothing.
    server.route("PATCH", u"/auth/profile"_s, errorAnswer(400, "nope"));
    EXPECT_THROW(runAsync(gate->session().setConsent(true)), AuthException);
    EXPECT_EQ(accounts.size(), 1);
}

TEST_F(AuthGateTest, DeletionSignsOutOnlyWhenTheServiceDeleted)
{
    auto gate = signedIn(store);
    server.route("POST", u"/auth/delete"_s, errorAnswer(500, "database is down"));
    EXPECT_THROW(runAsync(gate->session().deleteAccount()), AuthException);
    // A refused deletion leaves everything as it was, including the stored token, so the user can
    // try again.
    EXPECT_EQ(gate->state(), AuthGate::State::signedIn);
    EXPECT_EQ(stored(), u"tok-1"_s);

    server.route("POST", u"/auth/delete"_s, ScriptedResponse::json("{}"));
    runAsync(gate->session().deleteAccount());
    EXPECT_EQ(gate->state(), AuthGate::State::signedOut);
    EXPECT_FALSE(stored().has_value());

    // With a store that cannot be cleared the account is still gone here, and the user told.
    UnavailableSessionStore noKeyring;
    auto other = signedIn(noKeyring, "tok-3");
    // Created after the sign-in, which sends its own notice when there is no keyring.
    QSignalSpy notices(other.get(), &AuthGate::notice);
    runAsync(other->session().deleteAccount());
    EXPECT_EQ(other->state(), AuthGate::State::signedOut);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(),
              u"Account deleted, but the stored sign-in could not be removed from the keyring.");
}

TEST_F(AuthGateTest, ActionsPassTheirTokenOrDoNothingWithoutOne)
{
    AuthGate preview(client, store);
    // A preview has an account but no token. The three actions below must finish without an error
    // and without a request.
    preview.enterPreview(Account{.id = u"p"_s, .email = u"p@example.com"_s});
    runAsync(preview.session().setConsent(true));
    runAsync(preview.session().resendVerification());
    runAsync(preview.session().changePassword(u"a"_s, u"bbbbbbbb"_s));
    EXPECT_TRUE(server.requests().isEmpty());

    auto gate = signedIn(store);
    server.route("POST", u"/auth/verify/resend"_s, ScriptedResponse::json("{}"));
    server.route("POST", u"/auth/password"_s, errorAnswer(400, "Current password is wrong."));
    runAsync(gate->session().resendVerification());
    try {
        // The empty current password is sent as it is; judging it is left to the service, whose
        // own words must reach the caller.
        runAsync(gate->session().changePassword(QString(), u"new-secret"_s));
        ADD_FAILURE() << "the refusal reaches the caller";
    } catch (const AuthException& error) {
        EXPECT_EQ(error.message(), u"Current password is wrong.");
    }
    for (const RecordedRequest& request : server.requests())
        EXPECT_EQ(request.header("authorization"), "Bearer tok-1");

    // A session that outlives its gate does nothing.
    AccountSession orphan = gate->session();
    gate.reset();
    EXPECT_NO_THROW(runAsync(orphan.logout()));
}

namespace {

// A secure store whose every call waits until the test lets it go: a keyring showing an unlock
// prompt.
class WaitingSessionStore final : public SessionStore {
public:
    QCoro::Task<std::optional<QString>> readToken() override
    {
        co_await waitForRelease();
        co_return std::optional<QString>(u"tok-stored"_s);
    }
    QCoro::Task<> saveToken(QString) override { co_await waitForRelease(); }
    QCoro::Task<> clear() override { co_await waitForRelease(); }

    // The timer is not single-shot: with an interval of 0 it fires on every turn of the event loop
    // from now on. That frees the call waiting now and also calls that start later.
    void release() { m_released.start(0); }

private:
    QCoro::Task<> waitForRelease() { co_await qCoro(&m_released, &QTimer::timeout); }

    QTimer m_released; // fires only once released
};

} // namespace

// While the keyring keeps the gate waiting the user is told, again now and then, and the event
// loop runs; once it answers the notices stop.
TEST_F(AuthGateTest, AWaitingKeyringIsToldAndTheWindowStaysResponsive)
{
    server.route("GET", u"/auth/me"_s, userAnswer());
    WaitingSessionStore waiting;
    AuthGate gate(client, waiting);
    QSignalSpy notices(&gate, &AuthGate::notice);
    // The task is kept and not run to its end, because it cannot finish before release() and the
    // test has to watch it wait.
    QCoro::Task<> restoring = gate.restore();

    // Counts at least this many notices, since a slow machine may see one more before the check
    // runs.
    const auto noticeCount = [&](qsizetype count, std::chrono::milliseconds within) {
        return QTest::qWaitFor([&] { return notices.size() >= count; }, int(within.count()));
    };
    ASSERT_TRUE(noticeCount(1, 30s)) << "the event loop ran and the wait was told";
    EXPECT_EQ(gate.state(), AuthGate::State::restoring);
    EXPECT_EQ(notices[0][0].toString(),
              u"Waiting for the keyring: it may be asking to be unlocked.");
    ASSERT_TRUE(noticeCount(2, 60s)) << "told again while it lasts";

    waiting.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.state() == AuthGate::State::signedIn; }, 30'000));
    // Taken only after the sign-in is complete, so a notice sent just before the release is not
    // held against the gate.
    const qsizetype told = notices.size();
    // Covers the first delay and one repeat together, so a timer left running in either phase
    // would have fired by the end.
    QTest::qWait(int((AuthGate::keyringWaitDelay + AuthGate::keyringWaitRepeat).count()));
    EXPECT_EQ(notices.size(), told) << "no notice once the keyring answered";
}
