/*
 * Drives the view that swaps between a restoring spinner, the sign-in screen and the signed-in
 * content as the gate's state changes. A scripted local HTTP server answers the real client, and
 * the gate keeps its token in a session store, so a test can check the screen, the requests and
 * the stored token together. The signed-in content comes from a builder callback that returns a
 * widget and an update callback; later sessions for the same sign-in go to the update callback
 * instead of a new build. A test sets its token and routes first, then has the gate restore, which
 * settles what the view shows.
 */
#include "screens/auth_gate_view.h"

#include "panels/account_card/account_card.h"
#include "panels/common/spinner.h"
#include "screens/auth_screen.h"
#include "screens/settings_screen.h"
#include "services/accounts/session_store.h"
#include "services/platform.h"
#include "services/store/memory_preferences.h"
#include "theme/theme.h"
#include "widgets/transient_notice.h"

#include "account_test.h"
#include "async_test.h"
#include "test_http_server.h"
#include "widget_test.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Reports that no browser could be opened; these tests sign in through the form or from a stored
// token.
class NoBrowser final : public UrlOpener {
public:
    bool openUrl(const QUrl&) override { return false; }
};

} // namespace

// The members are declared in the order they depend on each other: the client needs the server's
// address, the gate uses client and store, and the view uses the gate. Destruction runs in
// reverse, so the view goes before the counters its callbacks write to.
class AuthGateViewTest : public ::testing::Test {
protected:
    TestHttpServer server;
    AuthClient client{server.baseUrl(), AuthTimeLimits{.signIn = 2s, .account = 2s, .logout = 2s}};
    MemorySessionStore store;
    NoBrowser browser;
    AuthGate gate{client, store};
    // Counts builder calls alone, while the session list also grows on updates; comparing the two
    // tells a rebuild from an update.
    int builds = 0;
    QList<AccountSession> sessions; // every session the signed-in content was handed
    std::unique_ptr<AuthGateView> view;

    void open()
    {
        view = std::make_unique<AuthGateView>(
            AppTheme::dark(), gate,
            AuthGateView::SignInServices{.urlOpener = browser, .locale = {}},
            [this](const AccountSession& session) {
                ++builds;
                sessions.append(session);
                auto* shell = new QLabel(u"the shell"_s);
                // Both callbacks append to the same list, so its last entry is the newest session
                // however it arrived.
                return SignedInContent{
                    shell, [this](const AccountSession& next) { sessions.append(next); }};
            });
        view->resize(1100, 800);
        view->show();
    }

    // Null whenever the view shows something other than the sign-in screen, which lets tests use
    // it as a check of the state.
    AuthScreen* signInScreen() const { return qobject_cast<AuthScreen*>(view->content()); }
};

TEST_F(AuthGateViewTest, RestoringThenSigningInThroughTheFormThenOut)
{
    open();
    EXPECT_NE(view->content()->findChild<Spinner*>(), nullptr) << "restoring";
    EXPECT_EQ(signInScreen(), nullptr);
    runAsync(gate.restore());
    ASSERT_NE(signInScreen(), nullptr);
    // With no stored token there is nothing to ask the service, so restoring ends on the sign-in
    // screen without a request.
    EXPECT_TRUE(server.requests().isEmpty());

    server.route("POST", u"/auth/login"_s, sessionAnswer("tok-1"));
    type(findField(*signInScreen(), u"Email"_s), u"ada@example.com"_s);
    type(findField(*signInScreen(), u"Password"_s), u"secret-1"_s);
    click(findButton(*signInScreen(), u"Sign in"_s));
    ASSERT_TRUE(waitUntil([this] { return builds == 1; }));
    EXPECT_EQ(qobject_cast<QLabel*>(view->content())->text(), u"the shell");
    EXPECT_EQ(runAsync(store.readToken()), u"tok-1"_s);
    EXPECT_EQ(sessions.last().account.email, u"ada@example.com");

    // A consent change hands the same content a new session; nothing is rebuilt.
    server.route("PATCH", u"/auth/profile"_s, userAnswer("ada@example.com", true));
    runAsync(sessions.last().setConsent(true));
    EXPECT_EQ(builds, 1);
    // One session came from the build and one from the update callback.
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_TRUE(sessions.last().account.marketingConsent);

    // Signing out shows a fresh sign-in screen.
    server.route("POST", u"/auth/logout"_s, ScriptedResponse::json("{}"));
    runAsync(sessions.last().logout());
    // Runs deletions still queued through deleteLater, so the search for the old label further
    // down sees only widgets that really remain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(signInScreen(), nullptr);
    EXPECT_FALSE(signInScreen()->controller().createMode());
    EXPECT_TRUE(findField(*signInScreen(), u"Email"_s)->text().isEmpty());
    EXPECT_FALSE(runAsync(store.readToken()).has_value());
    for (const QLabel* label : view->findChildren<QLabel*>())
        EXPECT_NE(label->text(), u"the shell") << "the signed-in content is gone";

    // Signing in again builds anew.
    type(findField(*signInScreen(), u"Email"_s), u"ada@example.com"_s);
    // The password is left empty on purpose of the script alone: the login route still answers
    // with a session, whatever the form sends.
    click(findButton(*signInScreen(), u"Sign in"_s));
    ASSERT_TRUE(waitUntil([this] { return builds == 2; }));
}

