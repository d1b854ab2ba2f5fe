/*
 * Checks what AuthClient puts on the wire and what it makes of each kind of answer, against a
 * scripted HTTP server on this machine. A test scripts its routes first, runs the client's
 * coroutines to their end with runAsync, then looks at the result, the exception or the requests
 * the server recorded. The outcomes must stay distinct: AuthException for a refusal,
 * HttpTransportError when no complete answer arrived, and a JSON exception for an answer of the
 * wrong shape. An empty optional is a result and not an error: from me() it means a rejected
 * token, from pollOAuth() a sign-in still pending.
 */
#include "services/accounts/auth_client.h"

#include "services/net/http_transport_error.h"

#include "account_test.h"
#include "async_test.h"
#include "test_http_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Gives each test its own server and client, so routes and recorded requests never carry over from
// one test to the next.
class AuthClientTest : public ::testing::Test {
protected:
    // Must stay declared before the client: members are initialised in this order, and the
    // client's address comes from the running server.
    TestHttpServer server;
    AuthClient client{server.baseUrl() + u"/"_s}; // a trailing slash is dropped

    // Returns the body of the single request made to a path. EXPECT_EQ does not stop the function,
    // so an empty list still has to be handled before first() is called.
    QString only(const QString& path) const
    {
        const QList<RecordedRequest> requests = server.requestsTo(path);
        EXPECT_EQ(requests.size(), 1) << path.toStdString();
        return requests.isEmpty() ? QString() : QString::fromUtf8(requests.first().body);
    }
};

TEST_F(AuthClientTest, EveryCallSendsItsMethodPathHeadersAndBody)
{
    // The exchange is the one GET among the three paths answered with a session. Wrapping the
    // literal in std::string compares the text; two bare char pointers would compare addresses.
    for (const char* path : {"/auth/login", "/auth/register", "/auth/oauth/exchange"})
        server.route(path == std::string("/auth/oauth/exchange") ? "GET" : "POST",
                     QString::fromLatin1(path), sessionAnswer());
    server.route("GET", u"/auth/me"_s, userAnswer());
    server.route("PATCH", u"/auth/profile"_s, userAnswer());
    for (const char* path :
         {"/auth/password", "/auth/verify/resend", "/auth/delete", "/auth/logout", "/auth/forgot"})
        server.route("POST", QString::fromLatin1(path), ScriptedResponse::json("{}"));

    // The calls are awaited one after another, so the server records them in the order of the
    // table below. The client comes in as a parameter, not a capture, because a coroutine keeps
    // its parameters in its own frame while captures stay in the lambda object.
    runAsync([](AuthClient& c) -> QCoro::Task<> {
        co_await c.login(u"ada@example.com"_s, u"pa\"ss wörd"_s);
        Registration full{.email = u"ada@example.com"_s,
                          .password = u"secret-1"_s,
                          .name = u"Ada"_s,
                          .marketingConsent = true,
                          .marketingSource = u"Other"_s,
                          .useCase = u"explainers"_s,
                          .locale = u"en_GB"_s};
        co_await c.registerAccount(std::move(full));
        co_await c.me(u"tok-1"_s);
        co_await c.updateProfile(u"tok-1"_s, true);
        // An empty current password is still sent, as "current":"", unlike the empty fields of a
        // registration, which are left out.
        co_await c.changePassword(u"tok-1"_s, QString(), u"new-secret"_s);
        co_await c.resendVerification(u"tok-1"_s);
        co_await c.deleteAccount(u"tok-1"_s);
        co_await c.logout(u"tok-1"_s);
        co_await c.forgotPassword(u"ada@example.com"_s);
        co_await c.pollOAuth(u"ab12"_s);
    }(client));

    // One row per call above, in the same order. Bodies are compared byte for byte, so the order
    // of the JSON keys and the escaping of the quote in the password count too.
    const struct {
        const char* method;
        const char* path;
        bool bearer;
        const char* body; // nullptr: no body and no Content-Type
    } expected[] = {
        {"POST", "/auth/login", false, R"({"email":"ada@example.com","password":"pa\"ss wörd"})"},
        {"POST", "/auth/register", false,
         R"({"email":"ada@example.com","password":"secret-1","name":"Ada",)"
         R"("marketing_consent":true,"marketing_source":"Other","use_case":"explainers",)"
         R"("locale":"en_GB"})"},
        {"GET", "/auth/me", true, nullptr},
        {"PATCH", "/auth/profile", true, R"({"marketing_consent":true})"},
        {"POST", "/auth/password", true, R"({"current":"","new":"new-secret"})"},
        {"POST", "/auth/verify/resend", true, nullptr},
        {"POST", "/auth/delete", true, nullptr},
        {"POST", "/auth/logout", true, nullptr},
        {"POST", "/auth/forgot", false, R"({"email":"ada@example.com"})"},
        {"GET", "/auth/oauth/exchange", false, nullptr},
    };
    const QList<RecordedRequest>& requests = server.requests();
    // Has to be an ASSERT: with fewer requests than rows, the loop would index past the end of the
    // list.
    ASSERT_EQ(requests.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].path);
        const RecordedRequest& request = requests[qsizetype(i)];
        EXPECT_EQ(request.method, expected[i].method);
        EXPECT_EQ(request.path, QString::fromLatin1(expected[i].path));
        // Calls made before there is a token must carry no authorization header at all; a missing
        // header reads as empty here.
        EXPECT_EQ(request.header("authorization"), expected[i].bearer ? "Bearer tok-1" : "");
        if (expected[i].body) {
            EXPECT_EQ(request.header("content-type"), "application/json");
            EXPECT_EQ(request.body, QByteArray(expected[i].body));
        } else {
            EXPECT_EQ(request.header("content-type"), "");
            EXPECT_TRUE(request.body.isEmpty());
            // A bodiless POST says so; a server must not wait for a body that never comes.
            if (request.method == "POST") {
                EXPECT_EQ(request.header("content-length"), "0");
            }
        }
    }
    // The query is recorded apart from the path, so the table cannot check it. The exchange was
    // the last call, hence last().
    EXPECT_EQ(requests.last().query, u"state=ab12");
}

