/*
 * Drives the account card and the settings screen as a user does: tests click and type on real
 * widgets, let the event loop run until the expected state shows, and compare what reached the
 * session. Account requests end in a ScriptedSession, which records each call, waits a little and
 * then succeeds or throws as its flags say. Because a click returns while the request is still
 * pausing, a test can look at the busy state first and at the outcome after waitUntil. The last
 * two tests feed the settings screen with scripted provider findings and a local HTTP server.
 */
#include "panels/account_card/account_card.h"

#include "screens/settings_screen.h"
#include "services/agent/model_server_setting.h"
#include "services/store/memory_preferences.h"
#include "theme/theme.h"
#include "widgets/toggle_switch.h"
#include "widgets/transient_notice.h"

#include "async_test.h"
#include "test_http_server.h"
#include "widget_test.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Account actions as the card sees them, answered by the test: each records its call and
// fails when told to, after a short pause like a real request.
struct ScriptedSession {
    QStringList calls;
    bool fail = false;
    std::optional<QString> refusal; // fail with an AuthException carrying this text
    // Read as a call starts; a test raises it to 200 ms when it has to catch the state in between.
    std::chrono::milliseconds pause = 20ms;

    // A QCoro task runs at once up to its first co_await, so the call is on the list before the
    // caller goes on. The text is taken by value because the coroutine outlives the expression
    // that built it.
    QCoro::Task<> answer(QString call)
    {
        calls.append(call);
        // The qualified name is needed: inside this struct, pause alone is the duration.
        co_await test::pause(pause);
        // Both flags are read after the pause, so what counts is their value when the answer
        // comes, not when the call was made. A refusal wins over a plain failure.
        if (refusal)
            throw AuthException(*refusal);
        if (fail)
            throw std::runtime_error("no connection");
    }

    // The callbacks hold a pointer to this object, which must outlive every session made here and
    // whatever copies its callbacks.
    AccountSession session(Account account)
    {
        AccountSession s;
        s.account = std::move(account);
        s.logout = [this] { return answer(u"logout"_s); };
        s.setConsent = [this](bool consent) {
            return answer(u"consent "_s + (consent ? u"on"_s : u"off"_s));
        };
        s.resendVerification = [this] { return answer(u"resend"_s); };
        // The brackets make an empty password, and spaces within one, visible in the record.
        s.changePassword = [this](QString current, QString next) {
            return answer(u"password ["_s + current + u"] ["_s + next + u"]"_s);
        };
        s.deleteAccount = [this] { return answer(u"delete"_s); };
        return s;
    }
};

Account account(std::optional<QString> name, std::optional<QString> country, bool verified)
{
    Account a;
    a.id = u"u_1"_s;
    a.email = u"ada@example.com"_s;
    a.name = std::move(name);
    a.country = std::move(country);
    a.emailVerified = verified;
    return a;
}

} // namespace

class AccountCardTest : public ::testing::Test {
protected:
    // Declared before the card and so destroyed after it: the card's callbacks point here.
    ScriptedSession actions;
    std::unique_ptr<AccountCard> card;

    void open(Account a)
    {
        // The card's look comes from the application's one sheet, as in the app.
        AppTheme::dark().apply(*qobject_cast<QApplication*>(qApp));
        const AccountSession session = actions.session(std::move(a));
        card = std::make_unique<AccountCard>(AppTheme::dark(), session.account,
                                             accountCardActions(session));
        card->resize(760, 300);
        card->show();
    }
    bool shows(const QString& text) const { return findShownLabel(*card, text) != nullptr; }
};