TEST_F(AuthGateViewTest, AStoredSignInOpensStraightOnTheContentAndNoticesFloat)
{
    // The token has to be in the store before the gate restores, since that is when it is read.
    runAsync(store.saveToken(u"tok-kept"_s));
    server.route("GET", u"/auth/me"_s, userAnswer());
    open();
    runAsync(gate.restore());
    EXPECT_EQ(builds, 1);
    // The signal is raised by hand, so this checks the view's side alone: it has to turn the
    // gate's notice into a floating widget.
    Q_EMIT gate.notice(u"Something to know."_s);
    auto* notice = view->findChild<TransientNotice*>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), u"Something to know.");
}

TEST_F(AuthGateViewTest, TheAccountCardAsksAgainWhenShownAndWhenTheWindowIsActivated)
{
    runAsync(store.saveToken(u"tok-kept"_s));
    // The two flags are the marketing consent and the verified address, in that order; this
    // account starts out unverified.
    server.route("GET", u"/auth/me"_s, userAnswer("ada@example.com", false, false));
    // The pointer clears itself when the screen is deleted, and the update callback checks it
    // before it touches the card.
    QPointer<SettingsScreen> settings;
    view = std::make_unique<AuthGateView>(
        AppTheme::dark(), gate, AuthGateView::SignInServices{.urlOpener = browser, .locale = {}},
        [&settings](const AccountSession& session) {
            settings = new SettingsScreen(AppTheme::dark(), session, [] {});
            return SignedInContent{settings, [&settings](const AccountSession& next) {
                                       if (settings)
                                           settings->accountCard()->setAccount(
                                               next.account, accountCardActions(next));
                                   }};
        });
    view->resize(1100, 800);
    // Restoring before the window is shown keeps the two questions apart: the first request
    // belongs to the restore, the second to the card becoming visible.
    runAsync(gate.restore());
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const QString unverified = QString::fromUtf16(AccountCard::unverifiedText);
    ASSERT_NE(findShownLabel(*view, unverified), nullptr);
    ASSERT_TRUE(waitUntil([this] { return server.requestsTo(u"/auth/me"_s).size() >= 2; }))
        << "restoring, then the card as it is shown";

    // The link was opened in the browser; coming back to the window asks again.
    server.route("GET", u"/auth/me"_s, userAnswer("ada@example.com", false, true));
    // The event is sent directly, so the test does not depend on a window manager giving focus to
    // the window.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(view->window(), &activate);
    ASSERT_TRUE(waitUntil([&] { return findShownLabel(*view, unverified) == nullptr; }));
    EXPECT_TRUE(gate.account()->emailVerified);

    // Verified: no more questions.
    const qsizetype asked = server.requestsTo(u"/auth/me"_s).size();
    QCoreApplication::sendEvent(view->window(), &activate);
    // A request that must not happen cannot be waited for, so the test gives one 50 ms to turn up
    // before it compares the counts.
    runAsync(pause(50ms));
    EXPECT_EQ(server.requestsTo(u"/auth/me"_s).size(), asked);
}

