/*
 * Drives the home screen through its real widgets, with key presses and mouse clicks, and checks
 * both what it displays and what it hands to the rest of the program. A fixture owns the services,
 * builds a screen on request and records the outgoing actions in lists, so a typical test sets up
 * server routes or stored projects, makes a screen, acts on it and reads those lists. Routes and
 * saved projects must be in place before the screen is made, because it probes the model server
 * and reads the manifest on its own at start. Time comes from a settable clock in microseconds,
 * which keeps ages and elapsed seconds exact. Network replies arrive through the event loop, so
 * tests wait on conditions instead of blocking. A few tests skip the fixture's services and check
 * a panel or the text helpers directly.
 */
#include "screens/home_screen.h"

#include "models/palette.h"
#include "screens/home_parts.h"
#include "services/agent/agent_service.h"
#include "services/media/command_runner.h"
#include "services/media/tts_client.h"
#include "services/provider_manager.h"
#include "services/store/memory_preferences.h"
#include "services/store/project_store.h"
#include "theme/theme.h"

#include "fake_tools.h"
#include "recording_url_opener.h"
#include "test_http_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace corvana;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::ScriptedResponse;
using test::TestHttpServer;

namespace {

// In microseconds, the unit of the test clock. Divide by 1000 before giving it to Qt's date
// functions, which count milliseconds.
constexpr qint64 minute = 60'000'000;

// Microseconds since the epoch of a local date and time as the studio stores it.
qint64 localMicros(const QString& iso)
{
    // A text without a zone is read as local time, so results depend on the machine's time zone,
    // but differences between two such values on one day do not. Qt gives milliseconds; the factor
    // 1000 turns them into microseconds.
    return QDateTime::fromString(iso, Qt::ISODateWithMs).toMSecsSinceEpoch() * 1000;
}

// Builds a finished chat reply whose content is the given text as a JSON string, not as nested
// JSON, so the screen has to parse the scenes out of it. Passing an ordinary sentence therefore
// gives a successful reply that holds no plan. A delay keeps the screen in its planning state long
// enough to look at.
ScriptedResponse modelPlans(const char* scenesJson, std::chrono::milliseconds delay = 0ms)
{
    const nlohmann::json body{{"message", {{"role", "assistant"}, {"content", scenesJson}}},
                              {"done", true}};
    ScriptedResponse response = ScriptedResponse::json(QByteArray::fromStdString(body.dump()));
    response.delay = delay;
    return response;
}

const char* twoScenes = R"([{"title":"Hook","type":"hero_title","seconds":4,"headline":"Bees"},
    {"title":"Close","type":"text_card","seconds":5,"headline":"Thanks"}])";

// Keeps the event loop running until `done` holds or the limit passes.
template <typename Predicate> bool waitUntil(Predicate done, std::chrono::milliseconds limit = 10s)
{
    QElapsedTimer timer;
    timer.start();
    // The wait has to run the event loop, since replies and timers are delivered on this same
    // thread. A sleep would block the very events that make the condition true.
    while (!done() && timer.elapsed() < limit.count())
        QTest::qWait(10);
    // Asked once more so that a condition met during the last 10 ms step still counts. The
    // predicate may run many times and must have no side effects.
    return done();
}

} // namespace

// The home screen over real services: a real HTTP server as the model server and the update
// manifest, a real project store over an in-memory preferences store.
class HomeScreenTest : public ::testing::Test {
protected:
    // Declared first because members are built in order: the agent and the update checker below
    // need its address in their initialisers. It is also destroyed after them.
    TestHttpServer server;
    MemoryPreferences preferences;
    ProjectStore store{preferences};
    AgentService agent{std::make_unique<OllamaClient>(server.baseUrl())};
    SystemCommandRunner runner;
    TtsClient tts{runner};
    // Built from the agent, the speech client and the runner, so it has to stay below all three.
    ProviderManager providers{agent, tts, runner};
    QNetworkAccessManager network;
    UpdateChecker updates{server.baseUrl() + u"/version.json"_s, network, u"1.1.0"_s};
    test::RecordingUrlOpener opener;
    // The screen's present moment, local noon in microseconds. Tests move it forward by hand; real
    // time does not change it.
    qint64 now = localMicros(u"2026-03-04T12:00:00.000"_s);

