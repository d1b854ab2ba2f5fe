// Every view of the app at the two window sizes it is made for, walked widget by widget: a
// widget squeezed below the size it asks for, or placed where its parent cannot show it, is
// something the user cannot read or reach.
#include "app_shell.h"
#include "panels/account_card/account_card.h"
#include "panels/scene_editor/scene_editor_panel.h"
#include "screens/auth_screen.h"
#include "screens/render_run_dialog.h"
#include "screens/settings_screen.h"
#include "screens/studio_screen.h"
#include "services/agent/agent_service.h"
#include "services/agent/ollama_client.h"
#include "services/media/command_runner.h"
#include "services/store/memory_preferences.h"
#include "theme/theme.h"

#include "async_test.h"
#include "test_http_server.h"
#include "widget_test.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The smaller size comes first: tests that need just one tight window take windowSizes[0].
const QSize windowSizes[] = {{1100, 720}, {1440, 900}};

// Names a widget in a failure message by class, then object name, then whatever text tells it from
// its siblings. A button without text, such as an icon button, is told by its tooltip, and a
// label's text is cut to 40 characters to keep the line readable.
QString describe(const QWidget* widget)
{
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += u" #"_s + widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        name += u" \""_s + (button->text().isEmpty() ? button->toolTip() : button->text()) + u'"';
    if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty())
        name += u" \""_s + label->text().left(40) + u'"';
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        name += u" ["_s + edit->placeholderText() + u']';
    return name;
}

// The least size a layout would give the widget: what it asks for unless its policy ignores
// that, an explicit minimum first; a wrapped text also needs its height at its width.
QSize neededSize(const QWidget* widget)
{
    const QSizePolicy policy = widget->sizePolicy();
    const QSize hint = widget->minimumSizeHint();
    const QSize preferred = widget->sizeHint();
    // One rule for both axes. With a minimum hint of 40 and a size hint of 100, a policy that may
    // shrink needs 40 and a fixed one needs 100, while an explicit minimum of 60 gives 60 in
    // either case.
    const auto least = [](QSizePolicy::Policy p, int minHint, int sizeHint, int minimum) {
        if (minimum > 0)
            return minimum;
        // Ignored also carries the shrink flag, so it has to be tested before that flag is.
        if (p == QSizePolicy::Ignored)
            return 0;
        // A widget without a minimum hint reports -1, which is raised to 0 here. Without the
        // shrink flag the size hint itself is the floor.
        return (p & QSizePolicy::ShrinkFlag) ? std::max(minHint, 0) : std::max(sizeHint, minHint);
    };
    QSize need(
        least(policy.horizontalPolicy(), hint.width(), preferred.width(), widget->minimumWidth()),
        least(policy.verticalPolicy(), hint.height(), preferred.height(), widget->minimumHeight()));
    // Uses the width the widget has now, so this is only meaningful after layout. A label squeezed
    // narrower wraps into more lines and needs more height than its hints say.
    if (widget->hasHeightForWidth() && policy.verticalPolicy() != QSizePolicy::Ignored)
        need.setHeight(std::max(need.height(), widget->heightForWidth(widget->width())));
    // A maximum size wins over the hints: a widget capped on purpose is not reported for being
    // smaller than its hint.
    return need.boundedTo(widget->maximumSize());
}

