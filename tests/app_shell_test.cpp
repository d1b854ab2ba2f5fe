/*
 * Drives a real AppShell and checks which screen is on view, which project is open and what has
 * reached the project store. The shell gets in-memory preferences and a clock that counts up by
 * one for each reading, so project ids and their order can be predicted. Calls such as
 * startProject, reopenProject and go swap the current screen, so a screen pointer or studio state
 * belongs to one view and has to be fetched again after a switch. The account tests build several
 * shells in turn on the same preferences, the way one machine would see successive sign-ins. The
 * offline test adds an agent whose model address has no listener.
 */
#include "app_shell.h"

#include "models/project_naming.h"
#include "panels/account_card/account_card.h"
#include "panels/side_panel/side_panel.h"
#include "screens/home_parts.h"
#include "screens/home_screen.h"
#include "screens/script_dialog.h"
#include "screens/settings_screen.h"
#include "screens/studio_screen.h"
#include "services/accounts/account_data.h"
#include "services/accounts/auth_client.h"
#include "services/agent/agent_service.h"
#include "services/agent/conversation_controller.h"
#include "services/media/command_runner.h"
#include "services/media/media_paths.h"
#include "services/store/memory_preferences.h"

#include "async_test.h"
#include "test_http_server.h"
#include "widget_test.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;

// The order of the members matters: the clock lambda reads now through this, and members are built
// top down and destroyed bottom up. With the shell last, the preferences, the runner and the
// counter exist before it starts and are still there while it shuts down.
class AppShellTest : public ::testing::Test {
protected:
    MemoryPreferences preferences;
    SystemCommandRunner runner;
    // The clock hands out this value and then raises it, so two readings are never equal: 1000000,
    // then 1000001.
    qint64 now = 1'000'000;
    AppShell shell{ShellServices{
        .preferences = preferences, .runner = runner, .clock = [this] { return now++; }}};

    // Use it only while the studio is on view. The reference belongs to the current screen, so
    // call this again after a switch and do not keep the result.
    StudioState& studio() const
    {
        auto* screen = qobject_cast<StudioScreen*>(shell.screen());
        EXPECT_NE(screen, nullptr);
        return screen->state();
    }
};

TEST_F(AppShellTest, StartsAtHomeAndStartsNewProjectsWithFreshIds)
{
    EXPECT_EQ(shell.view(), AppView::home);
    ASSERT_NE(qobject_cast<HomeScreen*>(shell.screen()), nullptr);
    // Read just before the start, because the shell may already have used the clock while it was
    // built.
    const qint64 before = now;
    shell.startProject(std::nullopt, QStringLiteral("a 30-second explainer on black holes"));
    EXPECT_EQ(shell.view(), AppView::studio);
    const QString first = shell.project().projectId;
    // The id is the prefix plus the first clock reading made inside startProject: a counter at
    // 1000000 gives proj_1000000.
    EXPECT_EQ(first, u"proj_"_s + QString::number(before));
    EXPECT_EQ(shell.project().projectName, u"a 30-second explainer on black holes");
    EXPECT_EQ(shell.project().scenes, sampleScenes()) << "no plan: the sample scenes";
    EXPECT_EQ(shell.project().stage, 2);
    EXPECT_EQ(shell.project().voice, u"Samantha");
    EXPECT_EQ(shell.project().runtime, u"motion") << "charts reach the video";

    // A single scene is enough to tell a given plan from the longer sample that opens when there
    // is no plan.
    QList<Scene> planned{sampleScenes()[0]};
    shell.startProject(planned, std::nullopt);
    // The second start reads the clock later, so its id differs although nothing was saved or
    // closed in between.
    EXPECT_NE(shell.project().projectId, first);
    EXPECT_EQ(shell.project().projectName, u"Untitled video");
    EXPECT_EQ(studio().scenes(), planned);
}