    // One call of startProject, kept as it came. Both fields empty means a blank start; a brief
    // without scenes means that planning failed.
    struct Started {
        std::optional<QList<Scene>> scenes;
        std::optional<QString> brief;
    };
    QList<Started> started;
    QList<StudioProject> reopened;
    int settingsOpened = 0;
    // Set before makeScreen: the shell's ways to start from a script or an unplanned brief.
    bool wireScriptActions = false;
    // The flag beside each plan tells whether the script was polished.
    QList<std::pair<ScriptPlan, bool>> scripted;
    QList<std::pair<QString, opening_chat::PlanFailure>> unplanned;

    // Builds and shows a screen wired to the fixture's members by plain pointers and captured
    // this, so the screen must be destroyed before the fixture. Tests ensure this by holding it in
    // a local variable.
    std::unique_ptr<HomeScreen> makeScreen()
    {
        HomeServices services{.agent = &agent,
                              .providers = &providers,
                              .projects = &store,
                              .updateChecker = &updates,
                              .urlOpener = &opener,
                              .clock = [this] { return now; }};
        HomeActions actions{
            .startProject =
                [this](std::optional<QList<Scene>> scenes, std::optional<QString> brief) {
                    started.append({std::move(scenes), std::move(brief)});
                },
            .reopenProject = [this](const StudioProject& p) { reopened.append(p); },
            .openSettings = [this] { ++settingsOpened; }};
        // Without the flag these two actions stay empty, and a brief that could not be planned
        // arrives through startProject instead. That is why the flag must be set before the screen
        // is made.
        if (wireScriptActions) {
            actions.startScript = [this](ScriptPlan plan, bool polished) {
                scripted.append({std::move(plan), polished});
            };
            actions.startUnplanned = [this](QString brief, opening_chat::PlanFailure failure,
                                            QString) {
                unplanned.append({brief, failure});
            };
        }
        auto screen = std::make_unique<HomeScreen>(
            AppTheme::dark(), std::make_unique<HomeState>(std::move(services), std::move(actions)));
        screen->resize(1100, 900);
        // Visibility checks on child widgets are false until their window is shown, and the
        // simulated clicks need a laid-out window.
        screen->show();
        return screen;
    }

    // The manifest the next screen will read.
    void publish(const QByteArray& manifest, int status = 200)
    {
        // Forgets earlier manifest requests. Otherwise settle would take a previous screen's
        // request for the new one and stop waiting too early.
        server.clearRequests();
        server.route("GET", u"/version.json"_s, ScriptedResponse::json(manifest, status));
    }

    // Waits for the banner when one is expected; otherwise until the manifest was asked for
    // and a little longer, so a banner that should not come has had its chance to show.
    void settle(const HomeScreen& screen, bool expectBanner)
    {
        // A failed ASSERT in a helper leaves only the helper, not the test. Callers therefore
        // check the banner again before they use it.
        if (expectBanner) {
            ASSERT_TRUE(waitUntil([&screen] { return screen.updateBanner() != nullptr; }));
            return;
        }
        ASSERT_TRUE(waitUntil([this] { return !server.requestsTo(u"/version.json"_s).isEmpty(); }));
        QTest::qWait(300);
    }

    // Submits a brief as a user would, by Return in the field or by the Create button. Both ways
    // are expected to lead to the same submission.
    static void typeAndCreate(HomeScreen& screen, const QString& brief, bool withEnter = false)
    {
        QLineEdit* field = screen.newProjectCard()->briefField();
        field->setFocus();
        QTest::keyClicks(field, brief);
        if (withEnter)
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseClick(screen.newProjectCard()->createButton(), Qt::LeftButton);
    }
};

TEST_F(HomeScreenTest, ABlankBriefStartsAtOnceWithoutPlanning)
{
    auto screen = makeScreen();
    // Watches from before the click, so even a planning state that came and went at once would be
    // counted.
    QSignalSpy planning(&screen->state(), &HomeState::planningChanged);
    typeAndCreate(*screen, u"   "_s);
    // Checked with no wait after the click: a blank brief has to start within the click itself.
    // Three spaces count as blank, and the action receives no brief rather than an empty text.
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].scenes, std::nullopt);
    EXPECT_EQ(started[0].brief, std::nullopt);
    EXPECT_EQ(planning.count(), 0);
    EXPECT_TRUE(server.requestsTo(u"/api/chat"_s).isEmpty());
}