// Every shown widget under `root` (a window) that is smaller than it needs or reaches outside
// its parent. Only a scroll area's content may be larger than the part of it on screen.
QStringList layoutFaults(const QWidget& root)
{
    QStringList faults;
    // The root goes in by hand because findChildren returns only descendants, and the window
    // itself must also be large enough for its content.
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>())
        widgets.append(child);
    for (const QWidget* widget : widgets) {
        // findChildren also returns dialogs and popups owned by the root, which are windows with a
        // layout of their own, and pages that are currently hidden, whose geometry may never have
        // been laid out.
        if (widget != &root && (widget->isWindow() || !widget->isVisibleTo(&root)))
            continue;
        const QSize need = neededSize(widget);
        // A line edit sizes its own icon buttons to its height; they are not laid out.
        const bool placedByOwner = qobject_cast<const QLineEdit*>(widget->parentWidget());
        if (!placedByOwner && (widget->width() < need.width() || widget->height() < need.height()))
            faults.append(describe(widget) + u": %1x%2, needs %3x%4"_s.arg(widget->width())
                                                 .arg(widget->height())
                                                 .arg(need.width())
                                                 .arg(need.height()));
        const QWidget* parent = widget->parentWidget();
        // The root has no place inside a parent to check. A dialog may have a parent widget, but
        // as a window its position is not relative to it.
        if (widget == &root || !parent)
            continue;
        // A scroll area's content is a child of its viewport, which is a child of the area, hence
        // the step up to the grandparent. Only the position check is skipped: the content's size
        // was checked above, and its own children are still held to its rectangle.
        const auto* scroll = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        if (scroll && scroll->viewport() == parent)
            continue;
        // Both rectangles are in the parent's coordinates, and the whole widget has to fit, so one
        // pixel past an edge is a fault.
        if (!parent->rect().contains(widget->geometry()))
            faults.append(describe(widget) +
                          u": at %1,%2 %3x%4 outside "_s.arg(widget->x())
                              .arg(widget->y())
                              .arg(widget->width())
                              .arg(widget->height()) +
                          describe(parent) +
                          u" %1x%2"_s.arg(parent->width()).arg(parent->height()));
    }
    return faults;
}

void settle()
{
    // Lay out what was just shown, and let a posted layout request or a scroll land.
    for (int i = 0; i < 3; ++i) {
        // Laying out one widget can post a new request for another, so a single pass may leave
        // nested layouts half done. The wait after the loop gives short timers a chance to fire as
        // well.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QTest::qWait(20);
}

void expectLaidOut(const QWidget& root, const QString& view)
{
    // Geometry is read only after this, so callers can change a view and check it straight away. A
    // fault is recorded without ending the test, and the later views are still checked.
    settle();
    // For a look at what was checked: CORVANA_LAYOUT_PICTURES=DIR keeps a picture of each view.
    if (const QString pictures = qEnvironmentVariable("CORVANA_LAYOUT_PICTURES");
        !pictures.isEmpty()) {
        QTest::qWait(400); // past the preview's cross-fade
        QString name = view;
        // Makes the view's name fit for a file: "home, no projects at 1100x720" becomes
        // "home-no-projects-at-1100x720".
        name.replace(QRegularExpression(u"[^A-Za-z0-9]+"_s), u"-"_s);
        // The cast is needed because grab() is not const; the callers pass widgets that were not
        // created const.
        const_cast<QWidget&>(root).grab().save(pictures + u'/' + name + u".png"_s);
    }
    const QStringList faults = layoutFaults(root);
    EXPECT_TRUE(faults.isEmpty()) << view.toStdString() << ":\n  "
                                  << faults.join(u"\n  "_s).toStdString();
}

// Adds the window size to a view's name, as in "settings at 1440x900", so a failure tells which of
// the sizes broke.
QString at(const QString& view, QSize size)
{
    return view + u" at %1x%2"_s.arg(size.width()).arg(size.height());
}

// Returns null when no such dialog opened in time. A function that returns a value cannot use
// ASSERT, so the failure is only recorded here and callers must check the pointer before using it.
template <typename Dialog> Dialog* waitForDialog()
{
    Dialog* found = nullptr;
    EXPECT_TRUE(waitUntil([&found] { return (found = openDialog<Dialog>()) != nullptr; }));
    return found;
}

// Refuses every address, which takes the sign-in screen to its error state without opening
// anything on the machine running the tests.
class NoBrowser final : public UrlOpener {
public:
    bool openUrl(const QUrl&) override { return false; }
};

// Long name and address on purpose: short ones would fit even where a real account's text is
// squeezed.
Account longAccount()
{
    Account account;
    account.id = u"u_1"_s;
    account.email = u"ada.lovelace.analytical.engine@example.com"_s;
    account.name = u"Augusta Ada King, Countess of Lovelace"_s;
    account.country = u"GB"_s;
    account.emailVerified = false; // the verification banner too
    return account;
}

AccountSession quietSession(Account account)
{
    // This lambda captures nothing, so its coroutine does not depend on the closure staying alive.
    // The wrappers below that take arguments drop them and return its task, without being
    // coroutines themselves.
    const auto done = []() -> QCoro::Task<> { co_return; };
    AccountSession session;
    session.account = std::move(account);
    session.logout = done;
    session.setConsent = [done](bool) { return done(); };
    session.resendVerification = done;
    session.changePassword = [done](QString, QString) { return done(); };
    session.deleteAccount = done;
    return session;
}

// The list is taken by value because a coroutine keeps its parameters in its own frame, where they
// outlive the caller's temporaries.
QCoro::Task<QStringList> listed(QStringList items)
{
    co_return items;
}

} // namespace

