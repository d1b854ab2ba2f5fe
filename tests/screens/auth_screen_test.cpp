/*
 * Exercises the sign-in screen with its controller and a real client against a scripted local HTTP
 * server. The form path sends one request and shows either the service's error or hands a session
 * to the onAuthed callback. The browser path asks for the provider's status, opens a start address
 * carrying a random state, then polls the exchange address with that state until a session, an
 * error or the attempt limit ends it. Routes have to be set before the click that needs them, and
 * short poll intervals keep the waits brief. Several tests cancel or destroy the screen midway to
 * fix what happens to results that arrive late.
 */
#include "screens/auth_screen.h"

#include "services/platform.h"
#include "theme/theme.h"
#include "widgets/transient_notice.h"

#include "account_test.h"
#include "async_test.h"
#include "test_http_server.h"
#include "widget_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Opens the start address the way a browser would: a GET, after the opener has returned.
class ScriptedBrowser final : public UrlOpener {
public:
    // When false, the address is still recorded, but no request is made and the opener reports
    // failure.
    bool opens = true;
    QList<QUrl> opened;

    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        if (opens)
            m_network.get(QNetworkRequest(url));
        return opens;
    }

private:
    QNetworkAccessManager m_network;
};

// Gives an empty string when the address has no state parameter.
QString stateOf(const QUrl& url)
{
    return QUrlQuery(url).queryItemValue(u"state"_s);
}

} // namespace

// The session list and the browser belong to the fixture rather than to the screen, so a callback
// that fires after the screen has been destroyed still has somewhere to write.
class AuthScreenTest : public ::testing::Test {
protected:
    TestHttpServer server;
    AuthClient client{server.baseUrl(), AuthTimeLimits{.signIn = 2s, .account = 2s, .logout = 2s}};
    ScriptedBrowser browser;
    QList<Session> authed;
    std::unique_ptr<AuthScreen> screen;

    // The defaults allow 60 polls 10 ms apart, so an unanswered wait ends after a little over 600
    // ms. A second call builds the new screen before the old one is destroyed.
    void open(BrowserSignInTiming timing = {.interval = 10ms, .attempts = 60})
    {
        screen = std::make_unique<AuthScreen>(
            AppTheme::dark(),
            SignInController::Services{
                .client = client,
                .urlOpener = browser,
                .locale = [] { return std::optional<QString>(u"en_GB"_s); },
                .onAuthed = [this](Session session) { authed.append(std::move(session)); },
                .timing = timing});
        screen->resize(900, 900);
        screen->show();
    }

    SignInController& state() const { return screen->controller(); }
    QAbstractButton* button(const QString& text) const { return findButton(*screen, text); }
    QLineEdit* field(const QString& hint) const { return findField(*screen, hint); }
    // The placeholder stands for the absence of an error, so one comparison covers both cases and
    // a failure prints something readable.
    QString error() const { return state().error().value_or(u"<none>"_s); }
    bool shown(const QString& label) const { return findShownLabel(*screen, label) != nullptr; }

    // The ordered JSON type keeps the keys as they were sent, so comparing the dump checks the
    // order and the absence of extra fields as well as the values. With no request recorded it
    // reports a failure and returns null instead of reading the last entry of an empty list.
    nlohmann::ordered_json lastBody(const QString& path) const
    {
        const QList<RecordedRequest> requests = server.requestsTo(path);
        EXPECT_FALSE(requests.isEmpty()) << path.toStdString();
        return requests.isEmpty()
                   ? nlohmann::ordered_json()
                   : nlohmann::ordered_json::parse(requests.last().body.toStdString());
    }

    // Form requests raise busy and browser sign-ins raise waiting, so both have to be down. A
    // failed assertion here leaves only this helper; the calling test carries on.
    void waitIdle()
    {
        ASSERT_TRUE(waitUntil([this] { return !state().busy() && !state().waiting(); }));
    }
};