TEST_F(AuthClientTest, RegistrationLeavesOutEmptyAndAbsentFields)
{
    // Covers the three ways a field can be absent: a null string, an empty string and nullopt.
    // Consent is different: false is an answer and must be sent.
    server.route("POST", u"/auth/register"_s, sessionAnswer());
    Registration minimal{.email = u"a@b.c"_s,
                         .password = u"pw"_s,
                         .name = QString(),
                         .marketingConsent = false,
                         .marketingSource = u""_s,
                         .useCase = QString(),
                         .locale = std::nullopt};
    runAsync(client.registerAccount(std::move(minimal)));
    EXPECT_EQ(only(u"/auth/register"_s),
              uR"({"email":"a@b.c","password":"pw","marketing_consent":false})"_s);
}

TEST_F(AuthClientTest, RefusalsCarryTheServiceTextOrTheFallback)
{
    // Turns a refusal into its message and a success into a marker no message equals. Other
    // exceptions pass through and fail the test, so a transport or JSON error cannot be mistaken
    // for a refusal.
    const auto refusal = [](auto task) -> QString {
        try {
            runAsync(std::move(task));
        } catch (const AuthException& error) {
            return error.message();
        }
        return u"<no AuthException>"_s;
    };
    // Scripting the same method and path again replaces the earlier answer, which lets one test
    // walk through several answers to the same call.
    const auto answer = [this](const QByteArray& method, const QString& path,
                               ScriptedResponse response) {
        server.route(method, path, std::move(response));
    };

    answer("POST", u"/auth/login"_s, errorAnswer(401, "Wrong email or password."));
    EXPECT_EQ(refusal(client.login(u"a"_s, u"b"_s)), u"Wrong email or password.");
    answer("POST", u"/auth/login"_s, ScriptedResponse::json("{}", 401));
    EXPECT_EQ(refusal(client.login(u"a"_s, u"b"_s)), u"request failed");
    // A null error counts as no error text, so the fallback is used, just as for an empty object.
    answer("POST", u"/auth/register"_s, ScriptedResponse::json(R"({"error":null})", 409));
    Registration empty;
    EXPECT_EQ(refusal(client.registerAccount(empty)), u"request failed");
    answer("PATCH", u"/auth/profile"_s, ScriptedResponse::json("{}", 400));
    EXPECT_EQ(refusal(client.updateProfile(u"t"_s, true)), u"update failed");
    answer("POST", u"/auth/password"_s, errorAnswer(400, "Current password is wrong."));
    EXPECT_EQ(refusal(client.changePassword(u"t"_s, u"x"_s, u"12345678"_s)),
              u"Current password is wrong.");
    answer("POST", u"/auth/password"_s, ScriptedResponse::json("{}", 500));
    EXPECT_EQ(refusal(client.changePassword(u"t"_s, u"x"_s, u"12345678"_s)), u"could not change");
    answer("POST", u"/auth/verify/resend"_s, ScriptedResponse::json("{}", 429));
    EXPECT_EQ(refusal(client.resendVerification(u"t"_s)), u"could not resend");
    // Deletion shows its own fixed text even when the service sends one: "database is down" must
    // not reach the user.
    answer("POST", u"/auth/delete"_s, errorAnswer(500, "database is down"));
    EXPECT_EQ(refusal(client.deleteAccount(u"t"_s)), u"could not delete account");
    answer("GET", u"/auth/oauth/exchange"_s, errorAnswer(400, "State expired."));
    EXPECT_EQ(refusal(client.pollOAuth(u"s"_s)), u"State expired.");
    answer("GET", u"/auth/oauth/exchange"_s, ScriptedResponse::json("{}", 500));
    EXPECT_EQ(refusal(client.pollOAuth(u"s"_s)), u"sign-in failed");

    // Success answers whose body is not read.
    answer("POST", u"/auth/password"_s, ScriptedResponse::json("not json"));
    // The status alone decides here. If the client parsed this body, it would throw a parse error.
    EXPECT_NO_THROW(runAsync(client.changePassword(u"t"_s, QString(), u"12345678"_s)));
    // 202 means the sign-in is still pending: an empty optional, with the empty body left
    // unparsed.
    answer("GET", u"/auth/oauth/exchange"_s, ScriptedResponse::json("", 202));
    EXPECT_FALSE(runAsync(client.pollOAuth(u"s"_s)).has_value());
}