// The fonts and style the app runs with: they decide every size checked here.
class ThemedEnvironment final : public ::testing::Environment {
public:
    // Runs when the tests start, not at registration, so the QApplication has to exist by then;
    // the cast result is used without a null check.
    void SetUp() override { AppTheme::dark().apply(*qobject_cast<QApplication*>(qApp)); }
};
// Registered during static initialisation, before any test runs. GoogleTest takes ownership of the
// environment and deletes it.
const auto* const themed = ::testing::AddGlobalTestEnvironment(new ThemedEnvironment);

TEST(Layout, SignInInBothModes)
{
    TestHttpServer server;
    AuthClient client(server.baseUrl());
    NoBrowser browser;
    // One screen per size goes through all the states in turn, so each step builds on the one
    // before: the notes are added to the create-account form, not to a fresh screen.
    for (const QSize size : windowSizes) {
        AuthScreen screen(AppTheme::dark(), SignInController::Services{.client = client,
                                                                       .urlOpener = browser,
                                                                       .locale = {},
                                                                       .onAuthed = [](Session) {}});
        screen.resize(size);
        screen.show();
        expectLaidOut(screen, at(u"sign-in"_s, size));
        click(findButton(screen, u"GitHub"_s)); // no browser: the error line shows
        ASSERT_TRUE(waitUntil([&screen] { return screen.controller().error().has_value(); }));
        expectLaidOut(screen, at(u"sign-in with an error"_s, size));
        click(findButton(screen, u"New here? Create an account"_s));
        expectLaidOut(screen, at(u"create account"_s, size));
        screen.setNotes({u"Your account has been deleted."_s,
                         u"No keyring is available: the stored sign-in could not be read. A "
                         u"new sign-in lasts for this session only."_s});
        expectLaidOut(screen, at(u"create account with notes"_s, size));

        // Short of room, the card scrolls instead of being squeezed: its last button can be
        // brought into view.
        auto* scroll = screen.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        QWidget* google = findButton(screen, u"Google"_s);
        scroll->ensureWidgetVisible(google);
        settle();
        // mapTo gives the button's place in viewport coordinates with the scroll offset already
        // applied, so the check below asks whether the whole button is on screen.
        const QRect shown(google->mapTo(scroll->viewport(), QPoint(0, 0)), google->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
            << at(u"create"_s, size).toStdString();
    }
}

// Every shell made within one test shares these preferences, so projects started in one shell are
// there for the next. GoogleTest builds a new fixture for each test, so nothing carries over
// between tests.
class ShellLayout : public ::testing::Test {
protected:
    MemoryPreferences preferences;
    SystemCommandRunner runner;
    qint64 now = 1'000'000;

    std::unique_ptr<AppShell> shell(QSize size)
    {
        // The clock moves on by one at each reading, 1000000 and then 1000001, so no two readings
        // are equal. It captures the fixture, which outlives the shells because they are locals of
        // the test body.
        auto made = std::make_unique<AppShell>(ShellServices{
            .preferences = preferences, .runner = runner, .clock = [this] { return now++; }});
        made->setSession(quietSession(longAccount()));
        made->resize(size);
        made->show();
        return made;
    }
};

TEST_F(ShellLayout, HomeEmptyAndFull)
{
    // The empty view has to come first: the projects started below stay in the shared preferences.
    for (const QSize size : windowSizes) {
        auto empty = shell(size);
        expectLaidOut(*empty, at(u"home, no projects"_s, size));
    }
    {
        // The inner block destroys this shell before the full ones are made, so those get the
        // projects from the preferences. The briefs mix one word with a full sentence to try both
        // short and long titles.
        auto filler = shell(windowSizes[0]);
        for (const QString& brief :
             {u"a 30-second explainer on black holes"_s, u"coffee"_s,
              u"why the sky is blue, told for children, with a quiz at the end and a song"_s,
              u"quarterly numbers"_s, u"the history of the printing press in five scenes"_s,
              u"tides"_s, u"how vaccines are tested"_s}) {
            filler->startProject(std::nullopt, brief);
            filler->go(AppView::home);
        }
    }
    for (const QSize size : windowSizes) {
        auto full = shell(size);
        // Stops here if a project was lost; otherwise the layout check would pass on a list that
        // is not full.
        ASSERT_EQ(full->projects().load().size(), 7);
        expectLaidOut(*full, at(u"home, seven projects"_s, size));
    }
}

TEST_F(ShellLayout, SettingsAndTheAccountDialogs)
{
    for (const QSize size : windowSizes) {
        auto settings = shell(size);
        settings->go(AppView::settings);
        expectLaidOut(*settings, at(u"settings"_s, size));

        click(findButton(*settings, u"Change password"_s));
        auto* change = waitForDialog<ChangePasswordDialog>();
        ASSERT_NE(change, nullptr);
        expectLaidOut(*change, at(u"change password"_s, size));
        click(findButton(*change, u"Update"_s)); // too short: the error line appears
        expectLaidOut(*change, at(u"change password with an error"_s, size));
        // Each dialog is dismissed before the next one is opened, and the settle at the end of the
        // round lets the closing finish before the shell is destroyed.
        change->reject();

        click(findButton(*settings, u"Delete account"_s));
        auto* remove = waitForDialog<DeleteAccountDialog>();
        ASSERT_NE(remove, nullptr);
        expectLaidOut(*remove, at(u"delete account"_s, size));
        remove->reject();
        settle();
    }
}

class StudioLayout : public ::testing::Test {
protected:
    // Nothing listens there: the chat shows the agent offline, as without a local model.
    AgentService agent{std::make_unique<OllamaClient>(u"http://127.0.0.1:9"_s)};

    std::unique_ptr<StudioScreen> studio(QSize size, RenderJobs jobs = {})
    {
        StudioOpening opening;
        opening.projectId = u"sample"_s;
        opening.projectName = u"Untitled video"_s;
        opening.scenes = sampleScenes();
        StudioServices services;
        // A plain pointer to the fixture's member: the agent must outlive the screen, which it
        // does as long as the screen stays a local of the test.
        services.agent = &agent;
        // Every row of the inspector: a voice to choose and the runtime picker.
        services.voices = [] { return listed({u"Samantha"_s, u"Daniel"_s, u"Karen"_s}); };
        services.runtimes = [] { return listed({u"ffmpeg"_s, u"motion"_s, u"remotion"_s}); };
        StudioViewServices view;
        view.renderJobs = std::move(jobs);
        auto screen = std::make_unique<StudioScreen>(
            std::make_unique<StudioState>(opening, std::move(services)), std::move(view), [] {},
            [] {}, AppTheme::dark());
        screen->resize(size);
        screen->show();
        settle();
        return screen;
    }
};

TEST_F(StudioLayout, EachSceneKindSelected)
{
    for (const QSize size : windowSizes) {
        auto screen = studio(size);
        // The studio was opened with these same sample scenes, so the index selects the scene
        // whose type names the view.
        for (int i = 0; i < int(sampleScenes().size()); ++i) {
            screen->state().selectScene(i);
            expectLaidOut(*screen, at(u"studio with a "_s + sampleScenes()[i].type, size));
        }
    }
}

// At the smaller size, a datum added with "+" is scrolled into view in the inspector.
TEST_F(StudioLayout, AnAddedChartRowIsInView)
{
    auto screen = studio(windowSizes[0]);
    screen->state().selectScene(2); // the bar chart
    settle();
    ChartDataEditor* chart = screen->sceneEditor()->chartEditor();
    auto* scroll = screen->sceneEditor()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    for (int added = 0; added < 3; ++added) {
        // Counted before the click, so the wait below is for exactly one more row, whatever number
        // the chart starts with.
        const qsizetype rows = chart->rowCount();
        // The button moves down as rows are added, so it is brought back into view before every
        // click.
        scroll->ensureWidgetVisible(chart->addButton());
        settle();
        click(chart->addButton());
        ASSERT_TRUE(waitUntil([&] { return chart->rowCount() == rows + 1; }));
        QLineEdit* last = chart->labelField(chart->rowCount() - 1);
        // Polled, since the new row may be laid out and scrolled to only after the row count has
        // changed. The whole field must be visible, not just its top edge.
        ASSERT_TRUE(waitUntil([&] {
            const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
            return scroll->viewport()->rect().contains(shown);
        })) << "row "
            << rows + 1;
    }
}

TEST_F(StudioLayout, TheStudioDialogs)
{
    for (const QSize size : windowSizes) {
        // Counts the renders for this window size and decides their outcome: the first succeeds
        // and the second fails. It is declared before the screen because the render function keeps
        // a reference to it.
        int calls = 0;
        RenderJobs jobs;
        jobs.render = [&calls](RenderJob job,
                               RenderProgressCallback progress) -> QCoro::Task<RenderResult> {
            progress({RenderPhase::encoding, 1, int(job.scenes.size())});
            // The count goes up before the pause, so the test sees a run as soon as it starts. Run
            // one moves it from 0 to 1, waits 300 ms, which outlasts settle's 20 ms, and returns a
            // result. Run two moves it from 1 to 2, waits 10 ms and throws.
            co_await pause(calls++ == 0 ? 300ms : 10ms);
            if (calls == 2)
                throw RenderException(u"ffmpeg stopped: Invalid data found when processing "
                                      u"input, and a long tail of its own words"_s);
            co_return RenderResult{u"/tmp/corvana-media/render/a-rather-long-project-name.mp4"_s,
                                   23.0, 4'280'320};
        };
        jobs.mediaPhase = [] { return MediaPhase::up; };
        jobs.probe = []() -> QCoro::Task<> { co_return; };
        auto screen = studio(size, jobs);

        screen->askRevision();
        auto* revision = waitForDialog<QDialog>();
        ASSERT_NE(revision, nullptr);
        expectLaidOut(*revision, at(u"revision prompt"_s, size));
        revision->reject();
        settle();

        screen->openRender();
        ASSERT_NE(screen->renderDialog(), nullptr);
        expectLaidOut(*screen->renderDialog(), at(u"render dialog, rendering"_s, size));
        // The count alone shows only that the render started; a visible Done button shows that it
        // finished. The null test comes first because the button may not exist yet.
        ASSERT_TRUE(waitUntil([&] {
            return calls == 1 && findButton(*screen->renderDialog(), u"Done"_s) != nullptr &&
                   findButton(*screen->renderDialog(), u"Done"_s)->isVisible();
        }));
        expectLaidOut(*screen->renderDialog(), at(u"render dialog, done"_s, size));
        screen->renderDialog()->reject();
        settle();

        screen->openRender();
        // Reaching 2 means that the second run has begun, not that it has failed. The settle after
        // it waits 20 ms, longer than the run's 10 ms pause, so that the error can arrive before
        // the view is checked.
        ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
        settle();
        expectLaidOut(*screen->renderDialog(), at(u"render dialog, failed"_s, size));
        screen->renderDialog()->reject();
        settle();
    }
}