TEST_F(AuthScreenTest, SignInSendsWhatWasTypedAndShowsTheServiceAnswer)
{
    open();
    EXPECT_TRUE(shown(u"Welcome back"_s));
    EXPECT_FALSE(field(u"Name"_s)->isVisible());
    EXPECT_TRUE(button(u"Forgot password?"_s)->isVisible());

    // Empty fields are sent as they are; the service decides.
    ScriptedResponse refused = errorAnswer(401, "<b>Wrong</b> email or password.");
    // The delay holds the request open long enough to look at the disabled controls while it runs.
    refused.delay = 300ms;
    server.route("POST", u"/auth/login"_s, refused);
    click(button(u"Sign in"_s));
    EXPECT_TRUE(state().busy());
    EXPECT_FALSE(field(u"Email"_s)->isEnabled());
    EXPECT_FALSE(button(u"GitHub"_s)->isEnabled());
    EXPECT_FALSE(button(u"New here? Create an account"_s)->isEnabled());
    waitIdle();
    EXPECT_EQ(lastBody(u"/auth/login"_s).dump(), R"({"email":"","password":""})");
    QLabel* message = findShownLabel(*screen, u"<b>Wrong</b> email or password."_s);
    ASSERT_NE(message, nullptr) << "the service's text, shown as it came";
    // The tags in the message must show as typed characters; as rich text they would turn the word
    // bold.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(field(u"Email"_s)->isEnabled());

    server.route("POST", u"/auth/login"_s, sessionAnswer("tok-7"));
    // The spaces show the difference between the fields: the address is trimmed before it is sent,
    // while the password goes out exactly as typed, because a space can be part of it.
    type(field(u"Email"_s), u"  ada@example.com "_s);
    type(field(u"Password"_s), u" p4ss "_s);
    EXPECT_EQ(field(u"Password"_s)->echoMode(), QLineEdit::Password);
    // Return in the password field has to submit just as the button does.
    QTest::keyClick(field(u"Password"_s), Qt::Key_Return);
    waitIdle();
    EXPECT_EQ(lastBody(u"/auth/login"_s).dump(),
              R"({"email":"ada@example.com","password":" p4ss "})");
    ASSERT_EQ(authed.size(), 1);
    EXPECT_EQ(authed[0].token, u"tok-7");
    EXPECT_EQ(error(), u"<none>");

    // Nothing listens on the closed port, so the connection fails and the error is the client's
    // own text. The controller is used without a screen here, which shows that the message does
    // not depend on one.
    AuthClient offline(u"http://127.0.0.1:"_s + QString::number(TestHttpServer::closedPort()));
    SignInController unreachable({.client = offline, .urlOpener = browser, .onAuthed = {}});
    SignInForm empty;
    runAsync(unreachable.submit(empty));
    EXPECT_EQ(unreachable.error(), u"Could not reach the server. Check your network.");
}

TEST_F(AuthScreenTest, CreatingAnAccountSendsTheFormAndKeepsItAcrossModes)
{
    open();
    click(button(u"New here? Create an account"_s));
    EXPECT_TRUE(shown(u"Create your account"_s));
    EXPECT_FALSE(button(u"Forgot password?"_s)->isVisible());
    // A name of nothing but spaces counts as no name: the body below has no name key at all,
    // rather than an empty one.
    type(field(u"Name"_s), u"   "_s);
    type(field(u"Email"_s), u"ada@example.com"_s);
    type(field(u"Password"_s), u"secret-1"_s);
    type(field(u"What do you want to make? (optional)"_s), u" explainers "_s);
    auto* source = screen->findChild<QComboBox*>();
    ASSERT_NE(source, nullptr);
    // Nothing is chosen at first, so the first entry cannot be mistaken for an answer.
    EXPECT_EQ(source->currentIndex(), -1);
    ASSERT_EQ(source->count(), 5);
    EXPECT_EQ(source->itemText(0), u"Search engine");
    EXPECT_EQ(source->itemText(4), u"Other");
    // Entry 2 is "Friend or colleague", the value expected once the consent has been given.
    source->setCurrentIndex(2);

    // Without the consent, no source is sent, whatever was chosen.
    server.route("POST", u"/auth/register"_s, errorAnswer(409, "That email is taken."));
    click(button(u"Create account"_s));
    waitIdle();
    EXPECT_EQ(lastBody(u"/auth/register"_s).dump(),
              R"({"email":"ada@example.com","password":"secret-1","marketing_consent":false,)"
              R"("use_case":"explainers","locale":"en_GB"})");
    EXPECT_EQ(error(), u"That email is taken.");

    // Switching modes clears the error and keeps every field.
    click(button(u"Already have an account? Sign in"_s));
    EXPECT_EQ(error(), u"<none>");
    click(button(u"New here? Create an account"_s));
    EXPECT_EQ(field(u"Email"_s)->text(), u"ada@example.com");
    // The spaces are still in the field although the request carried the trimmed text: trimming
    // applies to what is sent, not to what the user sees.
    EXPECT_EQ(field(u"What do you want to make? (optional)"_s)->text(), u" explainers ");
    EXPECT_EQ(source->currentIndex(), 2);

    // The consent row toggles wherever it is clicked, its text included.
    auto* consent = screen->findChild<QCheckBox*>();
    ASSERT_NE(consent, nullptr);
    // The click goes to the label and not to the box, so the text itself has to pass it on.
    click(findShownLabel(
        *screen, u"Send me product updates and tips. You can unsubscribe any time in settings."_s));
    EXPECT_TRUE(consent->isChecked());
    field(u"Name"_s)->setText(u" Ada "_s);
    server.route("POST", u"/auth/register"_s, sessionAnswer("tok-new"));
    click(button(u"Create account"_s));
    waitIdle();
    // With the consent checked, the source chosen before the first attempt is now sent, and the
    // name appears trimmed.
    EXPECT_EQ(lastBody(u"/auth/register"_s).dump(),
              R"({"email":"ada@example.com","password":"secret-1","name":"Ada",)"
              R"("marketing_consent":true,"marketing_source":"Friend or colleague",)"
              R"("use_case":"explainers","locale":"en_GB"})");
    ASSERT_EQ(authed.size(), 1);
}