TEST_F(AuthClientTest, UnusableAnswersAreNotRefusals)
{
    // A 401 with an HTML page, as a proxy might send, must not be reported as a wrong password.
    server.route("POST", u"/auth/login"_s, ScriptedResponse::json("<html>401</html>", 401));
    EXPECT_THROW(runAsync(client.login(u"a"_s, u"b"_s)), nlohmann::ordered_json::parse_error);
    server.route("POST", u"/auth/login"_s,
                 ScriptedResponse::json(R"({"token":"t","user":{"id":"u","email":7}})"));
    EXPECT_THROW(runAsync(client.login(u"a"_s, u"b"_s)), nlohmann::ordered_json::type_error);
    // An error that is present but not text is a malformed answer, whereas null or a missing one
    // gives the fallback text.
    server.route("POST", u"/auth/login"_s, ScriptedResponse::json(R"({"error":42})", 400));
    EXPECT_THROW(runAsync(client.login(u"a"_s, u"b"_s)), nlohmann::ordered_json::type_error);
    server.route("POST", u"/auth/login"_s, ScriptedResponse::json(R"({"user":{}})"));
    EXPECT_THROW(runAsync(client.login(u"a"_s, u"b"_s)), nlohmann::ordered_json::type_error);
}

// A connection that breaks in the middle of the answer gives no answer, whatever its head said:
// a cut-short 200 is no success, and a cut-short 401 does not sign the user out.
TEST_F(AuthClientTest, AnAnswerCutShortIsNoAnswer)
{
    const auto cut = [](ScriptedResponse response) {
        response.cutShort = true;
        return response;
    };
    server.route("POST", u"/auth/login"_s, cut(sessionAnswer()));
    // Read by its status alone, this would come back as an empty optional and look like a rejected
    // token.
    server.route("GET", u"/auth/me"_s, cut(errorAnswer(401, "Not signed in.")));
    server.route("POST", u"/auth/delete"_s, cut(ScriptedResponse::json("{}")));
    // Likewise, a 202 taken at its head would look like a sign-in still pending.
    server.route("GET", u"/auth/oauth/exchange"_s, cut(ScriptedResponse::json("{}", 202)));
    EXPECT_EQ(transportFailure(client.login(u"a@b.c"_s, u"secret-1"_s)),
              HttpTransportError::Kind::connection);
    EXPECT_EQ(transportFailure(client.me(u"tok"_s)), HttpTransportError::Kind::connection);
    EXPECT_EQ(transportFailure(client.deleteAccount(u"tok"_s)),
              HttpTransportError::Kind::connection);
    EXPECT_EQ(transportFailure(client.pollOAuth(u"ab12"_s)), HttpTransportError::Kind::connection);
}

