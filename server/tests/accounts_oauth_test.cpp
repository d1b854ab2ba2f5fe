// Browser sign-in with GitHub and Google: the real authorization-code flow against a stand-in
// provider on 127.0.0.1, driven by a browser stand-in, polled like the studio polls.
#include "accounts_fixture.h"
#include "crypto.h"
#include "oauth.h"
#include "store.h"

namespace corvana::accounts::test {
namespace {

class OAuthTest : public AccountsTest {
protected:
    void SetUp() override
    {
        AccountsTest::SetUp();
        start({"--github-client-id", "test-client", "--github-oauth-url", m_provider.url(),
               "--github-api-url", m_provider.url(), "--google-client-id", "test-client",
               "--google-oauth-url", m_provider.url() + "/o/oauth2/v2/auth", "--google-token-url",
               m_provider.url() + "/token", "--google-userinfo-url",
               m_provider.url() + "/v1/userinfo"});
    }

    std::string startUrl(const std::string& provider, const std::string& state) const
    {
        return m_service->url() + "/auth/oauth/" + provider + "/start?state=" + state;
    }

    Reply exchange(const std::string& state) const
    {
        return api().get("/auth/oauth/exchange?state=" + state);
    }

    std::string confirmUrl() const { return m_service->url() + "/auth/oauth/confirm"; }

    // The browser's part of a sign-in: through the provider to the confirmation page, whose
    // code matches the studio's, then "sign in".
    Reply signIn(Browser& browser, const std::string& provider, const std::string& state)
    {
        const Reply page = browser.open(startUrl(provider, state));
        if (page.status != 200)
            return page;
        EXPECT_NE(page.body.find(confirmationCode(tokenDigest(state))), std::string::npos);
        return browser.submitForm(confirmUrl(),
                                  {{"flow", formValue(page.body, "flow")}, {"answer", "yes"}});
    }

    FakeProvider m_provider;
    Browser m_browser;
};

const std::string stateA = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string stateB = "fedcba9876543210fedcba9876543210fedcba9876543210";
const std::string stateC = "9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a3928";

TEST_P(OAuthTest, GitHubSignInCreatesAVerifiedAccountBoundToTheState)
{
    EXPECT_EQ(api().get("/auth/oauth/github/status").status, 200); // offered: open the browser
    EXPECT_EQ(exchange(stateA).status, 202); // the browser has not opened the page yet
    const Reply confirm = m_browser.open(startUrl("github", stateA));
    ASSERT_EQ(confirm.status, 200) << confirm.body;
    EXPECT_NE(confirm.body.find("octo@example.com"), std::string::npos);
    EXPECT_EQ(exchange(stateA).status, 202); // not before the browser confirms
    const Reply page = m_browser.submitForm(
        confirmUrl(), {{"flow", formValue(confirm.body, "flow")}, {"answer", "yes"}});
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("You are signed in as octo@example.com"), std::string::npos);
    EXPECT_EQ(m_provider.lastRedirectUri, m_service->url() + "/auth/oauth/github/callback");

    EXPECT_EQ(exchange(stateB).status, 202); // another state learns nothing
    const Reply session = exchange(stateA);
    ASSERT_EQ(session.status, 200) << session.body;
    const Json user = session.json()["user"];
    EXPECT_EQ(user["email"], "octo@example.com");
    EXPECT_EQ(user["name"], "Octo Cat");
    EXPECT_EQ(user["email_verified"], true);
    const std::string token = session.json()["token"];
    EXPECT_EQ(api().get("/auth/me", token).json()["user"], user);
    // The result is handed out once.
    EXPECT_EQ(exchange(stateA).status, 202);

    // The same GitHub user again, and the same address through Google: the same account.
    Browser second;
    ASSERT_EQ(signIn(second, "github", stateB).status, 200);
    EXPECT_EQ(exchange(stateB).json()["user"]["id"], user["id"]);
    ASSERT_EQ(signIn(second, "google", stateC).status, 200);
    EXPECT_EQ(exchange(stateC).json()["user"]["id"], user["id"]);