TEST_F(AuthScreenTest, ForgotPasswordNeedsAnAddressAndAnswersTheSameEitherWay)
{
    open();
    // The service refuses on purpose: the screen must show the same notice as for a known address,
    // so that it does not reveal who has an account.
    server.route("POST", u"/auth/forgot"_s, errorAnswer(404, "no such account"));
    click(button(u"Forgot password?"_s));
    EXPECT_EQ(error(), u"Enter your email, then tap Forgot password.");
    // The missing address is caught on the screen, before a request is made.
    EXPECT_TRUE(server.requests().isEmpty());

    type(field(u"Email"_s), u" nobody@example.com "_s);
    click(button(u"Forgot password?"_s));
    ASSERT_TRUE(waitUntil([this] { return !state().error(); }));
    EXPECT_EQ(lastBody(u"/auth/forgot"_s).dump(), R"({"email":"nobody@example.com"})");
    auto* notice = screen->findChild<TransientNotice*>();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), u"If that email has an account, a reset link is on its way.");
}

TEST_F(AuthScreenTest, BrowserSignInPollsUntilTheServiceHasASession)
{
    server.route("GET", u"/auth/oauth/github/start"_s, ScriptedResponse::json("{}"));
    // The answers are served in order: two that say the sign-in is still pending, then the
    // session, which makes three polls.
    server.routeSequence("GET", u"/auth/oauth/exchange"_s,
                         {ScriptedResponse::json("", 202), ScriptedResponse::json("", 202),
                          sessionAnswer("tok-gh")});
    open({.interval = 50ms, .attempts = 60});
    QElapsedTimer clock;
    // The clock starts before the click, so the measured time covers all three pauses of 50 ms,
    // 150 ms in total.
    clock.start();
    click(button(u"GitHub"_s));
    EXPECT_TRUE(state().waiting());
    EXPECT_TRUE(shown(u"Waiting for the browser…"_s));
    // Read while the wait is on, to be compared later with the code worked out from the address
    // the browser received.
    const QString code = state().browserCode();
    EXPECT_TRUE(shown(code)) << "the code to compare with the browser's page, beside the wait";
    EXPECT_FALSE(button(u"GitHub"_s)->isVisible());
    EXPECT_TRUE(button(u"Sign in"_s)->isEnabled()) << "the form stays usable while waiting";
    waitIdle();
    EXPECT_GE(clock.elapsed(), 150) << "one pause before every poll";

    ASSERT_EQ(browser.opened.size(), 1);
    // From here on this name is the state string from the address and hides the fixture's
    // accessor. The same string has to appear in each poll, as it ties the browser's visit to this
    // screen.
    const QString state = stateOf(browser.opened[0]);
    EXPECT_EQ(state.size(), 48);
    EXPECT_EQ(code, AuthClient::oauthConfirmationCode(state));
    EXPECT_EQ(browser.opened[0].path(), u"/auth/oauth/github/start");
    EXPECT_EQ(server.requestsTo(u"/auth/oauth/github/start"_s).size(), 1) << "the browser went";
    // Asked first; this service has no answer to that (404), like one that predates it.
    EXPECT_EQ(server.requestsTo(u"/auth/oauth/github/status"_s).size(), 1);
    const QList<RecordedRequest> polls = server.requestsTo(u"/auth/oauth/exchange"_s);
    ASSERT_EQ(polls.size(), 3);
    for (const RecordedRequest& poll : polls)
        EXPECT_EQ(poll.query, u"state="_s + state);
    ASSERT_EQ(authed.size(), 1);
    EXPECT_EQ(authed[0].token, u"tok-gh");
    EXPECT_TRUE(button(u"Google"_s)->isVisible());
}