TEST_F(AuthClientTest, MeForgetsOnlyRejectedTokens)
{
    server.route("GET", u"/auth/me"_s, userAnswer("ada@example.com", true, false));
    const std::optional<Account> account = runAsync(client.me(u"tok"_s));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->email, u"ada@example.com");
    EXPECT_TRUE(account->marketingConsent);
    EXPECT_FALSE(account->emailVerified);
    EXPECT_EQ(account->country, u"GB");

    // The body is deliberately not JSON: the status must settle the matter before anything is
    // parsed, or a parse error would hide the rejection.
    for (int status : {401, 403}) {
        server.route("GET", u"/auth/me"_s, ScriptedResponse::json("not even json", status));
        EXPECT_FALSE(runAsync(client.me(u"tok"_s)).has_value()) << status;
    }
    // Anything else says nothing about the token: it fails, so the caller keeps it.
    for (int status : {500, 502, 503, 429, 404}) {
        server.route("GET", u"/auth/me"_s, errorAnswer(status, "busy"));
        EXPECT_THROW(runAsync(client.me(u"tok"_s)), AuthException) << status;
    }
    // A redirect is not followed: the token never travels to another address.
    ScriptedResponse redirect = ScriptedResponse::json("", 302);
    redirect.headers.emplaceBack(QByteArrayLiteral("Location"),
                                 server.baseUrl().toUtf8() + "/elsewhere");
    server.route("GET", u"/auth/me"_s, redirect);
    // The target would answer with a valid account, so a client that followed the redirect would
    // return it and fail the checks below.
    server.route("GET", u"/elsewhere"_s, userAnswer());
    EXPECT_THROW(runAsync(client.me(u"tok"_s)), AuthException);
    EXPECT_TRUE(server.requestsTo(u"/elsewhere"_s).isEmpty());

    // With nothing listening on the port there is no answer, so me() must throw and not return the
    // empty optional that means a rejected token.
    AuthClient offline(u"http://127.0.0.1:"_s + QString::number(TestHttpServer::closedPort()));
    EXPECT_THROW(runAsync(offline.me(u"tok"_s)), HttpTransportError);
}

TEST_F(AuthClientTest, AccountsAreReadStrictly)
{
    using Json = nlohmann::ordered_json;
    // Flags hold only for a real JSON true: the string "true" and the number 1 both read as false.
    // A null name and a missing country both become absent values.
    const Account loose = Account::fromJson(Json::parse(
        R"({"id":"u","email":"e@x","name":null,"marketing_consent":"true","email_verified":1})"));
    EXPECT_FALSE(loose.marketingConsent);
    EXPECT_FALSE(loose.emailVerified);
    EXPECT_FALSE(loose.name);
    EXPECT_FALSE(loose.country);
    EXPECT_EQ(loose.displayName(), u"e@x");
    // An empty name falls back to the email address just as an absent one does.
    EXPECT_EQ(Account::fromJson(Json::parse(R"({"id":"u","email":"e@x","name":""})")).displayName(),
              u"e@x");
    // In turn: no id, an email that is a number, a country that is a list, and a top level that is
    // not an object.
    for (const char* bad : {R"({"email":"e@x"})", R"({"id":"u","email":7})",
                            R"({"id":"u","email":"e@x","country":["GB"]})", R"([1])"})
        EXPECT_THROW(Account::fromJson(Json::parse(bad)), Json::type_error) << bad;

    const Account full = Account::fromJson(Json::parse(test::userJson().toStdString()));
    EXPECT_EQ(Account::fromJson(full.toJson()), full) << "the printed form reads back";
}

