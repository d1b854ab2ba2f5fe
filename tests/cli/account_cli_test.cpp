// The real `corvana account` commands against a real HTTP server playing the account service,
// on the private keyring the test runs with (support/with-keyring.sh).
#include "account_test.h"
#include "cli_run.h"
#include "test_http_server.h"

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvana::test;
using namespace Qt::StringLiterals;

namespace {

using corvana::test::CliRun;

} // namespace

// Each command is a process of its own, so the keyring is the only thing that carries a sign-in
// from one call to the next. The server lives in the test and records what those processes send.
class AccountCliTest : public ::testing::Test {
protected:
    TestHttpServer server;

    // Runs `corvana account ...` with `input` on standard input while this process's event
    // loop keeps the server answering.
    CliRun account(const QStringList& arguments, const QByteArray& input = {},
                   const QProcessEnvironment& extra = {})
    {
        // Starts from the test's own environment so that the command finds the private keyring.
        // The entries in extra come last and replace earlier values, which lets a test take the
        // keyring away for one call.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"CORVANA_ACCOUNT_URL"_s, server.baseUrl());
        for (const QString& key : extra.keys())
            environment.insert(key, extra.value(key));
        return corvana::test::runProgram(QStringLiteral(CORVANA_CLI),
                                         QStringList{u"account"_s} + arguments, environment, input);
    }

    // Text that is not JSON makes the parser throw and fails the test, so output mixed with other
    // lines does not pass.
    static nlohmann::ordered_json json(const QString& text)
    {
        return nlohmann::ordered_json::parse(text.toStdString());
    }
};

TEST_F(AccountCliTest, LoginStatusLogoutRoundTrip)
{
    server.route("POST", u"/auth/login"_s, sessionAnswer("tok-cli"));
    server.route("GET", u"/auth/me"_s, userAnswer());
    server.route("POST", u"/auth/logout"_s, ScriptedResponse::json("{}"));

    // The line break ends the password and is not part of it, while the space inside is kept, as
    // the request body below shows.
    const CliRun login = account({u"login"_s, u"ada@example.com"_s}, "s3cret pass\n");
    ASSERT_EQ(login.exitCode, 0) << login.err.toStdString();
    EXPECT_EQ(json(login.out)["email"], "ada@example.com");
    EXPECT_EQ(server.requestsTo(u"/auth/login"_s)[0].body,
              R"({"email":"ada@example.com","password":"s3cret pass"})");

    // A new process that was given no token: it can send tok-cli only after reading it from the
    // keyring.
    const CliRun status = account({u"status"_s});
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_EQ(json(status.out)["id"], "u_1");
    EXPECT_EQ(server.requestsTo(u"/auth/me"_s)[0].header("authorization"), "Bearer tok-cli");

    const CliRun logout = account({u"logout"_s});
    EXPECT_EQ(logout.exitCode, 0) << logout.err.toStdString();
    ASSERT_EQ(server.requestsTo(u"/auth/logout"_s).size(), 1);
    EXPECT_EQ(server.requestsTo(u"/auth/logout"_s)[0].header("authorization"), "Bearer tok-cli");

    const CliRun after = account({u"status"_s});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_EQ(after.err.trimmed(), u"Not signed in.");
    EXPECT_EQ(server.requestsTo(u"/auth/me"_s).size(), 1) << "nobody asked without a token";
    EXPECT_EQ(account({u"logout"_s}).exitCode, 0) << "signing out twice is fine";
}

TEST_F(AccountCliTest, RegisterSendsTheOptionsAndRefusalsExitOne)
{
    server.route("POST", u"/auth/register"_s, errorAnswer(409, "That email is taken."));
    // The name has spaces around it on purpose; the request must carry "Ada" without them.
    const CliRun taken = account(
        {u"register"_s, u"ada@example.com"_s, u"--name"_s, u" Ada "_s, u"--consent"_s}, "pw\n");
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_EQ(taken.err.trimmed(), u"That email is taken.");
    EXPECT_TRUE(taken.out.isEmpty());
    const auto body =
        nlohmann::ordered_json::parse(server.requestsTo(u"/auth/register"_s)[0].body.toStdString());
    EXPECT_EQ(body["email"], "ada@example.com");
    EXPECT_EQ(body["password"], "pw");
    EXPECT_EQ(body["name"], "Ada");
    EXPECT_EQ(body["marketing_consent"], true);
    // An option that was not given is left out of the request and not sent as empty or null.
    EXPECT_FALSE(body.contains("marketing_source"));

    server.route("POST", u"/auth/register"_s, sessionAnswer("tok-new"));
    const CliRun created = account({u"register"_s, u"ada@example.com"_s}, "pw\n");
    ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
    EXPECT_EQ(json(created.out)["email"], "ada@example.com");

    // Wrong usage ends with 2, while a refusal by the service ends with 1, so a script can tell
    // them apart.
    EXPECT_EQ(account({u"login"_s, u"ada@example.com"_s}).exitCode, 2) << "no password line";
    EXPECT_EQ(account({u"login"_s}).exitCode, 2);
    EXPECT_EQ(account({u"status"_s, u"extra"_s}).exitCode, 2);
}