TEST_F(AuthScreenTest, BrowserSignInEndsOnTimeOutFailureOrAClosedBrowser)
{
    const struct {
        const char* name;
        bool opens;
        // The last answer repeats when there are more polls than answers, so a single 202 stays
        // pending for all 60.
        QList<ScriptedResponse> answers;
        // The exact number of polls expected. A refusal on the second answer gives 2, which proves
        // that polling stops there; a browser that did not open gives 0.
        int polls;
        // The service's own text wins when there is one. An error without a message and an answer
        // that is not JSON each get a text of their own.
        const char* error;
    } cases[] = {
        {"always pending",
         true,
         {ScriptedResponse::json("", 202)},
         60,
         "Sign-in timed out. Try again."},
        {"refused",
         true,
         {ScriptedResponse::json("", 202), errorAnswer(400, "Access denied.")},
         2,
         "Access denied."},
        {"refused without a reason",
         true,
         {ScriptedResponse::json("{}", 500)},
         1,
         "sign-in failed"},
        {"unusable answer",
         true,
         {ScriptedResponse::json("<html>", 502)},
         1,
         "Could not complete sign-in."},
        {"no browser", false, {ScriptedResponse::json("", 202)}, 0, "Could not open the browser."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests and sessions add up across the loop, so both are emptied or the counts of one
        // case would spill into the next.
        server.clearRequests();
        authed.clear();
        server.routeSequence("GET", u"/auth/oauth/exchange"_s, c.answers);
        browser.opens = c.opens;
        open({.interval = 5ms, .attempts = 60});
        click(button(u"Google"_s));
        waitIdle();
        EXPECT_EQ(server.requestsTo(u"/auth/oauth/exchange"_s).size(), c.polls);
        EXPECT_EQ(error(), QString::fromUtf8(c.error));
        EXPECT_TRUE(authed.isEmpty());
        EXPECT_TRUE(button(u"Google"_s)->isVisible());
    }
}

// A provider the service cannot offer, or a service that does not answer, ends the sign-in
// before any browser opens, with the service's words; the polling would have taken minutes.
TEST_F(AuthScreenTest, ABrowserSignInTheServiceCannotOfferEndsAtOnce)
{
    const QString unconfigured = u"Google sign-in is not configured on this server."_s;
    server.route("GET", u"/auth/oauth/google/status"_s,
                 errorAnswer(501, "Google sign-in is not configured on this server."));
    // A pending answer would keep the polling alive if it ever began: 60 attempts at 2 s make two
    // minutes, far past the 10 s wait below.
    server.route("GET", u"/auth/oauth/exchange"_s, ScriptedResponse::json("", 202));
    AuthClient offline(u"http://127.0.0.1:"_s + QString::number(TestHttpServer::closedPort()));
    const struct {
        const char* name;
        // A reference, so each case picks the client its screen talks through: the fixture's for
        // the refusal, the one with a closed port for the silent service.
        AuthClient& with;
        QString error;
    } cases[] = {
        {"not configured", client, unconfigured},
        {"no service", offline, QString::fromUtf16(SignInController::networkError)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        browser.opened.clear();
        // This local screen hides the fixture's one and is destroyed at the end of each round.
        AuthScreen screen(AppTheme::dark(),
                          SignInController::Services{.client = c.with,
                                                     .urlOpener = browser,
                                                     .locale = {},
                                                     .onAuthed = [](Session) {},
                                                     .timing = {.interval = 2s, .attempts = 60}});
        screen.resize(900, 900);
        screen.show();
        click(findButton(screen, u"Google"_s));
        ASSERT_TRUE(waitUntil([&screen] { return !screen.controller().waiting(); }, 10s));
        EXPECT_EQ(screen.controller().error(), c.error);
        EXPECT_NE(findShownLabel(screen, c.error), nullptr);
        EXPECT_TRUE(browser.opened.isEmpty());
        EXPECT_TRUE(findButton(screen, u"Google"_s)->isVisible());
    }
    EXPECT_TRUE(server.requestsTo(u"/auth/oauth/exchange"_s).isEmpty());
    // One request for two cases: the offline client's question never reaches this server.
    EXPECT_EQ(server.requestsTo(u"/auth/oauth/google/status"_s).size(), 1);
}

TEST_F(AuthScreenTest, CancelEndsTheWaitingButTheRunningPollStillCounts)
{
    server.route("GET", u"/auth/oauth/exchange"_s, sessionAnswer("tok-late"));
    // The 300 ms pause before the first poll leaves room to cancel before its answer can arrive.
    open({.interval = 300ms, .attempts = 60});
    click(button(u"GitHub"_s));
    ASSERT_TRUE(waitUntil([this] { return browser.opened.size() == 1; }));
    click(button(u"Cancel"_s));
    EXPECT_FALSE(state().waiting());
    EXPECT_TRUE(button(u"GitHub"_s)->isVisible());
    // The user may already have finished in the browser, so the session from the poll that was
    // under way is still accepted after the cancel.
    ASSERT_TRUE(waitUntil([this] { return !authed.isEmpty(); }));
    EXPECT_EQ(authed[0].token, u"tok-late");
    EXPECT_EQ(server.requestsTo(u"/auth/oauth/exchange"_s).size(), 1) << "and then no more";
}

TEST_F(AuthScreenTest, AnOlderBrowserSignInNeverTouchesANewerOne)
{
    // The first attempt's session arrives after the user cancelled it and started another.
    QString firstState;
    // The state is known only once the browser has been opened, so the handler holds a reference
    // and reads the value at each request. It is filled in below during the first 300 ms pause,
    // before the first poll goes out.
    server.route("GET", u"/auth/oauth/exchange"_s, [&firstState](const RecordedRequest& request) {
        if (request.query == u"state="_s + firstState)
            return sessionAnswer("tok-old");
        // Any other state belongs to the newer attempt, which stays pending so that the test can
        // see it was left alone.
        return ScriptedResponse::json("", 202);
    });
    server.route("POST", u"/auth/logout"_s, ScriptedResponse::json("{}"));
    open({.interval = 300ms, .attempts = 60});
    click(button(u"GitHub"_s));
    ASSERT_TRUE(waitUntil([this] { return browser.opened.size() == 1; }));
    firstState = stateOf(browser.opened.last());
    click(button(u"Cancel"_s));
    click(button(u"Google"_s));
    ASSERT_TRUE(waitUntil([this] { return browser.opened.size() == 2; }));
    // A session that arrives for a replaced attempt is signed out at the service instead of being
    // dropped, since it would otherwise stay valid with nobody using it.
    ASSERT_TRUE(waitUntil([this] { return !server.requestsTo(u"/auth/logout"_s).isEmpty(); }));

    EXPECT_TRUE(authed.isEmpty()) << "the old attempt does not sign in";
    // The header shows which session was ended: the old attempt's, not one of the newer attempt.
    EXPECT_EQ(server.requestsTo(u"/auth/logout"_s)[0].header("authorization"), "Bearer tok-old");
    EXPECT_TRUE(state().waiting()) << "the new attempt still waits";
    EXPECT_FALSE(state().error());
    // The second attempt would go on polling, so it is ended before the fixture is torn down.
    click(button(u"Cancel"_s));
    waitIdle();
}

TEST_F(AuthScreenTest, ALeftScreenTakesNoResults)
{
    ScriptedResponse slow = sessionAnswer("tok-slow");
    // The delay makes the answer arrive after the screen has been destroyed.
    slow.delay = 200ms;
    server.route("POST", u"/auth/login"_s, slow);
    server.route("GET", u"/auth/oauth/exchange"_s, ScriptedResponse::json("", 202));
    open({.interval = 50ms, .attempts = 60});
    click(button(u"GitHub"_s));
    // The form stays usable during the browser wait, so a login request and the polling are both
    // under way when the screen goes.
    click(button(u"Sign in"_s));
    screen.reset();
    ASSERT_TRUE(waitUntil([this] { return !authed.isEmpty(); }));
    EXPECT_EQ(authed[0].token, u"tok-slow") << "the gate still hears of the session";
    const auto polls = server.requestsTo(u"/auth/oauth/exchange"_s).size();
    // Four intervals of 50 ms, enough for further polls to show up if the polling had outlived the
    // screen.
    QTest::qWait(200);
    // One more is allowed, because a poll may already have been on its way when the count was
    // taken.
    EXPECT_LE(server.requestsTo(u"/auth/oauth/exchange"_s).size(), polls + 1) << "polling stops";
}