TEST_F(AccountCardTest, ShowsWhoIsSignedIn)
{
    // Without a name, or with an empty one, the address moves up to be the title. A name with tags
    // must come out with its tags.
    const struct {
        std::optional<QString> name;
        std::optional<QString> country;
        const char16_t* title;
        const char16_t* line;
    } cases[] = {
        {u"Ada Lovelace"_s, u"GB"_s, u"Ada Lovelace", u"ada@example.com · GB"},
        {std::nullopt, std::nullopt, u"ada@example.com", u"ada@example.com"},
        {u""_s, u""_s, u"ada@example.com", u"ada@example.com · "},
        {u"<i>Ada</i>"_s, std::nullopt, u"<i>Ada</i>", u"ada@example.com"},
    };
    for (const auto& c : cases) {
        open(account(c.name, c.country, true));
        QLabel* title = findShownLabel(*card, QString::fromUtf16(c.title));
        ASSERT_NE(title, nullptr) << QString::fromUtf16(c.title).toStdString();
        // A QLabel left on its automatic format would take the tags for markup and show an italic
        // Ada.
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_TRUE(shows(QString::fromUtf16(c.line))) << QString::fromUtf16(c.line).toStdString();
        EXPECT_FALSE(shows(QString::fromUtf16(AccountCard::unverifiedText))) << "verified";
    }
}

TEST_F(AccountCardTest, ResendReportsEachOutcomeInTheBanner)
{
    open(account(std::nullopt, std::nullopt, false));
    EXPECT_TRUE(shows(u"Your email isn't verified yet."_s));
    // Long enough for the sending text to be seen before the answer replaces it.
    actions.pause = 200ms;
    click(findButton(*card, u"Resend"_s));
    EXPECT_TRUE(shows(u"Sending…"_s));
    ASSERT_TRUE(waitUntil([this] { return shows(u"Verification email sent."_s); }));
    actions.fail = true;
    click(findButton(*card, u"Resend"_s));
    ASSERT_TRUE(waitUntil([this] { return shows(u"Could not send — try later."_s); }));
    EXPECT_EQ(actions.calls, (QStringList{u"resend"_s, u"resend"_s}));
}

TEST_F(AccountCardTest, ARefusedConsentChangeGoesBack)
{
    open(account(std::nullopt, std::nullopt, true));
    auto* consent = card->findChild<ToggleSwitch*>();
    ASSERT_NE(consent, nullptr);
    EXPECT_FALSE(consent->isChecked());
    // The switch moves before the service has answered and stays disabled until then, so being
    // enabled again is the sign that its value is final.
    click(consent);
    EXPECT_TRUE(consent->isChecked()) << "shown at once";
    EXPECT_FALSE(consent->isEnabled()) << "one change at a time";
    ASSERT_TRUE(waitUntil([consent] { return consent->isEnabled(); }));
    EXPECT_TRUE(consent->isChecked());

    actions.fail = true;
    click(consent);
    EXPECT_FALSE(consent->isChecked());
    ASSERT_TRUE(waitUntil([consent] { return consent->isEnabled(); }));
    EXPECT_TRUE(consent->isChecked()) << "back where it was";
    // Going back must not count as a change of its own: a third entry here would mean the rollback
    // was sent to the service.
    EXPECT_EQ(actions.calls, (QStringList{u"consent on"_s, u"consent off"_s}));
}