TEST_F(AuthClientTest, LogoutAndForgotNeverFailAndKeepTheirTimeLimit)
{
    AuthClient impatient(server.baseUrl(),
                         AuthTimeLimits{.signIn = 300ms, .account = 300ms, .logout = 300ms});
    ScriptedResponse silent = ScriptedResponse::json("{}");
    // The server takes the request but never answers, so the client's own time limit is what ends
    // the call.
    silent.delay = ScriptedResponse::never;
    server.route("POST", u"/auth/logout"_s, silent);
    server.route("POST", u"/auth/forgot"_s, errorAnswer(500, "boom"));
    server.route("POST", u"/auth/login"_s, silent);

    QElapsedTimer clock;
    clock.start();
    runAsync(impatient.logout(u"tok"_s));
    // The lower bound shows that logout really waited for its 300 ms limit, with 10 ms of slack
    // for coarse timers; the upper one is wide enough for a busy machine.
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_LT(clock.elapsed(), 5000);
    runAsync(impatient.forgotPassword(u"a@b.c"_s));
    try {
        // The contrast to logout: the same silence must reach the caller of login as a timeout.
        runAsync(impatient.login(u"a"_s, u"b"_s));
        ADD_FAILURE() << "a silent server must time out";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::timedOut);
    }

    // A refused connection is the third kind of failure, after silence and a 500, that these two
    // calls must swallow.
    AuthClient offline(u"http://127.0.0.1:"_s + QString::number(TestHttpServer::closedPort()));
    runAsync(offline.logout(u"tok"_s));
    runAsync(offline.forgotPassword(u"a@b.c"_s));
}

TEST_F(AuthClientTest, BrowserSignInStatesAndStartAddress)
{
    const QString first = AuthClient::newOAuthState();
    const QString second = AuthClient::newOAuthState();
    // 48 digits are 24 bytes written as two lowercase hex digits each.
    const QRegularExpression hex(u"^[0-9a-f]{48}$"_s);
    EXPECT_TRUE(hex.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(hex.match(second).hasMatch());
    EXPECT_NE(first, second);
    // Every byte value shows up as two digits, leading zeros included.
    QSet<QString> pairs;
    // 200 states of 24 pairs give 4800 draws from 256 possible values, so practically every value
    // turns up.
    for (int i = 0; i < 200; ++i) {
        const QString state = AuthClient::newOAuthState();
        for (int at = 0; at < 48; at += 2)
            pairs.insert(state.mid(at, 2));
    }
    // If no pair could begin with 0, 16 of the 256 values would be missing and at most 240 could
    // appear, so the count must exceed 240.
    EXPECT_GT(pairs.size(), 240);

    // The fixture's client was given an address ending in a slash, so this also shows that the
    // joined path has no double slash.
    EXPECT_EQ(client.oauthStartUri(u"github"_s, u"00ff"_s),
              QUrl(server.baseUrl() + u"/auth/oauth/github/start?state=00ff"_s));

    server.route("GET", u"/auth/oauth/exchange"_s, sessionAnswer("tok-9"));
    const std::optional<Session> session = runAsync(client.pollOAuth(first));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, u"tok-9");
    EXPECT_EQ(session->user.email, u"ada@example.com");
    // The state must reach the service unchanged, since it is what ties this poll to the sign-in
    // opened in the browser.
    EXPECT_EQ(server.requests().last().query, u"state="_s + first);
}