TEST_F(HomeScreenTest, PlanningStartsTheStudioOnThePlannedScenes)
{
    // The 1.5 s delay leaves room for the checks of the planning state and for one tick of the
    // progress line before the answer ends planning.
    server.route("POST", u"/api/chat"_s, modelPlans(twoScenes, 1500ms));
    auto screen = makeScreen();
    NewProjectCard* card = screen->newProjectCard();
    typeAndCreate(*screen, u"  bees and   flowers "_s, /*withEnter=*/true);

    // No wait comes before these checks, so the card must switch to its planning look during the
    // submission, not when the first tick or reply arrives.
    EXPECT_EQ(card->createButton()->text(), u"Planning…");
    EXPECT_FALSE(card->createButton()->isEnabled());
    EXPECT_FALSE(card->briefField()->isEnabled());
    EXPECT_TRUE(card->progressLine()->isVisible());
    EXPECT_TRUE(card->progressLine()->text().endsWith(u"0 s"_s))
        << card->progressLine()->text().toStdString();
    // The line counts up while the model thinks.
    now += 3 * 1'000'000;
    // The same signal also reports progress ticks, so waiting for the next one gives the card time
    // to redraw. The clock has moved by exactly 3 s, hence the text ends in 3 s however long the
    // test really took.
    QSignalSpy tick(&screen->state(), &HomeState::planningChanged);
    ASSERT_TRUE(tick.wait(5000));
    EXPECT_TRUE(card->progressLine()->text().endsWith(u"3 s"_s))
        << card->progressLine()->text().toStdString();
    // Submitting again while planning does nothing.
    QTest::keyClick(card->briefField(), Qt::Key_Return);

    ASSERT_TRUE(waitUntil([this] { return !started.isEmpty(); }));
    ASSERT_EQ(started.size(), 1);
    ASSERT_TRUE(started[0].scenes.has_value());
    EXPECT_EQ(started[0].scenes->size(), 2);
    EXPECT_EQ(started[0].scenes->at(0).headline, u"Bees");
    // Outer spaces are trimmed, but the three inside are kept: the brief is passed on as typed,
    // not normalised.
    EXPECT_EQ(started[0].brief, u"bees and   flowers");
    // A single request shows that the second Return did not send another plan.
    EXPECT_EQ(server.requestsTo(u"/api/chat"_s).size(), 1);
    EXPECT_EQ(card->createButton()->text(), u"Create");
    EXPECT_TRUE(card->briefField()->isEnabled());
}

TEST_F(HomeScreenTest, AFailedPlanStartsWithTheBriefAlone)
{
    // Two kinds of failure must end alike: an HTTP error, and a successful reply whose text is not
    // a plan.
    for (const ScriptedResponse& failure :
         {ScriptedResponse::json(R"({"error":"model not found"})", 404),
          modelPlans("I cannot help with that.")}) {
        // The fixture is shared by both passes. Left filled, the list would satisfy the wait below
        // before the second screen had started anything.
        started.clear();
        server.route("POST", u"/api/chat"_s, failure);
        auto screen = makeScreen();
        typeAndCreate(*screen, u"black holes"_s);
        ASSERT_TRUE(waitUntil([this] { return !started.isEmpty(); }));
        EXPECT_EQ(started[0].scenes, std::nullopt);
        EXPECT_EQ(started[0].brief, u"black holes");
        EXPECT_FALSE(screen->state().planning());
    }
}

