// The studio's AuthClient against the real corvana-accounts program on 127.0.0.1, on SQLite and
// on a throwaway PostgreSQL cluster: the whole life of an account as the sign-in screen, the
// gate and the account card drive it, and what the client makes of a service that stops
// answering or dies.
#include "services/accounts/auth_client.h"

#include "services/net/http_transport_error.h"

#include "account_test.h"
#include "accounts_fixture.h"
#include "async_test.h"
#include "crypto.h"
#include "oauth.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace corvana;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using accounts::test::AccountsTest;
using accounts::test::Browser;
using accounts::test::FakeProvider;
using accounts::test::linksInOutbox;
using accounts::test::Reply;

// Password hashing is slow on purpose, and slower on a busy machine.
template <typename T> T await(QCoro::Task<T> task)
{
    return test::runAsync(std::move(task), 120s);
}

// The service's refusal text, or a note of what happened instead.
template <typename T> std::string refusal(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const AuthException& refused) {
        return refused.message().toStdString();
    } catch (const std::exception& other) {
        return std::string("not a refusal: ") + other.what();
    }
    return "accepted";
}

template <typename T> std::optional<HttpTransportError::Kind> transportFailure(QCoro::Task<T> task)
{
    return test::transportFailure(std::move(task), 120s);
}

class AuthClientServiceTest : public AccountsTest {
protected:
    void SetUp() override
    {
        m_extra = {"--github-client-id", "test-client",      "--github-oauth-url",
                   m_provider.url(),     "--github-api-url", m_provider.url()};
        AccountsTest::SetUp();
    }

    // A client for the service as it runs now (a restart moves it to another port).
    std::unique_ptr<AuthClient> client(AuthTimeLimits limits = {}) const
    {
        return std::make_unique<AuthClient>(QString::fromStdString(m_service->url()), limits);
    }

    FakeProvider m_provider;
};

TEST_P(AuthClientServiceTest, RegisterSignOutSignInChangePasswordBrowserSignInDelete)
{
    const auto auth = client();

    // Registration exactly as the sign-in screen builds it.
    Registration registration;
    registration.email = u"zoe@example.com"_s;
    registration.password = u"first password"_s;
    registration.name = u"Zoë Ångström"_s;
    registration.marketingConsent = true;
    registration.marketingSource = u"friend"_s;
    registration.useCase = u"Explainers for my class"_s;
    registration.locale = u"en_GB"_s;
    const Session registered = await(auth->registerAccount(registration));
    EXPECT_FALSE(registered.token.isEmpty());
    EXPECT_EQ(registered.user.email, u"zoe@example.com");
    EXPECT_EQ(registered.user.name, u"Zoë Ångström"_s);
    EXPECT_TRUE(registered.user.marketingConsent);
    EXPECT_EQ(registered.user.marketingSource, u"friend"_s);
    EXPECT_EQ(registered.user.useCase, u"Explainers for my class"_s);
    EXPECT_EQ(registered.user.country, u"GB"_s);
    EXPECT_FALSE(registered.user.emailVerified);
    EXPECT_EQ(await(auth->me(registered.token)), registered.user);
    EXPECT_EQ(refusal(auth->registerAccount(registration)),
              "An account with this email already exists.");

    // The account card: consent off, and the verification mail's link opened in a browser.
    EXPECT_FALSE(await(auth->updateProfile(registered.token, false)).marketingConsent);
    await(auth->resendVerification(registered.token));
    const auto verifyLinks = linksInOutbox(outbox(), "/auth/verify");
    ASSERT_EQ(verifyLinks.size(), 2u) << "one at registration, one resent";
    Browser browser;
    EXPECT_EQ(browser.open(verifyLinks.back()).status, 200);
    EXPECT_TRUE(await(auth->me(registered.token))->emailVerified);
    EXPECT_EQ(refusal(auth->resendVerification(registered.token)),
              "Your email address is already verified.");

    // Signing out revokes the token: the gate would forget it.
    await(auth->logout(registered.token));
    EXPECT_EQ(await(auth->me(registered.token)), std::nullopt);

    EXPECT_EQ(refusal(auth->login(u"zoe@example.com"_s, u"wrong password"_s)),
              "Incorrect email or password.");
    const Session signedIn = await(auth->login(u"zoe@example.com"_s, u"first password"_s));
    EXPECT_EQ(signedIn.user.id, registered.user.id);
    EXPECT_NE(signedIn.token, registered.token);

    EXPECT_EQ(refusal(auth->changePassword(signedIn.token, u"not it"_s, u"second password"_s)),
              "Current password is incorrect.");
    EXPECT_EQ(refusal(auth->changePassword(signedIn.token, u"first password"_s, u"short"_s)),
              "Password must be at least 8 characters.");
    await(auth->changePassword(signedIn.token, u"first password"_s, u"second password"_s));
    EXPECT_TRUE(await(auth->me(signedIn.token))) << "the device that changed it stays signed in";
    EXPECT_EQ(refusal(auth->login(u"zoe@example.com"_s, u"first password"_s)),
              "Incorrect email or password.");
    const Session again = await(auth->login(u"zoe@example.com"_s, u"second password"_s));

    // Browser sign-in: GitHub reports the same verified address, so it is the same account.
    m_provider.githubEmails = accounts::test::Json::array(
        {{{"email", "zoe@example.com"}, {"primary", true}, {"verified", true}}});
    // Asked before the browser opens: GitHub is offered here, Google has no credentials.
    EXPECT_EQ(refusal(auth->checkOAuthProvider(u"github"_s)), "accepted");
    EXPECT_EQ(refusal(auth->checkOAuthProvider(u"google"_s)),
              "Google sign-in is not configured on this server.");
    const QString state = AuthClient::newOAuthState();
    EXPECT_EQ(await(auth->pollOAuth(state)), std::nullopt) << "pending before the browser opens";
    const QUrl start = auth->oauthStartUri(u"github"_s, state);
    const Reply confirm = browser.open(start.toString().toStdString());
    ASSERT_EQ(confirm.status, 200);
    // The page shows the code the sign-in screen shows; the session waits for the person to
    // confirm it there.
    const std::string code = AuthClient::oauthConfirmationCode(state).toStdString();
    EXPECT_EQ(code, accounts::confirmationCode(accounts::tokenDigest(state.toStdString())));
    EXPECT_NE(confirm.body.find(code), std::string::npos);
    EXPECT_EQ(await(auth->pollOAuth(state)), std::nullopt);
    ASSERT_EQ(browser
                  .submitForm(m_service->url() + "/auth/oauth/confirm",
                              {{"flow", accounts::test::formValue(confirm.body, "flow")},
                               {"answer", "yes"}})
                  .status,
              200);
    const std::optional<Session> viaBrowser = await(auth->pollOAuth(state));
    ASSERT_TRUE(viaBrowser);
    EXPECT_EQ(viaBrowser->user.id, registered.user.id);
    EXPECT_EQ(viaBrowser->user.email, u"zoe@example.com");
    EXPECT_EQ(await(auth->pollOAuth(state)), std::nullopt) << "a state yields its session once";

    // Deletion ends every session of the account and the password with it.
    await(auth->deleteAccount(viaBrowser->token));
    EXPECT_EQ(await(auth->me(viaBrowser->token)), std::nullopt);
    EXPECT_EQ(await(auth->me(again.token)), std::nullopt);
    EXPECT_EQ(refusal(auth->login(u"zoe@example.com"_s, u"second password"_s)),
              "Incorrect email or password.");
    EXPECT_EQ(refusal(auth->deleteAccount(viaBrowser->token)), "could not delete account");
}

