// E-mail through an SMTP relay: the stand-in relay on 127.0.0.1 receives the verification and
// reset messages, and a relay that refuses, is not there or never answers costs the user
// neither the answer nor the account, and the service's log never shows the relay password.
#include "accounts_fixture.h"
#include "fake_smtp.h"

#include <regex>

namespace corvana::accounts::test {
namespace {

const std::string relayUser = "studio-relay";
const std::string relayPassword = "relay pass 7f3a";

class MailTest : public AccountsTest {
protected:
    void startWithRelay(const std::string& smtpUrl)
    {
        m_env["CORVANA_ACCOUNTS_SMTP_PASSWORD"] = relayPassword;
        start({"--smtp-url", smtpUrl, "--smtp-user", relayUser, "--mail-from",
               "Corvana Studio <accounts@corvana.test>"});
    }

    // The service's log once `text` shows up in it (or a minute has passed).
    std::string logShowing(const std::string& text) const
    {
        std::string log;
        for (int attempt = 0; attempt < 600; ++attempt) {
            log = m_service->errors();
            if (log.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return log;
    }
};

// The link to this service in a message, with the given path.
std::string linkIn(const std::string& message, const std::string& path)
{
    std::smatch match;
    const std::regex link("http://127\\.0\\.0\\.1:[0-9]+" + path + "\\?token=[0-9a-f]+");
    return std::regex_search(message, match, link) ? match.str() : std::string();
}

TEST_P(MailTest, VerificationAndResetMailsReachTheRelayWithWorkingLinks)
{
    FakeSmtp relay(FakeSmtp::Behaviour::accept, FakeSmtp::Credentials{relayUser, relayPassword});
    startWithRelay(relay.url());
    const std::string token = registerUser();
    ASSERT_EQ(api().post("/auth/forgot", {{"email", "alice@example.com"}}).status, 200);
    ASSERT_EQ(api().post("/auth/forgot", {{"email", "nobody@example.com"}}).status, 200);

    const auto messages = relay.waitForMessages(2);
    ASSERT_EQ(messages.size(), 2u) << m_service->errors();
    for (const auto& message : messages) {
        EXPECT_EQ(message.authenticatedAs, relayUser);
        EXPECT_EQ(message.from, "accounts@corvana.test");
        EXPECT_EQ(message.to, std::vector<std::string>{"alice@example.com"});
        EXPECT_NE(message.data.find("\r\nTo: <alice@example.com>\r\n"), std::string::npos);
    }
    EXPECT_NE(messages[0].data.find("Subject: Verify your email"), std::string::npos);
    EXPECT_NE(messages[1].data.find("Subject: Reset your Corvana Studio password"),
              std::string::npos);

    Browser browser;
    const std::string verify = linkIn(messages[0].data, "/auth/verify");
    ASSERT_FALSE(verify.empty()) << messages[0].data;
    EXPECT_EQ(browser.open(verify).status, 200);
    EXPECT_EQ(api().get("/auth/me", token).json()["user"]["email_verified"], true);

    const std::string reset = linkIn(messages[1].data, "/auth/reset");
    ASSERT_FALSE(reset.empty()) << messages[1].data;
    const Reply form = browser.open(reset);
    EXPECT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("name=\"password\""), std::string::npos) << form.body;

    EXPECT_EQ(relay.waitForMessages(3, std::chrono::seconds(1)).size(), 2u)
        << "an address without an account gets no mail";
    EXPECT_EQ(m_service->errors().find(relayPassword), std::string::npos);
}

TEST_P(MailTest, ARelayThatFailsCostsNeitherTheAnswerNorTheAccount)
{
    const FakeSmtp refusing(FakeSmtp::Behaviour::refuseRecipient,
                            FakeSmtp::Credentials{relayUser, relayPassword});
    const FakeSmtp wrongPassword(FakeSmtp::Behaviour::accept,
                                 FakeSmtp::Credentials{relayUser, "another password"});
    int closedPort = 0;
    {
        const FakeSmtp gone; // bound and released: nothing listens there afterwards
        closedPort = gone.port();
    }
    const struct {
        std::string name;
        std::string url;
        std::string logged;
    } cases[] = {
        {"550 on RCPT TO", refusing.url(), "(550)"},
        {"535 on AUTH", wrongPassword.url(), "(535)"},
        {"nothing listening", "smtp://127.0.0.1:" + std::to_string(closedPort), "connect"},
    };
    for (const auto& relay : cases) {
        SCOPED_TRACE(relay.name);
        startWithRelay(relay.url);
        const std::string token = registerUser();
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(api().post("/auth/forgot", {{"email", "alice@example.com"}}).status, 200);
        EXPECT_EQ(api().get("/auth/me", token).status, 200);
        EXPECT_FALSE(login("alice@example.com", "correct horse").empty());

        const std::string log = logShowing(relay.logged);
        EXPECT_NE(log.find("could not send"), std::string::npos) << log;
        EXPECT_NE(log.find(relay.logged), std::string::npos) << log;
        EXPECT_EQ(log.find(relayPassword), std::string::npos) << log;
        EXPECT_EQ(log.find("token="), std::string::npos) << log;
        EXPECT_EQ(api().post("/auth/delete", {}, token).status, 200); // the next case's address
    }
}

// A relay that takes the connection and never speaks holds up no answer, and the service still
// stops in good time, with a line about the messages it could not send.
TEST_P(MailTest, ASilentRelayHoldsUpNeitherAnswersNorShutdown)
{
    FakeSmtp relay(FakeSmtp::Behaviour::silent);
    startWithRelay(relay.url());
    const std::string token = registerUser();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(api().post("/auth/forgot", {{"email", "alice@example.com"}}).status, 200);
    EXPECT_EQ(api().get("/auth/me", token).status, 200);
    ASSERT_TRUE(relay.waitForConnection());

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(m_service->stop(), 0);
    // The relay time-out is a minute per message; stopping gives up well before.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
    EXPECT_NE(m_service->errors().find("not sent"), std::string::npos) << m_service->errors();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, MailTest, ::testing::Values("sqlite"));

} // namespace
} // namespace corvana::accounts::test