TEST_F(AccountCardTest, PasswordChangeChecksLengthAndShowsRefusals)
{
    open(account(std::nullopt, std::nullopt, true));
    // Opens the dialog from the card and fills both fields without submitting. EXPECT is used
    // inside because the ASSERT macros return void and this lambda returns a pointer.
    const auto openDialogAndType = [this](const QString& current, const QString& next) {
        click(findButton(*card, u"Change password"_s));
        auto* dialog = openDialog<ChangePasswordDialog>();
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return dialog;
        QLineEdit* currentField = findField(*dialog, u"Current password (leave blank if none)"_s);
        QLineEdit* nextField = findField(*dialog, u"New password (min 8 chars)"_s);
        EXPECT_EQ(nextField->echoMode(), QLineEdit::Password);
        type(currentField, current);
        type(nextField, next);
        return dialog;
    };

    // Seven characters counting the space, one under the limit, so the dialog answers by itself.
    ChangePasswordDialog* dialog = openDialogAndType(QString(), u"1234 67"_s);
    click(findButton(*dialog, u"Update"_s));
    EXPECT_NE(findShownLabel(*dialog, u"New password must be at least 8 characters."_s), nullptr);
    EXPECT_TRUE(actions.calls.isEmpty()) << "nothing sent";

    // Adds to the text still in the field, giving 1234 678, which is exactly eight. The space
    // counts and is sent untrimmed, and the blank current password goes out as an empty string.
    QTest::keyClicks(findField(*dialog, u"New password (min 8 chars)"_s), u"8"_s);
    actions.refusal = u"Current password is wrong."_s;
    click(findButton(*dialog, u"Update"_s));
    EXPECT_FALSE(findButton(*dialog, u"Cancel"_s)->isEnabled()) << "busy";
    ASSERT_TRUE(waitUntil(
        [dialog] { return findShownLabel(*dialog, u"Current password is wrong."_s) != nullptr; }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(actions.calls.last(), u"password [] [1234 678]");

    actions.refusal.reset();
    // A plain exception's own text, no connection, is not what the dialog shows; it has a fixed
    // sentence for that, while a refusal's text appears as it came.
    actions.fail = true;
    click(findButton(*dialog, u"Update"_s));
    ASSERT_TRUE(waitUntil(
        [dialog] { return findShownLabel(*dialog, u"Could not change password."_s) != nullptr; }));
    click(findButton(*dialog, u"Cancel"_s));
    // A closed dialog goes by a deferred delete, which waits for the event loop. Delivering it now
    // removes the dialog before the lookup; the local pointer dangles until it is set again below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openDialog<ChangePasswordDialog>(), nullptr);

    actions.fail = false;
    dialog = openDialogAndType(u"old pass"_s, u"new-secret"_s);
    EXPECT_TRUE(findField(*dialog, u"New password (min 8 chars)"_s)->text() == u"new-secret")
        << "each opening starts empty";
    click(findButton(*dialog, u"Update"_s));
    ASSERT_TRUE(waitUntil([] { return openDialog<ChangePasswordDialog>() == nullptr; }));
    EXPECT_EQ(actions.calls.last(), u"password [old pass] [new-secret]");
    // Only a change that went through is confirmed.
    ASSERT_TRUE(waitUntil([this] { return card->findChild<TransientNotice*>() != nullptr; }));
    EXPECT_EQ(card->findChild<TransientNotice*>()->text(), u"Password changed.");
}

// Both dialogs draw their own frame and darken the window behind them while they are open.
TEST_F(AccountCardTest, DialogsStandOutFromADimmedWindow)
{
    open(account(std::nullopt, std::nullopt, true));
    // Four pixels in from the bottom right corner, which is point (756, 296) on a 760 by 300 card.
    // The same point is compared before, during and after each dialog.
    const QPoint probe(card->width() - 4, card->height() - 4);
    const QColor before = card->grab().toImage().pixelColor(probe);
    for (const char* action : {"Change password", "Delete account"}) {
        SCOPED_TRACE(action);
        click(findButton(*card, QString::fromLatin1(action)));
        QDialog* dialog = openDialog<ChangePasswordDialog>();
        if (!dialog)
            dialog = openDialog<DeleteAccountDialog>();
        ASSERT_NE(dialog, nullptr);

        const QColor dimmed = card->grab().toImage().pixelColor(probe);
        // Lightness runs from 0 to 255; asking for more than 10 steps keeps a rounding difference
        // from passing as a dimmed window.
        EXPECT_LT(dimmed.lightness(), before.lightness() - 10) << "the window behind is darker";
        const QImage box = dialog->grab().toImage();
        const QColor edge = box.pixelColor(0, box.height() / 2);
        const QColor inside = box.pixelColor(8, box.height() / 2);
        EXPECT_NE(edge, inside) << "a frame sets the dialog off";

        click(findButton(*dialog, u"Cancel"_s));
        // Without this the closed password dialog could still be found on the second pass, and its
        // dimming could still be in the next grab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(card->grab().toImage().pixelColor(probe), before) << "and bright again after";
    }
    EXPECT_TRUE(actions.calls.isEmpty());
}

TEST_F(AccountCardTest, DeletionAsksFirstAndSaysWhenTheServiceRefuses)
{
    open(account(std::nullopt, std::nullopt, true));
    click(findButton(*card, u"Delete account"_s));
    auto* confirm = openDialog<DeleteAccountDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_NE(
        findShownLabel(*confirm,
                       u"This permanently removes your account and data. This cannot be undone."_s),
        nullptr);
    click(findButton(*confirm, u"Cancel"_s));
    QTest::qWait(50);
    click(findButton(*card, u"Delete account"_s));
    confirm = openDialog<DeleteAccountDialog>();
    ASSERT_NE(confirm, nullptr);
    QTest::keyClick(confirm, Qt::Key_Escape);
    QTest::qWait(50);
    EXPECT_TRUE(actions.calls.isEmpty()) << "nothing deleted without choosing Delete";

    actions.refusal = u"could not delete account"_s;
    click(findButton(*card, u"Delete account"_s));
    click(findButton(*openDialog<DeleteAccountDialog>(), u"Delete"_s));
    ASSERT_TRUE(waitUntil([this] { return card->findChild<TransientNotice*>() != nullptr; }));
    // The service's own text is not shown here, unlike in the password dialog: the card has its
    // fixed sentence.
    EXPECT_EQ(card->findChild<TransientNotice*>()->text(), u"Could not delete the account.");
    EXPECT_EQ(actions.calls, QStringList{u"delete"_s});
}

TEST_F(AccountCardTest, SignOutGoesThroughTheSessionOnce)
{
    open(account(u"Ada"_s, std::nullopt, true));
    actions.pause = 200ms;
    click(findButton(*card, u"Sign out"_s));
    // Checked while the 200 ms request is under way. A disabled button ignores clicks, which is
    // what keeps the record at one logout.
    EXPECT_FALSE(findButton(*card, u"Sign out"_s)->isEnabled());
    ASSERT_TRUE(waitUntil([this] { return findButton(*card, u"Sign out"_s)->isEnabled(); }));
    EXPECT_EQ(actions.calls, QStringList{u"logout"_s});
}

TEST(SettingsScreen, GroupsWhatWasFoundWithReadyCounts)
{
    ProviderFindings found;
    found.checked = true;
    found.modelServerOnline = true;
    found.model = u"qwen2.5:latest"_s;
    // The server is online, yet its model is not pulled. The command in backquotes is what the
    // copy button must put on the clipboard later, without the words around it.
    found.modelStatus = u"model not pulled: run `ollama pull qwen2.5:latest`"_s;
    found.voices = {u"Slt (Flite)"_s};
    found.ffmpeg = true;
    const QList<ProviderGroup> groups = groupProviders(providerCatalog(found));
    const struct {
        const char16_t* capability;
        int ready;
        int entries;
    } expected[] = {{u"Composition", 1, 2},
                    {u"Voiceover", 1, 3},
                    {u"Image", 0, 2},
                    {u"Video", 0, 1},
                    {u"Agent", 0, 2}};
    ASSERT_EQ(groups.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(groups[qsizetype(i)].capability, QString::fromUtf16(expected[i].capability));
        EXPECT_EQ(groups[qsizetype(i)].ready, expected[i].ready);
        EXPECT_EQ(groups[qsizetype(i)].entries.size(), expected[i].entries);
    }

    int backs = 0;
    int looks = 0;
    ScriptedSession actions;
    SettingsServices services;
    // Answers after 10 ms, which leaves time to see the screen before anything is found. The
    // captures live in the lambda object and not in the coroutine's frame, so that object and the
    // locals it refers to must last until the answer is back.
    services.findProviders = [&]() -> QCoro::Task<ProviderFindings> {
        ++looks;
        co_await test::pause(10ms);
        co_return found;
    };
    SettingsScreen screen(
        AppTheme::dark(), actions.session(account(u"Ada"_s, std::nullopt, true)),
        [&backs] { ++backs; }, nullptr, services);
    screen.resize(1100, 900);
    screen.show();
    ASSERT_NE(screen.accountCard(), nullptr);
    EXPECT_TRUE(findShownLabel(screen, u"Providers"_s));
    // Reads each visible count with its colour as one string, so text and colour are compared
    // together. isVisibleTo leaves out labels hidden within the screen.
    const auto counts = [&screen] {
        QStringList texts;
        for (QLabel* label : screen.findChildren<QLabel*>(u"readyCount"_s)) {
            if (label->isVisibleTo(&screen))
                texts.append(label->text() + (label->styleSheet().contains(u"#ff34d399"_s)
                                                  ? u" green"_s
                                                  : u" muted"_s));
        }
        return texts;
    };
    EXPECT_EQ(counts(),
              (QStringList{u"0/2 ready muted"_s, u"0/3 ready muted"_s, u"0/2 ready muted"_s,
                           u"0/1 ready muted"_s, u"0/2 ready muted"_s}))
        << "nothing claimed before it is found";
    // value(0) gives an empty string when no label is found, where indexing would assert.
    ASSERT_TRUE(waitUntil([&] { return counts().value(0) == u"1/2 ready green"; }));
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(counts(),
              (QStringList{u"1/2 ready green"_s, u"1/3 ready green"_s, u"0/2 ready muted"_s,
                           u"0/1 ready muted"_s, u"0/2 ready muted"_s}));
    EXPECT_NE(findShownLabel(screen, u"Flite · 1 voice"_s), nullptr);

    // No button that does nothing; the one offered copies its command.
    QList<QPushButton*> offered;
    for (auto* button : screen.findChildren<QPushButton*>()) {
        EXPECT_NE(button->text(), u"Add key");
        EXPECT_NE(button->text(), u"Install");
        if (button->isVisibleTo(&screen) && button->text() == u"Copy command")
            offered.append(button);
    }
    ASSERT_EQ(offered.size(), 1);
    click(offered[0]);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"ollama pull qwen2.5:latest");
    EXPECT_TRUE(actions.calls.isEmpty());

    click(findButton(screen, u"Back"_s));
    EXPECT_EQ(backs, 1);
}

TEST(SettingsScreen, TheLocalModelRowSetsTheServerAndShowsItsStatus)
{
    test::TestHttpServer server;
    server.route("GET", u"/api/tags"_s,
                 test::ScriptedResponse::json(R"({"models":[{"name":"qwen2.5:latest"}]})"));
    // The setting works on the preferences and the client, and the screen on the setting, so they
    // are declared in that order and destroyed in reverse, users before what they use.
    MemoryPreferences preferences;
    OllamaClient client;
    ModelServerSetting setting(preferences, client);
    SettingsScreen screen(
        AppTheme::dark(), std::nullopt, [] {}, nullptr, SettingsServices{.modelServer = &setting});
    screen.resize(1100, 900);
    screen.show();
    QLineEdit* address = screen.modelAddressField();
    ASSERT_NE(address, nullptr);
    ASSERT_NE(screen.modelNameField(), nullptr);
    EXPECT_EQ(screen.modelNameField()->placeholderText(), u"qwen2.5:latest");

    type(address, server.baseUrl());
    QTest::keyClick(address, Qt::Key_Return);
    ASSERT_TRUE(waitUntil(
        [&] { return screen.modelStatusLabel()->text() == u"qwen2.5:latest \u00B7 ready"; }));
    EXPECT_EQ(preferences.value(model_server::addressKey).toString(), server.baseUrl());
    EXPECT_EQ(client.baseUrl(), server.baseUrl());

    // An address that names no server is refused and said so; the one in use stays.
    address->selectAll();
    QTest::keyClicks(address, u"exa mple"_s);
    QTest::keyClick(address, Qt::Key_Return);
    // Checked without waiting: the space makes the text no valid address, so the refusal shows as
    // soon as Return is handled.
    EXPECT_TRUE(screen.modelStatusLabel()->text().contains(u"is not a server address"_s));
    EXPECT_EQ(client.baseUrl(), server.baseUrl());
}