    // An account made this way has no password: it may set one without a current one.
    ASSERT_EQ(
        api().post("/auth/password", {{"current", ""}, {"new", "now with one"}}, token).status,
        200);
    EXPECT_FALSE(login("octo@example.com", "now with one").empty());
}

TEST_P(OAuthTest, LinksByVerifiedAddressAndShutsOutAnUnverifiedSquatter)
{
    // Someone registered the address first without ever proving it.
    const std::string squatter =
        registerUser({{"email", "OCTO@example.com"}, {"password", "squatter pass"}});
    ASSERT_EQ(signIn(m_browser, "github", stateA).status, 200);
    const Reply session = exchange(stateA);
    ASSERT_EQ(session.status, 200);
    EXPECT_EQ(session.json()["user"]["email_verified"], true);
    EXPECT_EQ(api().get("/auth/me", squatter).status, 401);
    EXPECT_TRUE(login("octo@example.com", "squatter pass").empty());
}

TEST_P(OAuthTest, FailuresReachThePollAsErrors)
{
    // No verified address at GitHub.
    m_provider.githubEmails =
        Json::array({{{"email", "octo@example.com"}, {"primary", true}, {"verified", false}}});
    EXPECT_EQ(m_browser.open(startUrl("github", stateA)).status, 502);
    expectError(exchange(stateA), 400, "Your GitHub account has no verified email address.");

    // The user cancels at the provider.
    m_provider.denyConsent = true;
    EXPECT_EQ(m_browser.open(startUrl("google", stateB)).status, 400);
    expectError(exchange(stateB), 400, "Google sign-in was cancelled.");

    // A callback opened in another browser (no cookie) is refused and leaves the flow waiting.
    m_provider.denyConsent = false;
    Browser victim;
    const Reply redirect = victim.open(startUrl("github", stateC), 0);
    ASSERT_EQ(redirect.status, 302);
    const std::string nonce =
        redirect.headers.at("Location").substr(redirect.headers.at("Location").find("state=") + 6);
    Browser attacker;
    EXPECT_EQ(attacker.open(m_service->url() + "/auth/oauth/github/callback?code=x&state=" + nonce)
                  .status,
              400);
    EXPECT_EQ(exchange(stateC).status, 202);
    EXPECT_EQ(m_provider.tokenRequests(), 1); // only the first flow reached the token endpoint

    // A state is used for one sign-in only; a malformed one is refused.
    EXPECT_EQ(m_browser.open(startUrl("github", stateC), 0).status, 409);
    // A state that is short, or too uniform to be random, is refused: someone else could
    // guess it and poll for the session.
    for (const std::string& state :
         {std::string("short"), std::string(48, 'c'), std::string("abab") + std::string(44, 'a'),
          stateA.substr(0, 42), std::string("not a state!") + stateA}) {
        EXPECT_EQ(m_browser.open(startUrl("github", state)).status, 400) << state;
        expectError(exchange(state), 400, "The sign-in state is missing or not valid.");
    }
}

// Someone picks a state, waits on it, and sends the victim the start link: the victim's browser
// passes the provider at once (an app they approved before). The session goes to nobody until
// the person in the browser confirms the code their own studio shows, which this studio does not.
TEST_P(OAuthTest, ASignInStartedBySomeoneElseDoesNotHandThemTheSession)
{
    const std::string attackersState = stateC;
    EXPECT_EQ(exchange(attackersState).status, 202);
    Browser victim;
    const Reply page = victim.open(startUrl("github", attackersState));
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find(confirmationCode(tokenDigest(attackersState))), std::string::npos);
    EXPECT_EQ(page.body.find("You are signed in"), std::string::npos);
    EXPECT_EQ(exchange(attackersState).status, 202);

    // Confirming from elsewhere (the attacker's browser, or a form on another site, which the
    // SameSite cookie does not accompany) is refused.
    const std::string flow = formValue(page.body, "flow");
    ASSERT_FALSE(flow.empty());
    Browser attacker;
    EXPECT_EQ(attacker.submitForm(confirmUrl(), {{"flow", flow}, {"answer", "yes"}}).status, 400);
    EXPECT_EQ(victim.submitForm(confirmUrl(), {{"flow", newToken()}, {"answer", "yes"}}).status,
              400);
    EXPECT_EQ(exchange(attackersState).status, 202);

    // The codes differ, so the victim cancels; a late confirmation changes nothing.
    const Reply cancelled = victim.submitForm(confirmUrl(), {{"flow", flow}, {"answer", "no"}});
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_NE(cancelled.body.find("Nobody was signed in"), std::string::npos);
    expectError(exchange(attackersState), 400, "The sign-in was cancelled in the browser.");
    EXPECT_EQ(victim.submitForm(confirmUrl(), {{"flow", flow}, {"answer", "yes"}}).status, 400);
    expectError(exchange(attackersState), 400, "The sign-in was cancelled in the browser.");

    // A flow left unconfirmed past its ten minutes gives no session either, even if confirmed.
    Browser later;
    const Reply second = later.open(startUrl("github", stateA));
    ASSERT_EQ(second.status, 200);
    sql("UPDATE oauth_flows SET expires_at = ?", {nowSeconds() - 1});
    EXPECT_EQ(
        later
            .submitForm(confirmUrl(), {{"flow", formValue(second.body, "flow")}, {"answer", "yes"}})
            .status,
        400);
    expectError(exchange(stateA), 400, "Sign-in expired. Try again.");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, OAuthTest, ::testing::Values("sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, OAuthTest, ::testing::Values("postgresql"));

// Without client credentials the start page says so, and the studio's poll ends with the same
// words instead of waiting out its two minutes.
TEST(OAuthUnconfigured, StartPageAndPollSayTheProviderIsNotConfigured)
{
    TempDir data;
    ServiceProcess service({"--listen", "127.0.0.1:0", "--database",
                            "sqlite:" + data.path() + "/a.db", "--outbox", data.path() + "/out"},
                           {{"XDG_DATA_HOME", data.path()}});
    Browser browser;
    for (const auto& [provider, title] : {std::pair{"github", "GitHub"}, {"google", "Google"}}) {
        const std::string state = std::string(provider) == "github" ? stateA : stateB;
        const Reply page =
            browser.open(service.url() + "/auth/oauth/" + provider + "/start?state=" + state);
        EXPECT_EQ(page.status, 501);
        const std::string message =
            std::string(title) + " sign-in is not configured on this server.";
        EXPECT_NE(page.body.find(message), std::string::npos);
        const Reply poll = Api(service.port()).get("/auth/oauth/exchange?state=" + state);
        EXPECT_EQ(poll.status, 400);
        EXPECT_EQ(poll.json()["error"], message);
        // Asked before any browser opens, the service says the same at once.
        const Reply status =
            Api(service.port()).get("/auth/oauth/" + std::string(provider) + "/status");
        EXPECT_EQ(status.status, 501);
        EXPECT_EQ(status.json()["error"], message);
    }
    const Reply unknown = Api(service.port()).get("/auth/oauth/gitlab/status");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json()["error"], "This sign-in is not offered.");
}

} // namespace
} // namespace corvana::accounts::test