TEST_F(HomeScreenTest, LeavingWhilePlanningStartsNothing)
{
    server.route("POST", u"/api/chat"_s, modelPlans(twoScenes, 300ms));
    auto screen = makeScreen();
    typeAndCreate(*screen, u"bees"_s);
    ASSERT_TRUE(screen->state().planning());
    // Destroys the screen and its state with the request still open. The late reply must find
    // nobody to call, neither the action nor freed widgets.
    screen.reset();
    // Waits well past the 300 ms reply delay, so an answer that could still start a project would
    // have done so by now.
    QTest::qWait(800);
    // Without this count the test could pass merely because no plan was ever requested.
    EXPECT_EQ(server.requestsTo(u"/api/chat"_s).size(), 1) << "the plan was answered";
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(HomeScreenTest, ListsProjectsWithAgesAndOpensThemByClick)
{
    QTemporaryDir dir;
    // A render whose name needs the local-file conversion.
    const QString renderPath = dir.filePath(u"my render #1 100%.mp4"_s);
    QFile render(renderPath);
    ASSERT_TRUE(render.open(QIODevice::WriteOnly));
    render.write("mp4");
    render.close();

    StudioProject rendered;
    rendered.id = u"proj_1"_s;
    rendered.name = u"<b>Bees</b> & flowers"_s;
    rendered.scenes = {sampleScenes()[0]};
    // Beyond the last stage on purpose: 9 is shown as publish, as -3 below is shown as idea.
    rendered.stage = 9;
    rendered.updatedAt = u"2026-03-04T11:01:00.000"_s; // 59 minutes before now
    rendered.renderPath = renderPath;
    StudioProject plain;
    plain.id = u"proj_2"_s;
    plain.name = u"Black holes"_s;
    plain.scenes = sampleScenes();
    plain.stage = -3;
    plain.updatedAt = u"2026-03-03T12:00:00.000"_s; // a day before
    StudioProject gone = plain;
    gone.id = u"proj_3"_s;
    gone.updatedAt = u"03/03/2026"_s; // not ISO 8601: sorts last, no age
    gone.renderPath = dir.filePath(u"deleted.mp4"_s);
    // Saved in the reverse of the expected rows, oldest first, so insertion order alone would not
    // give the list checked below.
    store.save(gone);
    store.save(plain);
    store.save(rendered);

    auto screen = makeScreen();
    const QList<ProjectRow*> rows = screen->projectList()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(screen->projectList()->emptyPanel(), nullptr);
    // The markup in the name must come out as literal characters, because a project name is user
    // text.
    EXPECT_EQ(rows[0]->nameLabel()->text(), u"<b>Bees</b> & flowers") << "shown as written";
    EXPECT_EQ(rows[0]->subtitleLabel()->text(), u"1 scenes · publish · 59m ago");
    EXPECT_EQ(rows[0]->subtitleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(rows[0]->tileIcon()->text(), iconText(Icon::film));
    EXPECT_EQ(rows[1]->subtitleLabel()->text(), u"5 scenes · idea · 1d ago");
    EXPECT_EQ(rows[1]->playButton(), nullptr) << "no render, no Play";
    EXPECT_EQ(rows[1]->tileIcon()->text(), iconText(Icon::notes));
    // With no readable date the age is empty, yet the separator before it stays, so the text ends
    // in a dot and a space.
    EXPECT_EQ(rows[2]->subtitleLabel()->text(), u"5 scenes · idea · "_s);

    ASSERT_NE(rows[0]->playButton(), nullptr);
    EXPECT_EQ(rows[0]->playButton()->toolTip(), u"Play render");
    QTest::mouseClick(rows[0]->playButton(), Qt::LeftButton);
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_TRUE(opener.opened[0].isLocalFile());
    // In a URL a # starts a fragment and a % starts an escape, so a path parsed as a plain address
    // would not survive this round trip.
    EXPECT_EQ(opener.opened[0].toLocalFile(), renderPath);
    EXPECT_TRUE(reopened.isEmpty()) << "Play does not open the project";

    // The button depends on a render path being set, not on the file being there; the file is
    // looked for when the button is clicked.
    ASSERT_NE(rows[2]->playButton(), nullptr);
    QTest::mouseClick(rows[2]->playButton(), Qt::LeftButton);
    EXPECT_EQ(opener.opened.size(), 1) << "a render that is gone opens nothing";

    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(rows[1]->width() / 2, 10));
    ASSERT_EQ(reopened.size(), 1);
    EXPECT_EQ(reopened[0].id, u"proj_2");
}

TEST_F(HomeScreenTest, NoProjectsShowsTheInvitation)
{
    // Unreadable stored data has to behave like an empty store and show the invitation, not fail.
    preferences.setValue(ProjectStore::key, u"not json"_s);
    auto screen = makeScreen();
    EXPECT_TRUE(screen->projectList()->rows().isEmpty());
    ASSERT_NE(screen->projectList()->emptyPanel(), nullptr);
    const QList<QLabel*> labels = screen->projectList()->emptyPanel()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text() ==
               u"No projects yet — describe a video above to start your first one.";
    }));
}