TEST_F(AccountCliTest, StatusForgetsOnlyARejectedToken)
{
    server.route("POST", u"/auth/login"_s, sessionAnswer("tok-cli"));
    ASSERT_EQ(account({u"login"_s, u"ada@example.com"_s}, "pw\n").exitCode, 0);

    // A 503 says nothing about the token, so the command fails but keeps it.
    server.route("GET", u"/auth/me"_s, errorAnswer(503, "maintenance"));
    const CliRun busy = account({u"status"_s});
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_TRUE(busy.err.contains(u"Could not ask the account service"_s))
        << busy.err.toStdString();

    server.route("GET", u"/auth/me"_s, errorAnswer(401, "expired"));
    const CliRun rejected = account({u"status"_s});
    EXPECT_EQ(rejected.exitCode, 1);
    EXPECT_TRUE(rejected.err.contains(u"no longer accepts"_s)) << rejected.err.toStdString();
    // The second request is the proof: without a token the command would have stopped before
    // asking, and the count would be 1.
    EXPECT_EQ(server.requestsTo(u"/auth/me"_s).size(), 2) << "the token stayed after the 503";

    // The service would accept the token again, so "Not signed in." can only mean that no token is
    // left to send.
    server.route("GET", u"/auth/me"_s, userAnswer());
    EXPECT_EQ(account({u"status"_s}).err.trimmed(), u"Not signed in.");
    EXPECT_EQ(server.requestsTo(u"/auth/me"_s).size(), 2) << "and went after the 401";
}

TEST_F(AccountCliTest, WithoutAKeyringTheSignInIsEndedAndReported)
{
    server.route("POST", u"/auth/login"_s, sessionAnswer("tok-orphan"));
    server.route("POST", u"/auth/logout"_s, ScriptedResponse::json("{}"));
    // Holds just the one variable, which account() lays over the full environment. The path does
    // not exist, so no bus and no keyring can be reached.
    QProcessEnvironment noBus;
    noBus.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/corvana-test-bus"_s);
    const CliRun run = account({u"login"_s, u"ada@example.com"_s}, "pw\n", noBus);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(u"no keyring"_s)) << run.err.toStdString();
    // The service had already opened a session that could not be stored. It is signed out again,
    // or it would stay open with nobody holding its token.
    ASSERT_EQ(server.requestsTo(u"/auth/logout"_s).size(), 1);
    EXPECT_EQ(server.requestsTo(u"/auth/logout"_s)[0].header("authorization"), "Bearer tok-orphan");
}

#ifdef CORVANA_SILENT_SECRET_SERVICE
namespace {

// A private session bus whose Secret Service takes every call and never answers, as a keyring
// waiting on an unlock prompt that nobody answers.
class SilentKeyring {
public:
    // The order is fixed: the bus prints its address, the service is started with that address,
    // and its line "ready" shows that it can take calls. If a step fails, m_ready stays false and
    // the test stops at its first check.
    SilentKeyring()
    {
        // Without a fork the daemon stays the direct child, so the kill in the destructor reaches
        // it. The address goes to standard output, where readLine expects it.
        m_bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        if (!readLine(m_bus, m_address))
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_address);
        m_service.setProcessEnvironment(environment);
        m_service.start(QStringLiteral(CORVANA_SILENT_SECRET_SERVICE), {});
        QString line;
        m_ready = readLine(m_service, line) && line == u"ready";
    }
    ~SilentKeyring()
    {
        // The service goes before the bus it is connected to. Waiting after each kill makes sure
        // that neither process outlives the test.
        for (QProcess* process : {&m_service, &m_bus}) {
            process->kill();
            process->waitForFinished();
        }
    }

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] const QString& address() const { return m_address; }

private:
    static bool readLine(QProcess& process, QString& line)
    {
        // New data may be only part of a line, so the loop goes on until a full line is there. The
        // 30 seconds apply to each wait and not to the whole call.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(30'000))
                return false;
        }
        line = QString::fromUtf8(process.readLine()).trimmed();
        return true;
    }

    QProcess m_bus;
    QProcess m_service;
    QString m_address;
    bool m_ready = false;
};

} // namespace

// A keyring that never answers: the sign-in gives up after the time limit instead of waiting
// forever, ends the new session on the service and says why in one line.
TEST_F(AccountCliTest, AKeyringThatNeverAnswersIsGivenUpAndTheSignInEnded)
{
    server.route("POST", u"/auth/login"_s, sessionAnswer("tok-stuck"));
    server.route("POST", u"/auth/logout"_s, ScriptedResponse::json("{}"));
    SilentKeyring keyring;
    ASSERT_TRUE(keyring.ready());
    QProcessEnvironment extra;
    extra.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, keyring.address());
    // A short limit keeps the test quick, and the number must appear in the error message below.
    extra.insert(u"CORVANA_KEYRING_SECONDS"_s, u"2"_s);

    const CliRun run = account({u"login"_s, u"ada@example.com"_s}, "pw\n", extra);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(u"the keyring did not answer within 2 seconds"_s))
        << run.err.toStdString();
    // Exactly one line break means exactly one line: no second message about the sign-out or the
    // failed save.
    EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    ASSERT_EQ(server.requestsTo(u"/auth/logout"_s).size(), 1);
    EXPECT_EQ(server.requestsTo(u"/auth/logout"_s)[0].header("authorization"), "Bearer tok-stuck");

    // Reading the sign-in is bounded alike.
    const CliRun status = account({u"status"_s}, {}, extra);
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_TRUE(status.err.contains(u"did not answer"_s)) << status.err.toStdString();
}
#endif