TEST_P(AuthClientServiceTest, ForgotPasswordMailsAWorkingResetLink)
{
    const auto auth = client();
    Registration registration;
    registration.email = u"ann@example.com"_s;
    registration.password = u"first password"_s;
    await(auth->registerAccount(registration));

    await(auth->forgotPassword(u"nobody@example.com"_s)); // answered the same, mails nothing
    await(auth->forgotPassword(u"ann@example.com"_s));
    // Mail goes out after the answer, in order of the requests.
    const auto links = accounts::test::waitForLinks(outbox(), "/auth/reset", 1);
    ASSERT_EQ(links.size(), 1u);
    Browser browser;
    ASSERT_EQ(browser.open(links.front()).status, 200);
    const std::string token = links.front().substr(links.front().find("token=") + 6);
    EXPECT_EQ(browser
                  .submitForm(m_service->url() + "/auth/reset", {{"token", token},
                                                                 {"password", "reset password"},
                                                                 {"confirm", "reset password"}})
                  .status,
              200);
    EXPECT_EQ(refusal(auth->login(u"ann@example.com"_s, u"first password"_s)),
              "Incorrect email or password.");
    EXPECT_EQ(await(auth->login(u"ann@example.com"_s, u"reset password"_s)).user.email,
              u"ann@example.com");
}

// A service that stops answering fails every call with a transport error once its time limit
// passes, never with a refusal or "signed out", so the gate keeps the token; a service killed
// mid-request does the same, and after a restart the token still works.
TEST_P(AuthClientServiceTest, ASilentOrKilledServiceNeverSignsTheUserOut)
{
    Registration registration;
    registration.email = u"ann@example.com"_s;
    registration.password = u"first password"_s;
    const QString token = await(client()->registerAccount(registration)).token;

    const auto impatient =
        client(AuthTimeLimits{.signIn = 500ms, .account = 500ms, .logout = 500ms});
    ASSERT_EQ(::kill(m_service->pid(), SIGSTOP), 0); // the port still takes connections
    EXPECT_EQ(transportFailure(impatient->me(token)), HttpTransportError::Kind::timedOut);
    EXPECT_EQ(transportFailure(impatient->login(u"ann@example.com"_s, u"first password"_s)),
              HttpTransportError::Kind::timedOut);
    EXPECT_EQ(transportFailure(impatient->pollOAuth(AuthClient::newOAuthState())),
              HttpTransportError::Kind::timedOut);
    await(impatient->forgotPassword(u"ann@example.com"_s)); // never fails
    ASSERT_EQ(::kill(m_service->pid(), SIGCONT), 0);
    EXPECT_TRUE(await(client()->me(token)));

    // Killed while the request waits for its answer.
    const auto auth = client();
    ASSERT_EQ(::kill(m_service->pid(), SIGSTOP), 0);
    QTimer::singleShot(300ms, [this] { m_service->kill9(); });
    EXPECT_EQ(transportFailure(auth->me(token)), HttpTransportError::Kind::connection);
    EXPECT_TRUE(transportFailure(auth->me(token))) << "nothing listens any more";

    start();
    EXPECT_EQ(await(client()->me(token))->email, u"ann@example.com");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AuthClientServiceTest, ::testing::Values("sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, AuthClientServiceTest, ::testing::Values("postgresql"));

} // namespace