TEST_F(HomeScreenTest, ShowsTheUpdateBannerFromTheManifest)
{
    struct Case {
        const char* name;
        QByteArray manifest;
        int status;
        bool banner;
        const char* text;
        bool download;
    };
    // The running version is 1.1.0, and only a newer one gives a banner: 1.2.0 and the shorter 2
    // do, 1.1.0 does not. A version must be a JSON string, so the number 2 is ignored. A missing
    // link, or one with the file or an app scheme, still announces the version but leaves the
    // download button disabled.
    const Case cases[] = {
        {"newer, with notes",
         R"({"version":"1.2.0","url":"https://corvana.studio/get","notes":"<i>Faster</i>"})", 200,
         true, "Version 1.2.0 is available · <i>Faster</i>", true},
        {"empty notes", R"({"version":"1.2.0","url":"https://corvana.studio/get","notes":""})", 200,
         true, "Version 1.2.0 is available", true},
        {"no url", R"({"version":"2"})", 200, true, "Version 2 is available", false},
        {"a file address", R"({"version":"2","url":"file:///bin/sh"})", 200, true,
         "Version 2 is available", false},
        {"an app scheme", R"({"version":"2","url":"corvana-update://now"})", 200, true,
         "Version 2 is available", false},
        {"same version", R"({"version":"1.1.0","url":"https://corvana.studio/get"})", 200, false,
         "", false},
        {"404", R"({"version":"2.0.0"})", 404, false, "", false},
        {"not JSON", "<html></html>", 200, false, "", false},
        {"number version", R"({"version":2,"url":"https://corvana.studio/get"})", 200, false, "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Opened addresses pile up in the fixture, so each case starts from an empty list to make
        // the count of one below meaningful.
        opener.opened.clear();
        publish(c.manifest, c.status);
        // A new screen for each case, since the manifest is read when a screen starts.
        auto screen = makeScreen();
        settle(*screen, c.banner);
        UpdateBanner* banner = screen->updateBanner();
        ASSERT_EQ(banner != nullptr, c.banner);
        if (!banner)
            continue;
        // Notes follow the version after a separator, with their tags unaltered; empty notes leave
        // the separator out too.
        EXPECT_EQ(banner->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(banner->downloadButton()->isEnabled(), c.download);
        // Clicked even when disabled, to show that a refused address cannot be opened this way.
        QTest::mouseClick(banner->downloadButton(), Qt::LeftButton);
        if (c.download) {
            ASSERT_EQ(opener.opened.size(), 1);
            EXPECT_EQ(opener.opened[0], QUrl(u"https://corvana.studio/get"_s));
        } else {
            EXPECT_TRUE(opener.opened.isEmpty());
        }
    }
}

TEST_F(HomeScreenTest, EngineStartShowsByMediaPhase)
{
    EngineStatus panel(AppTheme::dark());
    // Shown first, because a child of a hidden panel is never visible and the checks that Start is
    // hidden would pass for the wrong reason.
    panel.show();
    panel.setStatus(true, MediaPhase::up);
    EXPECT_FALSE(panel.startButton()->isVisible());
    EXPECT_EQ(panel.agentPill()->color(), palette::green);
    EXPECT_EQ(panel.mediaPill()->label(), u"Voice + Render");
    EXPECT_EQ(panel.mediaPill()->color(), palette::green);

    // Start is hidden while the media tools are starting, even though the agent is down as well.
    panel.setStatus(false, MediaPhase::starting);
    EXPECT_FALSE(panel.startButton()->isVisible());
    EXPECT_EQ(panel.agentPill()->label(), u"Agent") << "the agent is never starting";
    EXPECT_EQ(panel.agentPill()->color(), palette::textMuted);
    EXPECT_EQ(panel.mediaPill()->label(), u"Voice + Render · starting…");
    EXPECT_EQ(panel.mediaPill()->color(), palette::amber);

    // An unknown phase is treated like a stopped one: Start is offered and the pill is muted.
    for (MediaPhase phase : {MediaPhase::down, MediaPhase::unknown}) {
        panel.setStatus(false, phase);
        EXPECT_TRUE(panel.startButton()->isVisible());
        EXPECT_EQ(panel.mediaPill()->color(), palette::textMuted);
    }
}

TEST_F(HomeScreenTest, StartProbesTwiceAndSettingsNavigates)
{
    test::FakeTools tools;
    tools.isolate(); // no `say`: the media tools are down and Start is offered
    server.route("GET", u"/api/tags"_s,
                 ScriptedResponse::json(R"({"models":[{"name":"qwen2.5:latest"}]})"));
    auto screen = makeScreen();
    // The screen's own probe on start.
    ASSERT_TRUE(waitUntil([this] { return server.requestsTo(u"/api/tags"_s).size() == 1; }));
    // The server can have seen the request before the reply is handled here, so readiness is
    // waited for separately.
    ASSERT_TRUE(waitUntil([this] { return providers.agentReady(); }));
    EXPECT_TRUE(screen->engineStatus()->agentPill()->color() == palette::green);

    ASSERT_TRUE(screen->engineStatus()->startButton()->isVisible());
    QTest::mouseClick(screen->engineStatus()->startButton(), Qt::LeftButton);
    // Three in all: the screen's own probe and the two that follow one press of Start.
    ASSERT_TRUE(waitUntil([this] { return server.requestsTo(u"/api/tags"_s).size() == 3; }));

    // Kept in a named list because the search and the comparison with its end need iterators of
    // the same container. The button is found by its caption, so renaming it breaks this test.
    const QList<QPushButton*> buttons = screen->findChildren<QPushButton*>();
    const auto settings = std::find_if(buttons.begin(), buttons.end(),
                                       [](QPushButton* b) { return b->text() == u"Settings"; });
    ASSERT_NE(settings, buttons.end());
    QTest::mouseClick(*settings, Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
}

TEST(HomeTexts, AgesAtTheirBoundaries)
{
    const qint64 now = localMicros(u"2026-03-04T12:00:00.000"_s);
    // Ages are whole units rounded down: 11:01 is 59 minutes before noon, 11:00 is exactly 60 and
    // becomes 1h, and 12:01 the day before is 23 h 59 min and stays 23h. A future time reads as
    // just now. Digits past the millisecond are dropped: with 11:01:00.000250 counted in full, the
    // age would be just under 59 minutes and show 58m. Empty or non-ISO text has no age.
    const struct {
        const char* updatedAt;
        const char* age;
    } cases[] = {
        {"2026-03-04T11:59:30.000", "just now"},
        {"2026-03-04T11:59:00.000", "1m ago"},
        {"2026-03-04T11:01:00.000", "59m ago"},
        {"2026-03-04T11:00:00.000", "1h ago"},
        {"2026-03-03T12:01:00.000", "23h ago"},
        {"2026-03-03T12:00:00.000", "1d ago"},
        {"2026-02-02T12:00:00.000", "30d ago"},
        {"2026-03-05T12:00:00.000", "just now"},
        {"2026-03-04T11:01:00.000250", "59m ago"},
        {"2026-03-04T11:00:59", "59m ago"},
        {"", ""},
        {"04/03/2026", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(projectAge(QString::fromUtf8(c.updatedAt), now), QString::fromUtf8(c.age))
            << c.updatedAt;
    // A zone given with the instant counts.
    EXPECT_EQ(projectAge(QDateTime::fromMSecsSinceEpoch(now / 1000 - 2 * minute / 1000)
                             .toUTC()
                             .toString(Qt::ISODate),
                         now),
              u"2m ago");
}

TEST(HomeTexts, SubtitlesClampTheStage)
{
    StudioProject project;
    project.scenes = {sampleScenes()[0]};
    // Stages run from 0 to 6 and are clamped at both ends: -1 gives the first key and 9 the last.
    for (const auto& [stage, key] :
         {std::pair{-1, "idea"}, {0, "idea"}, {2, "scene_plan"}, {6, "publish"}, {9, "publish"}}) {
        project.stage = stage;
        // The project has no date, so the expected text ends with the separator and the clock
        // value 0 plays no part.
        EXPECT_EQ(projectSubtitle(project, 0), u"1 scenes · "_s + QString::fromUtf8(key) + u" · "_s)
            << stage;
    }
    // Below a minute the text is plain seconds; from there on it is minutes and two-digit seconds,
    // so 65 becomes 1:05.
    EXPECT_EQ(elapsedText(0), u"0 s");
    EXPECT_EQ(elapsedText(59), u"59 s");
    EXPECT_EQ(elapsedText(65), u"1:05");
}

// Pictures of the screen as a user sees it: with no projects and no update, and with several
// projects (one rendered) under an update banner. Set CORVANA_SCREENSHOT_DIR to keep them.
TEST_F(HomeScreenTest, Pictures)
{
    AppTheme::dark().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    const QString folder = qEnvironmentVariable("CORVANA_SCREENSHOT_DIR");
    const auto picture = [&folder](HomeScreen& screen, const QString& name) {
        // Lets pending layout and paint events run, so the picture shows the current state.
        QCoreApplication::processEvents();
        const QImage image = screen.grab().toImage();
        // A grab is measured in device pixels: at a ratio of 2, a 1440 by 900 screen gives 2880 by
        // 1800.
        EXPECT_EQ(image.size(), screen.size() * screen.devicePixelRatio());
        if (!folder.isEmpty()) {
            EXPECT_TRUE(image.save(QDir(folder).filePath(name)));
        }
    };

    publish("{}", 404);
    auto empty = makeScreen();
    empty->resize(1440, 900);
    settle(*empty, false);
    EXPECT_EQ(empty->updateBanner(), nullptr);
    picture(*empty, u"home-empty.png"_s);
    // Gone before the next manifest is published, so the request that follows comes from the
    // second screen.
    empty.reset();

    QTemporaryDir dir;
    const char* names[] = {"A 30-second explainer on black holes", "How bees choose a flower",
                           "Quarterly results: revenue by region and what drove the growth in "
                           "the second half of the year",
                           "Untitled video"};
    // Shown as just now, 42 minutes, 5 hours and 3 days.
    const int minutesAgo[] = {0, 42, 60 * 5, 60 * 24 * 3};
    // Counts down to save the oldest project first. The scene count falls with age, from 5 for the
    // newest to 2 for the oldest.
    for (int i = 3; i >= 0; --i) {
        StudioProject project;
        project.id = u"proj_%1"_s.arg(i);
        project.name = QString::fromUtf8(names[i]);
        project.scenes = sampleScenes().mid(0, 5 - i);
        project.stage = 2 + i;
        // The clock is in microseconds, so it is brought to milliseconds before the minutes, at
        // 60,000 ms each, are taken off.
        project.updatedAt = QDateTime::fromMSecsSinceEpoch((now / 1000) - minutesAgo[i] * 60'000)
                                .toString(Qt::ISODateWithMs);
        if (i == 0)
            project.renderPath = dir.filePath(u"render.mp4"_s);
        store.save(project);
    }
    publish(R"({"version":"1.2.0","url":"https://corvana.studio/download",)"
            R"("notes":"Motion renders with animated charts"})");
    auto full = makeScreen();
    full->resize(1440, 900);
    settle(*full, true);
    ASSERT_NE(full->updateBanner(), nullptr);
    EXPECT_LT(full->updateBanner()->y(), full->newProjectCard()->y()) << "under the header";
    EXPECT_EQ(full->projectList()->rows().size(), 4);
    picture(*full, u"home-projects-update.png"_s);

    ScriptedResponse thinking = modelPlans(twoScenes);
    // The reply never comes, so planning cannot end before the picture is taken, and the screen is
    // destroyed with the request still open.
    thinking.delay = ScriptedResponse::never;
    server.route("POST", u"/api/chat"_s, thinking);
    typeAndCreate(*full, u"A 45-second explainer on how vaccines train the immune system"_s);
    now += 12 * 1'000'000;
    QSignalSpy tick(&full->state(), &HomeState::planningChanged);
    ASSERT_TRUE(tick.wait(5000));
    picture(*full, u"home-planning.png"_s);
}

TEST_F(HomeScreenTest, StartsFromAPastedScriptWithoutTheModel)
{
    wireScriptActions = true;
    auto screen = makeScreen();
    EXPECT_EQ(screen->scriptDialog(), nullptr);
    QTest::mouseClick(screen->newProjectCard()->scriptButton(), Qt::LeftButton);
    // The click has already returned here, so the dialog must open without a blocking loop of its
    // own; otherwise the test would hang inside the click.
    ScriptDialog* dialog = screen->scriptDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    // No model answers here: polishing is not offered, and nothing waits on it.
    EXPECT_FALSE(dialog->polishBox()->isEnabled());

    // Create on an empty field has to keep the dialog open with a message and start nothing.
    QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->errorLine()->isVisible());
    EXPECT_EQ(dialog->errorLine()->text(), u"The script is empty.");
    EXPECT_EQ(dialog->errorLine()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(scripted.isEmpty());

    dialog->scriptField()->setFocus();
    // As a paste puts it there.
    dialog->scriptField()->insertPlainText(u"# Bees <b>matter</b>\n\n8 in 10 crops need them.\n"_s);
    QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
    ASSERT_EQ(scripted.size(), 1);
    EXPECT_FALSE(scripted[0].second) << "not polished";
    // Refers into the recorded list, so nothing may be appended to it while this is in use.
    const QList<Scene>& scenes = scripted[0].first.scenes;
    ASSERT_EQ(scenes.size(), 2);
    // The heading loses its mark and its tags and becomes the first scene; the paragraph with 8 in
    // 10 becomes a statistic card.
    EXPECT_EQ(scenes[0].headline, u"Bees matter");
    EXPECT_EQ(scenes[1].type, u"stat_card");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(server.requestsTo(u"/api/chat"_s).isEmpty());
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(HomeScreenTest, StartsFromAScriptFileAndRefusesOneThatIsNotText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The file is closed, and so flushed, when the lambda returns; the screen can then read it
        // in full by this path.
        return file.fileName();
    };
    const QString script = write(u"talk.md"_s, "# Talk\n\nGas: 40%\nSun: 60%\n");
    // The length is given because the data contains zero bytes, and a plain C string would end at
    // the first one.
    const QString picture = write(u"photo.png"_s, QByteArray("\x89PNG\r\n\x1A\n\0\0", 10));
    QString next;

    wireScriptActions = true;
    auto screen = makeScreen();
    // Stands in for the system's file dialog, which a test could not operate. It captures the path
    // by reference, so each click on Open gets the latest value, and the path is declared before
    // the screen in order to outlive it.
    screen->setScriptFileChooser([&next](QWidget*) { return std::optional(next); });
    QTest::mouseClick(screen->newProjectCard()->scriptButton(), Qt::LeftButton);
    ScriptDialog* dialog = screen->scriptDialog();
    ASSERT_NE(dialog, nullptr);

    next = picture;
    QTest::mouseClick(dialog->openButton(), Qt::LeftButton);
    // The message names the file without its folder, and the field stays empty.
    EXPECT_EQ(dialog->errorLine()->text(), u"photo.png: This is not a text file.");
    EXPECT_TRUE(dialog->scriptField()->toPlainText().isEmpty());

    next = script;
    QTest::mouseClick(dialog->openButton(), Qt::LeftButton);
    // A successful open also has to remove the message left by the refused file.
    EXPECT_FALSE(dialog->errorLine()->isVisible());
    EXPECT_EQ(dialog->scriptField()->toPlainText(), u"# Talk\n\nGas: 40%\nSun: 60%\n");
    QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
    ASSERT_EQ(scripted.size(), 1);
    ASSERT_EQ(scripted[0].first.scenes.size(), 2);
    // Two labelled shares, 40% and 60%, become one pie chart, while the heading gives both the
    // first scene and the plan's title.
    EXPECT_EQ(scripted[0].first.scenes[1].type, u"pie_chart");
    EXPECT_EQ(scripted[0].first.title, u"Talk");
}

TEST_F(HomeScreenTest, AnOfflineBriefGoesToTheShellWithTheReason)
{
    // The model answers, but with no plan: told apart from a server that cannot be reached.
    wireScriptActions = true;
    server.route("POST", u"/api/chat"_s, modelPlans("I cannot help with that."));
    {
        // The inner block destroys the screen before the results are checked; they live in the
        // fixture and outlast it.
        auto screen = makeScreen();
        typeAndCreate(*screen, u"black holes"_s);
        ASSERT_TRUE(waitUntil([this] { return !unplanned.isEmpty(); }));
    }
    ASSERT_EQ(unplanned.size(), 1);
    EXPECT_EQ(unplanned[0].first, u"black holes");
    // The reason matters here: the server answered, so the shell must not be told that it was
    // unreachable. With the script actions unset, the same reply would end in startProject.
    EXPECT_EQ(unplanned[0].second, opening_chat::PlanFailure::unusableAnswer);
    EXPECT_TRUE(started.isEmpty()) << "never the sample project in silence";
}

TEST_F(HomeScreenTest, ScriptDialogPictures)
{
    AppTheme::dark().apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    const QString folder = qEnvironmentVariable("CORVANA_SCREENSHOT_DIR");
    for (const QSize size : {QSize(1100, 720), QSize(1440, 900)}) {
        auto screen = makeScreen();
        screen->resize(size);
        QTest::mouseClick(screen->newProjectCard()->scriptButton(), Qt::LeftButton);
        ScriptDialog* dialog = screen->scriptDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->setScript(u"# How bees choose a flower\n\nBees follow colour first, then "
                          "scent.\n\n8 in 10 crops need a pollinator.\n\nVisits a day:\n"
                          "- Clover: 40\n- Lavender: 35\n- Sunflower: 25\n"_s);
        // Shows the message line as well, so the size checks cover the dialog with that line
        // taking up room.
        dialog->setError(u"The script is empty."_s);
        QCoreApplication::processEvents();
        // The whole dialog fits the window and shows every control.
        EXPECT_LE(dialog->width(), size.width());
        EXPECT_LE(dialog->height(), size.height());
        // The casts give the list a single element type, since the three controls are of different
        // widget classes.
        for (QWidget* control : {static_cast<QWidget*>(dialog->openButton()),
                                 static_cast<QWidget*>(dialog->polishBox()),
                                 static_cast<QWidget*>(dialog->createButton())}) {
            EXPECT_TRUE(control->isVisible());
            // Being visible is not enough: a control squeezed below its minimum hint would have
            // its caption cut off.
            EXPECT_GE(control->width(), control->minimumSizeHint().width());
        }
        if (!folder.isEmpty()) {
            EXPECT_TRUE(dialog->grab().toImage().save(QDir(folder).filePath(
                u"script-dialog-%1x%2.png"_s.arg(size.width()).arg(size.height()))));
            EXPECT_TRUE(screen->grab().toImage().save(
                QDir(folder).filePath(u"home-%1x%2.png"_s.arg(size.width()).arg(size.height()))));
        }
    }
}