TEST_F(AppShellTest, ReopeningKeepsTheProjectAndItsRender)
{
    StudioProject saved;
    saved.id = QStringLiteral("proj_7");
    saved.name = QStringLiteral("Saved");
    saved.stage = 6;
    saved.voice = QStringLiteral("Daniel");
    saved.runtime = QStringLiteral("remotion"); // no composer project here: becomes "ffmpeg"
    saved.renderPath = QStringLiteral("/tmp/render.mp4");
    saved.renderSeconds = 23.0;
    saved.renderBytes = 4096;
    shell.reopenProject(saved); // no scenes: opens on the sample under its own id
    EXPECT_FALSE(shell.project().brief.has_value());
    EXPECT_EQ(studio().scenes(), sampleScenes());

    // Nothing here asks for a save, so what the store holds now was written by the reopening
    // itself. The fields are therefore checked after a full trip through the studio.
    const QList<StudioProject> stored = shell.projects().load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].id, u"proj_7");
    EXPECT_EQ(stored[0].name, u"Saved");
    EXPECT_EQ(stored[0].scenes, sampleScenes());
    EXPECT_EQ(stored[0].stage, 6);
    EXPECT_EQ(stored[0].voice, u"Daniel");
    EXPECT_EQ(stored[0].runtime, u"ffmpeg");
    EXPECT_EQ(stored[0].renderPath, saved.renderPath) << "the studio's save keeps the render";
    EXPECT_EQ(stored[0].renderBytes, saved.renderBytes);
}

// Only the stored word "draft" makes a draft. A missing or unknown quality counts as standard, and
// standard is written back as no value: "lossless" goes in and nullopt comes out.
TEST_F(AppShellTest, AReopenedRenderKeepsItsQualityAndAnEarlierOneIsStandard)
{
    const struct {
        const char* name;
        std::optional<QString> stored;
        bool draft;
    } cases[] = {
        {"an earlier version's project", std::nullopt, false},
        {"a draft", QStringLiteral("draft"), true},
        {"a quality of a later version", QStringLiteral("lossless"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudioProject saved;
        saved.id = QStringLiteral("proj_8");
        saved.stage = 6;
        saved.renderPath = QStringLiteral("/tmp/render.mp4");
        saved.renderQuality = c.stored;
        shell.reopenProject(saved);
        EXPECT_EQ(studio().renderDraft(), c.draft);
        const QList<StudioProject> stored = shell.projects().load();
        // The cases share the id proj_8 and one store, so a size of 1 in the later rounds also
        // shows that a save replaces the entry with the same id.
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].renderQuality,
                  c.draft ? std::optional(QStringLiteral("draft")) : std::nullopt);
    }
}

TEST_F(AppShellTest, LeavingTheStudioSavesAndSettingsReturnsHome)
{
    shell.startProject();
    // An edit is needed here: without it the saved project would equal the sample, and the check
    // below could not tell a save of the edited state from one of the starting state.
    studio().deleteScene();
    shell.go(AppView::settings);
    EXPECT_EQ(shell.view(), AppView::settings);
    ASSERT_EQ(shell.projects().load().size(), 1);
    // The untouched sample has one scene more, so 4 means the deletion reached the store.
    EXPECT_EQ(shell.projects().load()[0].scenes.size(), 4);
    shell.go(AppView::home);
    EXPECT_EQ(shell.view(), AppView::home);
}