// No keyring at all (no D-Bus session): the real store fails at once, and the sign-in screen
// says why nobody was signed in, before anyone types a thing.
TEST(AuthGateViewKeyring, WithoutAKeyringTheSignInScreenSaysSoAtOnce)
{
    // The variables have to go before the store is first read. They are cleared for the whole
    // process, not just for this test.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    TestHttpServer server;
    AuthClient client(server.baseUrl(), AuthTimeLimits{.signIn = 2s, .account = 2s, .logout = 2s});
    MemoryPreferences preferences;
    KeychainSessionStore store(preferences, u"Corvana Studio test"_s);
    NoBrowser browser;
    AuthGate gate(client, store);
    AuthGateView view(AppTheme::dark(), gate,
                      AuthGateView::SignInServices{.urlOpener = browser, .locale = {}},
                      [](const AccountSession&) {
                          return SignedInContent{new QLabel(u"the shell"_s), {}};
                      });
    view.resize(1100, 720);
    view.show();
    runAsync(gate.restore());
    auto* screen = qobject_cast<AuthScreen*>(view.content());
    ASSERT_NE(screen, nullptr);
    EXPECT_NE(findShownLabel(*screen, QString::fromUtf16(AuthGate::keyringUnreadableNote)),
              nullptr);
    // The unreadable store ends the restore locally; the service is never asked.
    EXPECT_TRUE(server.requests().isEmpty());
}

// Deleting the account through the card's own buttons lands on a sign-in screen that says so;
// a sign-out does not.
TEST_F(AuthGateViewTest, ADeletedAccountIsNamedOnTheSignInScreen)
{
    runAsync(store.saveToken(u"tok-kept"_s));
    server.route("GET", u"/auth/me"_s, userAnswer());
    server.route("POST", u"/auth/delete"_s, ScriptedResponse::json("{}"));
    view = std::make_unique<AuthGateView>(
        AppTheme::dark(), gate, AuthGateView::SignInServices{.urlOpener = browser, .locale = {}},
        [](const AccountSession& session) {
            // Here the card itself is the whole signed-in content, which puts its buttons directly
            // under the view and makes the card's type the sign that someone is signed in.
            auto* card =
                new AccountCard(AppTheme::dark(), session.account, accountCardActions(session));
            return SignedInContent{card, [card](const AccountSession& next) {
                                       card->setAccount(next.account, accountCardActions(next));
                                   }};
        });
    view->resize(1100, 720);
    view->show();
    runAsync(gate.restore());
    ASSERT_NE(view->findChild<AccountCard*>(), nullptr);

    click(findButton(*view, u"Delete account"_s));
    // Deleting takes two steps: the card's button only opens this dialog, and the request goes out
    // after its own Delete button.
    auto* confirm = openDialog<DeleteAccountDialog>();
    ASSERT_NE(confirm, nullptr);
    click(findButton(*confirm, u"Delete"_s));
    ASSERT_TRUE(waitUntil([this] { return signInScreen() != nullptr; }));
    EXPECT_EQ(server.requestsTo(u"/auth/delete"_s).size(), 1);
    const QString deleted = QString::fromUtf16(AuthGate::accountDeletedNote);
    EXPECT_NE(findShownLabel(*signInScreen(), deleted), nullptr);
    // The stored token has to go with the account, or the next start would try to restore a
    // deleted one.
    EXPECT_FALSE(runAsync(store.readToken()).has_value());

    // Signing in again and out again: an ordinary sign-in screen.
    server.route("POST", u"/auth/login"_s, sessionAnswer("tok-2"));
    server.route("POST", u"/auth/logout"_s, ScriptedResponse::json("{}"));
    type(findField(*signInScreen(), u"Email"_s), u"ada@example.com"_s);
    type(findField(*signInScreen(), u"Password"_s), u"secret-1"_s);
    click(findButton(*signInScreen(), u"Sign in"_s));
    ASSERT_TRUE(
        waitUntil([this] { return qobject_cast<AccountCard*>(view->content()) != nullptr; }));
    click(findButton(*view->content(), u"Sign out"_s));
    ASSERT_TRUE(waitUntil([this] { return signInScreen() != nullptr; }));
    // The note belongs to the one sign-in screen that follows the deletion; it must not come back
    // after an ordinary sign-out.
    EXPECT_EQ(findShownLabel(*signInScreen(), deleted), nullptr);
}