TEST_F(AppShellTest, ClickingThroughTheViewsIsSafe)
{
    // Each switch is asked for from inside a click on the old screen, which must survive it.
    const auto click = [this](const QString& text) {
        QCoreApplication::processEvents(); // lays out the screen just shown
        // By caption, or by tooltip for the studio's icon buttons.
        for (auto* button : shell.screen()->findChildren<QAbstractButton*>()) {
            // The visibility check skips buttons on hidden pages of the same screen, which may
            // carry the same caption.
            if (button->isVisible() && (button->text() == text || button->toolTip() == text)) {
                QTest::mouseClick(button, Qt::LeftButton);
                // Destroys whatever was released with deleteLater right away. The old screen is
                // then gone before the next step, and code that still used it would fail at this
                // click and not somewhere later.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                // The click may have replaced the screen, and then the remaining buttons in the
                // list no longer exist, so the loop must not go on.
                return;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    };
    // Children of a window that was never shown do not count as visible, and the click helper
    // would find no button.
    shell.show();
    ASSERT_NE(qobject_cast<HomeScreen*>(shell.screen()), nullptr);
    click(QStringLiteral("Create")); // no brief: the sample project, at once
    EXPECT_EQ(shell.view(), AppView::studio);
    EXPECT_EQ(shell.project().projectName, u"Untitled video");
    click(QStringLiteral("Delete scene"));
    click(QStringLiteral("Home"));
    EXPECT_EQ(shell.view(), AppView::home);
    ASSERT_EQ(shell.projects().load().size(), 1);
    EXPECT_EQ(shell.projects().load()[0].scenes.size(), 4);
    click(QStringLiteral("Settings"));
    EXPECT_EQ(shell.view(), AppView::settings);
    click(QStringLiteral("Back"));
    EXPECT_EQ(shell.view(), AppView::home);
    auto* home = qobject_cast<HomeScreen*>(shell.screen());
    ASSERT_NE(home, nullptr);
    ASSERT_EQ(home->projectList()->rows().size(), 1) << "a fresh home lists the saved project";
    // A row is clicked directly because the helper searches by caption or tooltip. The deferred
    // deletes then have to be sent by hand as well.
    QTest::mouseClick(home->projectList()->rows()[0], Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shell.view(), AppView::studio);
    EXPECT_EQ(studio().scenes().size(), 4) << "reopened from the list";
    click(QStringLiteral("Settings & providers")); // the studio's top bar
    EXPECT_EQ(shell.view(), AppView::settings);
    click(QStringLiteral("Back"));
    // The search stops at direct children, so it counts whole screens and not their contents. A
    // screen left behind by one of the switches would make it 2 or more.
    EXPECT_EQ(shell.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1)
        << "left screens are gone";
}

TEST_F(AppShellTest, ANewSessionKeepsTheViewAndTheOpenProject)
{
    AccountSession first;
    first.account.email = QStringLiteral("ada@example.com");
    shell.setSession(first);
    shell.startProject(std::nullopt, QStringLiteral("bees"));
    QWidget* studioScreen = shell.screen();
    const QString id = shell.project().projectId;

    // The second session is a copy with one changed field, so the last check can tell which of the
    // two the shell holds.
    AccountSession second = first;
    second.account.marketingConsent = true;
    shell.setSession(second);
    EXPECT_EQ(shell.view(), AppView::studio);
    // Comparing the pointers shows that the same widget stayed; a rebuilt studio could show the
    // same project and still lose what the user was doing.
    EXPECT_EQ(shell.screen(), studioScreen) << "the open screen stays";
    EXPECT_EQ(shell.project().projectId, id);

    shell.go(AppView::settings);
    auto* settings = qobject_cast<SettingsScreen*>(shell.screen());
    ASSERT_NE(settings, nullptr);
    EXPECT_NE(settings->accountCard(), nullptr);
    EXPECT_TRUE(shell.session()->account.marketingConsent);
}

// Every account on one machine: its own projects and renders, and deletion takes them along.
class AppShellAccountsTest : public ::testing::Test {
protected:
    // Holds the render files of one test and removes them with the fixture.
    QTemporaryDir data;
    MemoryPreferences preferences;
    SystemCommandRunner runner;
    qint64 now = 1'800'000'000'000'000; // microseconds: 2027, after the earlier project

    // Set before a test writes a render or builds a shell, so that paths derived from the variable
    // lead into the temporary folder. It is unset afterwards because that folder is about to
    // disappear.
    void SetUp() override { qputenv("XDG_DATA_HOME", data.path().toLocal8Bit()); }
    void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

    // Each call is a new run of the program for one account, on the shared preferences and clock.
    // The caller owns the shell, and dropping it ends that run; what the next shell lists comes
    // from the stored state.
    std::unique_ptr<AppShell> signIn(const QString& accountId)
    {
        auto shell = std::make_unique<AppShell>(ShellServices{.preferences = preferences,
                                                              .runner = runner,
                                                              .clock = [this] { return now++; },
                                                              .accountId = accountId});
        shell->resize(1100, 720);
        shell->show();
        return shell;
    }

    // Returns the names in the order of the home screen's state, so comparing the lists checks the
    // sorting too. Home must be on view.
    static QStringList listed(const AppShell& shell)
    {
        auto* home = qobject_cast<HomeScreen*>(shell.screen());
        EXPECT_NE(home, nullptr);
        QStringList names;
        for (const StudioProject& project : home->state().projects())
            names.append(project.name);
        return names;
    }

    // Creates the missing parent folders and returns the path, so a test can store it in a project
    // in the same statement.
    static QString writeFile(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mp4");
        return path;
    }
};

TEST_F(AppShellAccountsTest, EarlierProjectsGoToTheFirstAccountAndDeletionTakesItsData)
{
    // Saved before projects belonged to accounts, with its kept render.
    StudioProject earlier;
    earlier.id = u"proj_1"_s;
    earlier.name = u"Before accounts"_s;
    earlier.scenes = sampleScenes();
    // Lies before the fixture's clock, which stands in 2027. That is why "bees" is listed ahead of
    // this project further down.
    earlier.updatedAt = u"2026-01-01T00:00:00Z"_s;
    // This render lies outside the directory of any account. Deleting the account must find it
    // through the project's renderPath.
    earlier.renderPath = writeFile(studioDataDir() + u"/renders/proj_1.mp4"_s);
    // Without an account id the store uses the shared key. save returns an error if there is one,
    // so an empty result means success.
    ASSERT_FALSE(ProjectStore(preferences).save(earlier).has_value());

    {
        auto ada = signIn(u"u_ada"_s);
        EXPECT_EQ(listed(*ada), QStringList{u"Before accounts"_s});
        ada->startProject(std::nullopt, u"bees"_s);
        ada->go(AppView::home);
        EXPECT_EQ(listed(*ada), (QStringList{u"bees"_s, u"Before accounts"_s}));
    }
    EXPECT_FALSE(preferences.value(ProjectStore::key).isValid()) << "moved, not copied";
    {
        auto bob = signIn(u"u_bob"_s);
        EXPECT_TRUE(listed(*bob).isEmpty()) << "another account's projects are not listed";
        // Bob gets a project of his own so that the last check can show that Ada's deletion left
        // it alone.
        bob->startProject(std::nullopt, u"wasps"_s);
        bob->go(AppView::home);
    }

    // Ada deletes her account from the settings screen; the service refuses once.
    const QString adaRender = writeFile(account_data::rendersDirectory(u"u_ada"_s) + u"/x.mp4"_s);
    auto ada = signIn(u"u_ada"_s);
    int deletes = 0;
    bool refuse = true;
    AccountSession session;
    session.account.id = u"u_ada"_s;
    session.account.email = u"ada@example.com"_s;
    session.account.emailVerified = true;
    // Plays the account service. It counts the call first, then suspends for 10 ms like a real
    // request, and only then refuses or returns.
    session.deleteAccount = [&]() -> QCoro::Task<> {
        ++deletes;
        co_await test::pause(std::chrono::milliseconds(10));
        if (refuse)
            throw AuthException(u"could not delete account"_s);
    };
    ada->setSession(session);
    ada->go(AppView::settings);
    // Looks up the card and the dialog anew for each attempt. The ASSERT inside leaves only this
    // lambda, not the test.
    const auto confirmDeletion = [&] {
        auto* card = qobject_cast<SettingsScreen*>(ada->screen())->accountCard();
        test::click(test::findButton(*card, u"Delete account"_s));
        auto* confirm = test::openDialog<DeleteAccountDialog>();
        ASSERT_NE(confirm, nullptr);
        test::click(test::findButton(*confirm, u"Delete"_s));
    };
    confirmDeletion();
    ASSERT_TRUE(test::waitUntil([&] { return deletes == 1; }));
    // The counter rises before the 10 ms pause, so the refusal is still to come at this point.
    // Waiting 50 ms gives a wrong removal time to happen before the files are checked.
    QTest::qWait(50);
    EXPECT_TRUE(QFile::exists(*earlier.renderPath)) << "refused: nothing removed";
    EXPECT_EQ(ProjectStore(preferences, u"u_ada"_s).load().size(), 2);

    refuse = false;
    confirmDeletion();
    // The removal follows the service's answer on the event loop, so the test polls for the file
    // to vanish.
    ASSERT_TRUE(test::waitUntil([&] { return !QFile::exists(*earlier.renderPath); }));
    EXPECT_FALSE(QFile::exists(adaRender));
    EXPECT_TRUE(ProjectStore(preferences, u"u_ada"_s).load().isEmpty());
    // Ends this run first, so that the next shell for Ada starts from what is stored.
    ada.reset();

    EXPECT_TRUE(listed(*signIn(u"u_ada"_s)).isEmpty());
    EXPECT_EQ(listed(*signIn(u"u_bob"_s)), QStringList{u"wasps"_s});
}

// A brief while the model server is down: an honest project, never the sample in silence.
TEST(AppShellOfflineTest, ABriefWithTheModelOfflineOpensATitleSceneAndOffersTwoWaysOn)
{
    MemoryPreferences preferences;
    SystemCommandRunner runner;
    qint64 now = 1'000'000;
    // Nothing listens on this port, so the request fails at once and no model is needed.
    const QString address =
        u"http://127.0.0.1:"_s + QString::number(test::TestHttpServer::closedPort());
    // The shell gets only a pointer to the agent, so the agent is declared first and outlives it.
    AgentService agent(std::make_unique<OllamaClient>(address, u"qwen2.5:latest"_s));
    AppShell shell{ShellServices{
        .preferences = preferences, .runner = runner, .agent = &agent, .clock = [&now] {
            return now++;
        }}};
    shell.resize(1440, 900);
    shell.show();
    // Polls for up to 10 seconds. qWait keeps the event loop running meanwhile, which the request
    // needs in order to fail and the shell needs in order to react.
    const auto waitFor = [](auto done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10'000)
            QTest::qWait(10);
        return done();
    };

    auto* home = qobject_cast<HomeScreen*>(shell.screen());
    ASSERT_NE(home, nullptr);
    const QString brief = u"Why the sky is blue, for curious kids"_s;
    QTest::keyClicks(home->newProjectCard()->briefField(), brief);
    QTest::mouseClick(home->newProjectCard()->createButton(), Qt::LeftButton);
    // With a brief the model is asked first, so the studio appears only after that attempt has
    // failed. An empty brief opens it within the click.
    ASSERT_TRUE(waitFor([&] { return shell.view() == AppView::studio; }));

    EXPECT_EQ(shell.project().projectName, deriveProjectName(brief));
    ASSERT_EQ(shell.project().scenes.size(), 1);
    EXPECT_EQ(shell.project().scenes[0].type, u"hero_title");
    EXPECT_EQ(shell.project().scenes[0].headline, brief);

    auto* studio = qobject_cast<StudioScreen*>(shell.screen());
    ASSERT_NE(studio, nullptr);
    ASSERT_NE(studio->state().conversation(), nullptr);
    const QList<ChatMessage> chat = studio->state().conversation()->messages();
    ASSERT_EQ(chat.size(), 2);
    EXPECT_EQ(chat[0].content, brief);
    EXPECT_TRUE(chat[1].content.startsWith(u"The agent is offline"_s))
        << chat[1].content.toStdString();
    // The reply names the address and the model that were tried, which is what the user needs to
    // get the agent running.
    EXPECT_TRUE(chat[1].content.contains(address + u" with the model qwen2.5:latest"_s))
        << chat[1].content.toStdString();
    EXPECT_FALSE(chat[1].content.contains(u"Locked the brief"_s));

    // The chat shows the two ways on as buttons.
    AgentChat* agentChat = studio->sidePanel()->chat();
    ASSERT_NE(agentChat, nullptr);
    QList<QPushButton*> buttons = agentChat->findChildren<QPushButton*>(u"chatAction"_s);
    ASSERT_EQ(buttons.size(), 2);
    // Saves a picture only when the variable names a folder; an ordinary run skips this. The
    // pending events are handled first so that the layout is finished.
    if (const QString folder = qEnvironmentVariable("CORVANA_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QCoreApplication::processEvents();
        EXPECT_TRUE(shell.grab().toImage().save(folder + u"/studio-offline-brief.png"_s));
    }
    EXPECT_EQ(buttons[0]->text(), u"Start from a script");
    EXPECT_EQ(buttons[1]->text(), u"Open the sample project");

    // The sample project, and only there its seeded chat.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_EQ(shell.view(), AppView::studio);
    EXPECT_EQ(shell.project().scenes, sampleScenes());
    // The view is still the studio, but the screen is a new one for the new project, so the old
    // pointer must not be used again.
    studio = qobject_cast<StudioScreen*>(shell.screen());
    ASSERT_NE(studio, nullptr);
    ASSERT_EQ(studio->state().conversation()->messages().size(), 3);
    EXPECT_EQ(studio->state().conversation()->messages()[0].content,
              u"Make a short, punchy explainer about the world in numbers.");

    // Back to an unplanned brief, then to a script: home opens with the script dialog.
    shell.startUnplanned(brief, opening_chat::PlanFailure::unreachable, u"refused"_s);
    studio = qobject_cast<StudioScreen*>(shell.screen());
    ASSERT_NE(studio, nullptr);
    buttons = studio->sidePanel()->chat()->findChildren<QPushButton*>(u"chatAction"_s);
    ASSERT_EQ(buttons.size(), 2);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    ASSERT_EQ(shell.view(), AppView::home);
    home = qobject_cast<HomeScreen*>(shell.screen());
    ASSERT_NE(home, nullptr);
    // The home screen may have no dialog yet when it appears, hence the null check before the
    // visibility check.
    ASSERT_TRUE(waitFor([&] { return home->scriptDialog() && home->scriptDialog()->isVisible(); }));
}
