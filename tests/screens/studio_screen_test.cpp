/*
 * Drives a whole StudioScreen with simulated mouse and key events and checks what the user would
 * see, the state behind it and what reaches the store. The fixture supplies the surroundings:
 * preferences held in memory, a local HTTP server that plays the model, a ticker moved by hand and
 * a coroutine that stands in for the renderer. A test first sets the fixture's fields, then calls
 * open(), which wires them into the screen; projects, scenes, media and frames are read at that
 * moment, so later changes to them affect just the next screen. Save path, render time and cancel
 * flag are read when the callbacks run and can change while a screen is open. Replies and renders
 * advance only while the event loop runs, hence the many timed waits after clicks.
 */
#include "screens/studio_screen.h"

#include "main_window.h"

#include "panels/capability_bar/capability_bar.h"
#include "panels/notice/notice_toast.h"
#include "panels/preview/preview_panel.h"
#include "panels/rail/rail_panel.h"
#include "panels/scene_editor/scene_editor_panel.h"
#include "panels/side_panel/media_gallery.h"
#include "panels/side_panel/side_panel.h"
#include "panels/timeline/timeline_panel.h"
#include "panels/top_bar/top_bar.h"
#include "screens/render_run_dialog.h"
#include "services/agent/agent_service.h"
#include "services/agent/conversation_controller.h"
#include "services/media/background_frames.h"
#include "services/media/command_runner.h"
#include "services/media/media_library.h"
#include "services/store/memory_preferences.h"
#include "services/store/project_store.h"
#include "services/store/settings_preferences.h"
#include "state/media_shelf.h"
#include "theme/theme.h"

#include "async_test.h"
#include "test_http_server.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace corvana;
using namespace std::chrono_literals;

using test::pause;

// Members are initialised in declaration order, and several depend on earlier ones: the store is
// built on the preferences, and the agent asks the server for its base URL. Moving `server` below
// `agent` would read the URL from an object that does not exist yet.
class StudioScreenTest : public ::testing::Test {
protected:
    MemoryPreferences preferences;
    ProjectStore store{preferences};
    ProjectStore* projects = &store; // the store the next open() saves to
    test::TestHttpServer server;
    AgentService agent{std::make_unique<OllamaClient>(server.baseUrl())};
    // Not owned here: open() hands the ticker to the StudioState and keeps this pointer to it. It
    // refers to the ticker of the screen opened last and is valid only while that screen lives.
    ManualFrameTicker* ticker = nullptr;
    QTemporaryDir dir;
    // What the save dialog answers. Without a value it behaves like a dialog the user dismissed,
    // which lets a test check the suggested name without exporting anything.
    std::optional<QString> savePath;
    QStringList suggested; // the names the save dialog was opened with
    int renders = 0;
    int homeCalls = 0;
    // A render that runs until cancelled, then winds down for a moment as real tools do.
    bool renderUntilCancelled = false;
    bool renderRunning = false;
    // Set by the cancel callback. The timed render clears it when it stops, so that the next
    // render can run; the render that runs until cancelled leaves it set, so a test can still read
    // it afterwards.
    bool renderCancelled = false;
    // The galleries' files, and the scenes to open instead of the sample ones.
    MediaShelf* media = nullptr;
    std::optional<QList<Scene>> scenes;
    BackgroundFrames* frames = nullptr; // the preview's stills, for the next open()
    // How long a render that is not cancelled takes, and the quality each render was asked for.
    std::chrono::milliseconds renderTime = 20ms;
    QList<RenderQuality> qualities;

    // Gives the chat route a plain default answer before each test. Tests that need other content
    // register the same route again and rely on the later answer being the one served.
    void SetUp() override
    {
        const Json answer = {{"model", "qwen2.5:latest"},
                             {"message", {{"role", "assistant"}, {"content", "On it."}}},
                             {"done", true}};
        server.route("POST", QStringLiteral("/api/chat"),
                     test::ScriptedResponse::json(QByteArray::fromStdString(answer.dump())));
    }

    // Builds and shows a screen from the fixture's current fields. The stage is an index: 2 is
    // scene_plan, 3 assets and 5 compose, so three approvals from the default lead to compose, and
    // a finished render there leads to publish.
    std::unique_ptr<StudioScreen> open(int stage = 2,
                                       const QString& name = QStringLiteral("Screen test"))
    {
        StudioOpening opening;
        opening.projectId = QStringLiteral("proj_1");
        opening.projectName = name;
        opening.stage = stage;
        opening.scenes = scenes.value_or(sampleScenes());
        StudioServices services;
        services.projects = projects;
        services.agent = &agent;
        // The name is recorded before the answer is given, so `suggested` also counts dialogs that
        // return no path. The same chooser serves the state's export and the render dialog's copy
        // button, and the list holds the names from both in the order they were asked.
        const auto chooseSavePath = [this](const QString& name) {
            suggested.append(name);
            return savePath;
        };
        services.chooseSavePath = chooseSavePath;
        StudioViewServices view;
        view.media = media;
        view.frames = frames;
        view.renderJobs.chooseSavePath = chooseSavePath;
        view.renderJobs.cancel = [this] { renderCancelled = true; };
        view.renderJobs.busy = [this] { return renderRunning; };
        // Stands in for the renderer. A coroutine lambda does not copy its captures into the
        // coroutine's frame, so the stored callable has to outlive each render it starts; `job` is
        // taken by value and therefore survives the suspensions.
        view.renderJobs.render = [this](RenderJob job,
                                        RenderProgressCallback) -> QCoro::Task<RenderResult> {
            // Both records are made before the first wait, so a render that is cancelled later is
            // counted too. A switch from standard to draft therefore leaves two entries in
            // `qualities`.
            ++renders;
            qualities.append(job.quality);
            // Only this branch raises renderRunning, which is what the busy callback reports.
            // Timed renders do not count as busy, so tests about quitting during a render have to
            // set renderUntilCancelled.
            if (renderUntilCancelled) {
                renderRunning = true;
                while (!renderCancelled)
                    co_await pause(10ms);
                // renderRunning stays true for another 100 ms after the cancel. Code that merely
                // requests the cancel and goes on would be caught by a test that looks at the flag
                // straight away.
                co_await pause(100ms);
                renderRunning = false;
                throw RenderException(QStringLiteral("Render cancelled"));
            }
            // Time passes in steps of 10 ms so that a cancel is noticed within one step: the
            // default 20 ms makes two turns, 300 ms makes thirty.
            for (auto waited = 0ms; waited < renderTime; waited += 10ms) {
                co_await pause(10ms);
                if (renderCancelled) {
                    // Cleared before throwing, because the dialog may start another render at a
                    // different quality, and that one would otherwise stop at its first step.
                    renderCancelled = false;
                    throw RenderException(QStringLiteral("Render cancelled"));
                }
            }
            // A real file is written because exporting needs something to copy. Each render reuses
            // the same path and truncates what was there, which is why the publish card names
            // render.mp4 after a second render as well.
            const QString path = dir.filePath(QStringLiteral("render.mp4"));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("mp4");
            RenderResult result{path, 23.0, 3};
            // The quality travels back with the result, so the project can be marked as a draft
            // from what was rendered.
            result.quality = job.quality;
            co_return result;
        };
        // The raw pointer has to be taken before the unique_ptr is moved into the state below;
        // afterwards `manual` is empty.
        auto manual = std::make_unique<ManualFrameTicker>();
        ticker = manual.get();
        auto screen = std::make_unique<StudioScreen>(
            std::make_unique<StudioState>(std::move(opening), std::move(services),
                                          std::move(manual)),
            std::move(view), [this] { ++homeCalls; }, [] {}, AppTheme::dark());
        // Clicks and visibility checks need a window that is laid out and shown: isVisible() is
        // false for a child of a hidden parent. The check is an EXPECT because the fatal ASSERT
        // macros return without a value and cannot be used in a function that returns one.
        screen->resize(1440, 900);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        return screen;
    }

    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    // The button of a question box with this caption.
    static QPushButton* answer(QMessageBox* box, const QString& caption)
    {
        // Captions are compared whole, including case, and the first match wins. The result is
        // null if no button has the caption.
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == caption)
                return qobject_cast<QPushButton*>(button);
        }
        return nullptr;
    }

    // Clicks `caption` in the question box `name` as soon as one is shown (one shown with
    // exec(), which returns only once it is answered); its text goes to `text`.
    static void answerWhenAsked(const QString& name, const QString& caption, QString* text)
    {
        // A timer is needed because exec() blocks the caller in its own event loop, where timers
        // still fire. It has to be armed before the action that asks. It goes on polling until a
        // matching box appears, so `text` must stay valid until then.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, name, caption, text] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                // Hidden boxes are passed over, so a box of the same name that was answered before
                // but still exists is not taken for the new question.
                if (!box || box->objectName() != name || !box->isVisible())
                    continue;
                *text = box->text();
                // Stopped before the click, so the timer cannot fire again for the same box.
                // deleteLater() is used since this code runs inside the timer's own signal;
                // deleting it directly would destroy the lambda while it executes.
                poll->stop();
                poll->deleteLater();
                click(answer(box, caption));
                return;
            }
        });
        poll->start(10);
    }

    // Renders through the dialog and closes it with Done.
    static void renderThroughTheDialog(StudioScreen& screen)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The waits below
        // also run the event loop, without which the render coroutine would never get past its
        // first pause.
        ASSERT_NE(screen.renderDialog(), nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(screen.renderDialog()->run().phase(), RenderRun::Phase::done,
                                  3000);
        click(screen.renderDialog()->button(QStringLiteral("Done")));
        // The dialog does not have to vanish within the click on Done, so its disappearance is
        // waited for; a caller can then open the next one and not pick up the old.
        QTRY_VERIFY_WITH_TIMEOUT(screen.renderDialog() == nullptr, 2000);
    }
};

// Checks the state a screen starts in when nothing is set: stage 2, the sample scenes and the
// scene at index 1 selected. The doubled ampersand in the button text is Qt's escape for a literal
// one, since a single one would mark a shortcut key.
TEST_F(StudioScreenTest, OpensOnTheSecondSceneWithTheAgentChat)
{
    auto screen = open();
    EXPECT_EQ(screen->rail()->railIndex(), 4);
    EXPECT_TRUE(screen->sidePanel()->isVisible());
    ASSERT_NE(screen->sidePanel()->chat(), nullptr);
    EXPECT_EQ(screen->sidePanel()->chat()->bubbleCount(), 3);
    EXPECT_EQ(screen->preview()->card()->scene().id, sampleScenes()[1].id);
    EXPECT_EQ(screen->sceneEditor()->headlineField()->text(), u"8.1B");
    EXPECT_EQ(screen->sceneEditor()->approveButton()->text(), u"Approve && continue");
}

TEST_F(StudioScreenTest, ApprovingThroughEveryStage)
{
    auto screen = open();
    // The same button serves each gate and only its caption changes, so one pointer is enough for
    // the whole walk from scene_plan to publish.
    QPushButton* approve = screen->sceneEditor()->approveButton();
    click(approve);
    EXPECT_EQ(screen->notice()->message(), u"scene_plan approved \u2192 entering assets\u2026");
    EXPECT_TRUE(screen->notice()->isVisible());
    click(approve);
    click(approve);
    EXPECT_EQ(screen->state().stageName(), u"compose");
    EXPECT_EQ(approve->text(), u"Render");
    // The chat opens with 3 bubbles, as the first test shows, so 9 means that the three approvals
    // added six. They are waited for because the agent's replies come through the server.
    QTRY_COMPARE_WITH_TIMEOUT(screen->sidePanel()->chat()->bubbleCount(), 9, 3000);

    click(approve); // opens the render dialog; the stage waits for the render
    ASSERT_NE(screen->renderDialog(), nullptr);
    EXPECT_EQ(screen->state().stageName(), u"compose");
    // The stage moves to publish when the render has finished, not when the dialog opens, hence
    // the check for compose just before this wait.
    QTRY_COMPARE_WITH_TIMEOUT(screen->renderDialog()->run().phase(), RenderRun::Phase::done, 3000);
    EXPECT_EQ(screen->state().stageName(), u"publish");
    EXPECT_EQ(approve->text(), u"Export video");
    click(screen->renderDialog()->button(QStringLiteral("Done")));
    QTRY_VERIFY_WITH_TIMEOUT(screen->renderDialog() == nullptr, 2000);

    // Must be set before the click, since the chooser returns whatever savePath holds at the
    // moment it is called.
    savePath = dir.filePath(QStringLiteral("published.mp4"));
    click(approve);
    QTRY_COMPARE_WITH_TIMEOUT(screen->notice()->message(),
                              QStringLiteral("Published \u2014 exported to ") + *savePath, 3000);
    EXPECT_TRUE(QFile::exists(*savePath));
    EXPECT_EQ(screen->state().stageName(), u"publish");
}

TEST_F(StudioScreenTest, TheTopBarRendersAtAnyStageAndTheRecordKeepsTheStage)
{
    // Stage 3 is assets. A render started from the top bar records its path but leaves the stage
    // alone, unlike one started by approving at compose, which advances to publish.
    auto screen = open(3);
    click(screen->topBar()->renderButton());
    ASSERT_NE(screen->renderDialog(), nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(screen->renderDialog()->run().phase(), RenderRun::Phase::done, 3000);
    EXPECT_EQ(screen->state().stageName(), u"assets");
    EXPECT_TRUE(screen->state().renderPath());
    click(screen->renderDialog()->button(QStringLiteral("Done")));
    click(screen->topBar()->homeButton());
    EXPECT_EQ(homeCalls, 1);
}

TEST_F(StudioScreenTest, RailAndTimelineClicks)
{
    auto screen = open();
    RailPanel* rail = screen->rail();
    // The rail's items are reached by position inside one widget, so clicks need a point. The
    // layout is asked for on each call, which keeps the points right if opening or closing the
    // side panel changes it.
    const auto at = [rail](int item) {
        return rail->currentLayout().buttons.at(item).center().toPoint();
    };
    // Item 4 is open at the start, so clicking it toggles the panel: hidden, shown and, with the
    // third click, hidden again. Item 1 is then clicked while the panel is closed, to show that
    // choosing another item opens it and does not just swap its content.
    QTest::mouseClick(rail, Qt::LeftButton, {}, at(4));
    EXPECT_FALSE(screen->sidePanel()->isVisible());
    EXPECT_EQ(rail->railIndex(), 4) << "the highlight stays";
    QTest::mouseClick(rail, Qt::LeftButton, {}, at(4));
    EXPECT_TRUE(screen->sidePanel()->isVisible());
    QTest::mouseClick(rail, Qt::LeftButton, {}, at(4));
    QTest::mouseClick(rail, Qt::LeftButton, {}, at(1));
    EXPECT_TRUE(screen->sidePanel()->isVisible());
    EXPECT_EQ(screen->sidePanel()->titleLabel()->text(), u"CLIPS");
    click(screen->sidePanel()->collapseButton());
    EXPECT_FALSE(screen->sidePanel()->isVisible());

    TimelinePanel* timeline = screen->timeline();
    const auto layout = timeline->currentLayout();
    // Audio and video blocks share the scene's index, so either lane selects: audio block 3 gives
    // scene 3, video block 0 gives scene 0.
    QTest::mouseClick(timeline, Qt::LeftButton, {}, layout.audioBlocks[3].center().toPoint());
    EXPECT_EQ(screen->state().selected(), 3);
    EXPECT_EQ(screen->sceneEditor()->headlineField()->text(), sampleScenes()[3].headline);
    QTest::mouseClick(timeline, Qt::LeftButton, {}, layout.videoBlocks[0].center().toPoint());
    EXPECT_EQ(screen->state().selected(), 0);
}

TEST_F(StudioScreenTest, PlaybackMovesTheCardAndTypingStaysWithItsScene)
{
    auto screen = open();
    click(screen->preview()->playButton());
    EXPECT_TRUE(screen->state().playing());
    QLineEdit* headline = screen->sceneEditor()->headlineField();
    headline->setFocus();
    // Playback moves only by the amount passed here, which makes the arrival in the third scene
    // exact and independent of the machine's speed.
    ticker->frame(4500ms); // 3.5 + 4.5 = 8.0: the third scene
    EXPECT_EQ(screen->state().selected(), 2);
    EXPECT_EQ(screen->preview()->card()->scene().id, sampleScenes()[2].id);
    EXPECT_EQ(headline->text(), sampleScenes()[2].headline);
    // The field kept the focus while its content changed to the next scene. The keystroke has to
    // land in scene 2, now shown, and leave scene 1, where the field was focused, untouched.
    QTest::keyClicks(headline, QStringLiteral("!"));
    EXPECT_EQ(screen->state().scenes()[2].headline, sampleScenes()[2].headline + u'!');
    EXPECT_EQ(screen->state().scenes()[1].headline, sampleScenes()[1].headline);
}

TEST_F(StudioScreenTest, RevisionAsksForAnInstruction)
{
    // The content is itself JSON inside a string: the revision parses the model's text as an
    // object and takes the headline from it.
    const Json answer = {
        {"model", "qwen2.5:latest"},
        {"message", {{"role", "assistant"}, {"content", R"({"headline":"Eight billion"})"}}},
        {"done", true}};
    server.route("POST", QStringLiteral("/api/chat"),
                 test::ScriptedResponse::json(QByteArray::fromStdString(answer.dump())));
    auto screen = open();
    click(screen->sceneEditor()->reviseButton());
    // The prompt is shown without blocking the click that opened it, so it can be looked up by
    // object name right away, unlike the quit question, which needs answerWhenAsked().
    auto* prompt = screen->findChild<QDialog*>(QStringLiteral("revisionPrompt"));
    ASSERT_NE(prompt, nullptr);
    auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("instruction"));
    EXPECT_EQ(field->placeholderText(), u"e.g. make it punchier, mention the year");
    QTest::keyClicks(field, QStringLiteral("spell it out"));
    QTest::keyClick(field, Qt::Key_Return);
    // Can be checked without a race: the reply is handled in the event loop, which has not run
    // since Return was pressed.
    EXPECT_TRUE(screen->state().revising());
    EXPECT_EQ(screen->sceneEditor()->reviseButton()->text(), u"Revising\u2026");
    QTRY_VERIFY_WITH_TIMEOUT(!screen->state().revising(), 3000);
    EXPECT_EQ(screen->state().scenes()[1].headline, u"Eight billion");
    EXPECT_EQ(screen->sceneEditor()->headlineField()->text(), u"Eight billion");
}

// An edit after the render: the publish card says the render is out of date, and exporting asks
// whether to render again (the default) or to export the earlier render.
TEST_F(StudioScreenTest, ExportNeverShipsAnOutdatedRenderSilently)
{
    auto screen = open(5);
    QPushButton* approve = screen->sceneEditor()->approveButton();
    QLabel* card = screen->sceneEditor()->publishCard();
    click(approve);
    renderThroughTheDialog(*screen);
    ASSERT_EQ(screen->state().stageName(), u"publish");
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->text(), u"Render: render.mp4");
    // Plain text keeps a file name that happens to contain markup from being rendered as such.
    EXPECT_EQ(card->textFormat(), Qt::PlainText);
    ASSERT_TRUE(store.load()[0].renderInputs.has_value()) << "what the render was made from";

    QLineEdit* headline = screen->sceneEditor()->headlineField();
    QTest::keyClicks(headline, QStringLiteral(" today"));
    EXPECT_TRUE(screen->state().renderOutdated());
    EXPECT_EQ(card->text(), u"Render: render.mp4\nOut of date \u2014 the project changed after "
                            u"this render.");

    // Export the earlier render, as asked for.
    savePath = dir.filePath(QStringLiteral("earlier.mp4"));
    click(approve);
    auto* box = screen->findChild<QMessageBox*>(QStringLiteral("outdatedExport"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"The render is out of date.");
    EXPECT_EQ(box->defaultButton(), answer(box, QStringLiteral("Render again")));
    // The order matters: the question comes first, and a path is asked for only once the user has
    // chosen to export the earlier render.
    EXPECT_TRUE(suggested.isEmpty()) << "no save dialog before the answer";
    click(answer(box, QStringLiteral("Export the earlier render")));
    QTRY_COMPARE_WITH_TIMEOUT(screen->notice()->message(),
                              QStringLiteral("Published \u2014 exported to ") + *savePath, 3000);
    EXPECT_TRUE(QFile::exists(*savePath));

    // Render again: a new render of the edited project, which is then current.
    click(approve);
    box = screen->findChild<QMessageBox*>(QStringLiteral("outdatedExport"));
    ASSERT_NE(box, nullptr);
    click(answer(box, QStringLiteral("Render again")));
    renderThroughTheDialog(*screen);
    EXPECT_EQ(renders, 2);
    EXPECT_FALSE(screen->state().renderOutdated());
    EXPECT_EQ(card->text(), u"Render: render.mp4");
    // Drops the name recorded by the earlier export, so that a count of 1 below can come only from
    // the click that follows.
    suggested.clear();
    click(approve);
    EXPECT_EQ(screen->findChild<QMessageBox*>(QStringLiteral("outdatedExport")), nullptr);
    EXPECT_EQ(suggested.size(), 1) << "a current render exports at once";

    // Undoing the edit brings back what was rendered before: out of date again.
    click(screen->sceneEditor()->undoButton());
    // Being out of date is a comparison with the inputs of the latest render, not a mark set by
    // editing: the second render was made with " today" in the headline, and the undo takes typed
    // text away from it.
    EXPECT_TRUE(screen->state().renderOutdated());
}

// Draft chosen in the render dialog: the render starts again as a draft, the publish card and the
// export say so, and the next render starts at the quality chosen last.
TEST_F(StudioScreenTest, ADraftChosenInTheDialogIsRenderedAndMarked)
{
    // Long enough for the first render to be still running when Draft is clicked, so the switch
    // has something to cancel.
    renderTime = 300ms;
    auto screen = open(5);
    QPushButton* approve = screen->sceneEditor()->approveButton();
    QLabel* card = screen->sceneEditor()->publishCard();
    click(approve);
    ASSERT_NE(screen->renderDialog(), nullptr);
    QToolButton* draft = screen->renderDialog()->qualityButton(QStringLiteral("draft"));
    ASSERT_TRUE(draft->isEnabled());
    click(draft);
    renderThroughTheDialog(*screen);
    // The standard render was started and then cancelled for the draft; it appears here because
    // qualities are noted at the start.
    EXPECT_EQ(qualities, (QList<RenderQuality>{RenderQuality::standard, RenderQuality::draft}));
    ASSERT_EQ(screen->state().stageName(), u"publish");
    EXPECT_EQ(card->text(), u"Render: render.mp4 \u00B7 Draft \u00B7 720p");
    EXPECT_EQ(store.load()[0].renderQuality, QStringLiteral("draft"));
    click(approve);
    // savePath has no value in this test, so nothing is exported; only the suggestion counts, and
    // it carries the draft mark after the project name.
    EXPECT_EQ(suggested, QStringList{QStringLiteral("Screen test (draft).mp4")});

    // Rendered again: a draft at first, as chosen last; standard chosen, the marks go.
    screen->openRender();
    ASSERT_NE(screen->renderDialog(), nullptr);
    EXPECT_EQ(screen->renderDialog()->runtimeLabel()->text(),
              screen->state().runtime() + QStringLiteral(" \u00B7 720p"));
    EXPECT_EQ(qualities.last(), RenderQuality::draft);
    click(screen->renderDialog()->qualityButton(QStringLiteral("standard")));
    renderThroughTheDialog(*screen);
    EXPECT_EQ(qualities.last(), RenderQuality::standard);
    EXPECT_EQ(card->text(), u"Render: render.mp4");
    // Standard is stored as no value at all, where a draft is stored as the word, so a project
    // without the entry reads as standard.
    EXPECT_EQ(store.load()[0].renderQuality, std::nullopt);
    suggested.clear();
    click(approve);
    EXPECT_EQ(suggested, QStringList{QStringLiteral("Screen test.mp4")});
}

// The save dialog suggests the project's own name, and the chat's publish card shows the name the
// user chose.
TEST_F(StudioScreenTest, FileNamesComeFromTheProjectsName)
{
    // The name has a character to keep and one to drop: the umlaut stays in the suggested file
    // name, the exclamation mark does not.
    auto screen = open(5, QStringLiteral("\u00DCber!"));
    click(screen->sceneEditor()->approveButton());
    ASSERT_NE(screen->renderDialog(), nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(screen->renderDialog()->run().phase(), RenderRun::Phase::done, 3000);
    click(screen->renderDialog()->button(QStringLiteral("Save a copy")));
    click(screen->renderDialog()->button(QStringLiteral("Done")));
    QTRY_VERIFY_WITH_TIMEOUT(screen->renderDialog() == nullptr, 2000);

    savePath = dir.filePath(QStringLiteral("Mein Film.mp4"));
    click(screen->sceneEditor()->approveButton());
    QTRY_COMPARE_WITH_TIMEOUT(screen->notice()->message(),
                              QStringLiteral("Published \u2014 exported to ") + *savePath, 3000);
    // One suggestion is from the dialog's copy button, which got no path because savePath was not
    // yet set, and one from publishing. Both are built from the project name, whereas the artifact
    // below takes the name of the chosen path.
    EXPECT_EQ(suggested,
              (QStringList{QStringLiteral("\u00DCber.mp4"), QStringLiteral("\u00DCber.mp4")}));
    const QList<ChatMessage> messages = screen->state().conversation()->messages();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().artifact, QStringLiteral("publish \u00B7 Mein Film.mp4"));
}

// Closing the window during a render asks; keeping it renders on, quitting cancels the render
// and waits for it to wind down.
TEST_F(StudioScreenTest, ClosingTheWindowDuringARenderAsks)
{
    renderUntilCancelled = true;
    MainWindow window;
    // The unique_ptr gives the screen up because it now lives in the window. The close guard keeps
    // a bare pointer to it, so it may only be called while the window still holds the screen.
    StudioScreen* screen = open().release();
    window.setRoot(screen);
    window.setCloseGuard([screen] { return screen->confirmQuit(); });
    window.show();
    QLineEdit* headline = screen->sceneEditor()->headlineField();
    headline->setFocus();
    click(screen->topBar()->renderButton());
    ASSERT_NE(screen->renderDialog(), nullptr);
    // The question depends on the busy callback, so the render must really have begun before the
    // window is closed.
    QTRY_VERIFY_WITH_TIMEOUT(renderRunning, 3000);

    // Keys typed in the window behind the dialog reach no field.
    QWidget* behind = window.focusWidget();
    ASSERT_NE(behind, nullptr);
    QTest::keyClicks(behind, QStringLiteral("zz"));
    EXPECT_EQ(screen->state().scene().headline, sampleScenes()[1].headline);

    QString asked;
    // Armed before close(), which runs the guard and does not return until the question is
    // answered.
    answerWhenAsked(QStringLiteral("quitDuringRender"), QStringLiteral("Keep rendering"), &asked);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(asked, u"A render is running. Cancel it and quit?");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(renderRunning);
    EXPECT_FALSE(renderCancelled);
    ASSERT_NE(screen->renderDialog(), nullptr);

    // Emptied so that the same text below proves the question was asked a second time.
    asked.clear();
    answerWhenAsked(QStringLiteral("quitDuringRender"), QStringLiteral("Cancel render and quit"),
                    &asked);
    // Closing takes a while here: the render notices the cancel within about 10 ms, winds down for
    // 100 ms, and only then may the guard let the window go.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(asked, u"A render is running. Cancel it and quit?");
    EXPECT_TRUE(renderCancelled);
    EXPECT_FALSE(renderRunning) << "the window went before the render wound down";
    EXPECT_FALSE(window.isVisible());
}

// Without a render running the window closes at once.
TEST_F(StudioScreenTest, ClosingTheWindowWithoutARenderDoesNotAsk)
{
    MainWindow window;
    StudioScreen* screen = open().release();
    window.setRoot(screen);
    window.setCloseGuard([screen] { return screen->confirmQuit(); });
    window.show();
    // No answer is armed, so a question shown here would leave close() waiting instead of
    // returning true.
    EXPECT_TRUE(window.close());
}

TEST_F(StudioScreenTest, UndoRedoAndSelectionShowTheDocumentsChartData)
{
    auto screen = open();
    TimelinePanel* timeline = screen->timeline();
    const auto blocks = timeline->currentLayout().videoBlocks;
    const auto select = [&](int index) {
        QTest::mouseClick(timeline, Qt::LeftButton, {}, blocks[index].center().toPoint());
    };
    // From here the test makes two edits in different rows, the value in row 0 and the label in
    // row 1. Each counts as one undo step, so two undos lead back to the original data.
    select(2); // the bar chart
    ChartDataEditor* chart = screen->sceneEditor()->chartEditor();
    ASSERT_EQ(chart->rowCount(), 4);
    QLineEdit* value = chart->valueField(0);
    value->setFocus();
    // Selecting everything makes the typed character replace the old content: 37 becomes 9, not
    // 379.
    value->selectAll();
    QTest::keyClicks(value, QStringLiteral("9"));
    QLineEdit* label = chart->labelField(1);
    label->setFocus();
    label->selectAll();
    QTest::keyClicks(label, QStringLiteral("D"));
    ASSERT_EQ(screen->state().scene().chartData[0].value, 9.0);

    QPushButton* undo = screen->sceneEditor()->undoButton();
    QPushButton* redo = screen->sceneEditor()->redoButton();
    click(undo);
    click(undo);
    EXPECT_EQ(chart->valueField(0)->text(), u"37");
    EXPECT_EQ(chart->labelField(1)->text(), u"Delhi");
    // One redo brings back only the older edit, the value 9; the undo after it returns to the
    // original data for the next part.
    click(redo);
    EXPECT_EQ(chart->valueField(0)->text(), u"9");
    click(undo);

    // Away and back: still the document's values, and the next edit keeps them.
    select(0);
    select(2);
    EXPECT_EQ(chart->valueField(0)->text(), u"37");
    EXPECT_EQ(chart->labelField(1)->text(), u"Delhi");
    // Moves the cursor to the end without selecting, so the character is appended. The edit is
    // made in row 3 to show that the other rows are written with the document's values, not with
    // text left over from the undone edits.
    chart->labelField(3)->setFocus();
    chart->labelField(3)->end(false);
    QTest::keyClicks(chart->labelField(3), QStringLiteral("!"));
    const QList<ChartDatum> data = screen->state().scene().chartData;
    EXPECT_EQ(data[0], (ChartDatum{QStringLiteral("Tokyo"), 37.0}));
    EXPECT_EQ(data[1], (ChartDatum{QStringLiteral("Delhi"), 32.0}));
    EXPECT_EQ(data[3].label, u"Sao Paulo!");
}

TEST_F(StudioScreenTest, SendingInTheChatKeepsTheFocusInTheComposer)
{
    auto screen = open();
    screen->state().selectScene(2); // a chart: its data fields are in the focus chain
    // QApplication::focusWidget() reports a widget only while one of the program's windows is
    // active, so the screen is activated before focus is checked.
    QApplication::setActiveWindow(screen.get());
    AgentChat* chat = screen->sidePanel()->chat();
    QLineEdit* composer = chat->composerField();
    composer->setFocus();
    QTest::keyClicks(composer, QStringLiteral("make it shorter"));
    QTest::keyClick(composer, Qt::Key_Return);
    ASSERT_TRUE(screen->state().conversation()->busy());
    ASSERT_EQ(QApplication::focusWidget(), composer);
    // Typed into whatever holds the focus while the agent is busy. Had the focus moved on to the
    // chart fields, the first label would no longer read Tokyo.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
    EXPECT_EQ(screen->sceneEditor()->chartEditor()->labelField(0)->text(), u"Tokyo");
    QTRY_VERIFY_WITH_TIMEOUT(!screen->state().conversation()->busy(), 3000);
    EXPECT_EQ(QApplication::focusWidget(), composer);
    QTest::keyClicks(composer, QStringLiteral("next"));
    // The exact text shows that neither the sent message nor the x typed during the wait is left
    // in the field.
    EXPECT_EQ(composer->text(), u"next");
}

TEST_F(StudioScreenTest, ARevisionWithoutAUsableAnswerSaysSo)
{
    // Each entry is the model's text alone. It is wrapped in a well-formed chat response below, so
    // the request itself succeeds and the failure lies in reading the answer as a scene.
    const struct {
        const char* answer;
        const char* why;
    } cases[] = {
        {"I would rather not.", "no object"},
        {R"({"headline": "Eight)", "not JSON"},
        {R"({"headline": 8})", "a number for a text"},
        {R"({"title": "Eight billion"})", "neither text given"},
    };
    auto screen = open();
    for (const auto& c : cases) {
        const Json answer = {{"model", "qwen2.5:latest"},
                             {"message", {{"role", "assistant"}, {"content", c.answer}}},
                             {"done", true}};
        server.route("POST", QStringLiteral("/api/chat"),
                     test::ScriptedResponse::json(QByteArray::fromStdString(answer.dump())));
        // Counted anew on each turn because one screen serves all the cases, and the comparison
        // should cover this turn alone.
        const qsizetype bubbles = screen->sidePanel()->chat()->bubbleCount();
        click(screen->sceneEditor()->reviseButton());
        auto* prompt = screen->findChild<QDialog*>(QStringLiteral("revisionPrompt"));
        ASSERT_NE(prompt, nullptr);
        auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("instruction"));
        QTest::keyClicks(field, QStringLiteral("spell it out"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->state().revising(), 3000);
        EXPECT_EQ(screen->notice()->message(), u"The agent's answer had no usable scene") << c.why;
        EXPECT_EQ(screen->state().scene().headline, sampleScenes()[1].headline) << c.why;
        EXPECT_FALSE(screen->state().canUndo()) << c.why;
        EXPECT_EQ(screen->sidePanel()->chat()->bubbleCount(), bubbles) << "no \"Revised\" line";
        // The next turn looks the prompt up by the same name, so this one has to be gone first or
        // the search could return it again.
        QTRY_VERIFY_WITH_TIMEOUT(
            screen->findChild<QDialog*>(QStringLiteral("revisionPrompt")) == nullptr, 2000);
    }
}

TEST_F(StudioScreenTest, TheCapabilityBarShowsTheProjectsRuntime)
{
    auto screen = open();
    QLabel* runtime = screen->capabilityBar()->runtimeLabel();
    EXPECT_EQ(runtime->text(), u"runtime: motion") << "a new project renders with Motion";
    screen->state().setRuntime(QStringLiteral("ffmpeg"));
    EXPECT_EQ(runtime->text(), u"runtime: ffmpeg");
}

TEST_F(StudioScreenTest, TheProjectChipOpensAMenuThatRenames)
{
    auto screen = open();
    click(screen->topBar()->projectChip());
    QMenu* menu = nullptr;
    // The popup is polled for because it need not be up when the click returns. It is a window of
    // its own, so it is looked for through the application and not among the screen's children.
    ASSERT_TRUE(test::waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
    // value(0) gives null for an empty menu where indexing would be out of range, so the assertion
    // below can report it.
    QAction* rename = menu->actions().value(0);
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->text(), u"Rename\u2026");
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(rename).center());

    auto* dialog = screen->findChild<QInputDialog*>(QStringLiteral("renameProject"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->textValue(), u"Screen test");
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("  Bees, explained "));
    QTest::keyClick(field, Qt::Key_Return);
    // Outer blanks are trimmed and inner ones kept: "  Bees, explained " becomes "Bees,
    // explained".
    EXPECT_EQ(screen->state().projectName(), u"Bees, explained");
    EXPECT_EQ(screen->topBar()->projectChip()->name(), u"Bees, explained");
    ASSERT_FALSE(store.load().isEmpty());
    // Read straight after Return, with no wait or flush: a rename is saved at once, while typing
    // in a scene is saved after a pause.
    EXPECT_EQ(store.load()[0].name, u"Bees, explained") << "saved";
}

// Nothing typed is lost when the window, and with it the program, closes one frame after a
// keystroke: the save that waits for typing to pause is written first.
TEST_F(StudioScreenTest, AKeystrokeSurvivesClosingTheWindowOneFrameLater)
{
    const QString file = dir.filePath(QStringLiteral("preferences.ini"));
    SettingsPreferences settings(file);
    ProjectStore onDisk(settings);
    // Has to come before open(), which passes this pointer on. The store is declared before the
    // window, so it is still there for the save made while closing.
    projects = &onDisk;
    auto window = std::make_unique<MainWindow>();
    StudioScreen* screen = open().release();
    window->setRoot(screen);
    window->setCloseGuard([screen] { return screen->confirmQuit(); });
    window->show();
    QLineEdit* headline = screen->sceneEditor()->headlineField();
    headline->setFocus();
    headline->end(false);
    QTest::keyClicks(headline, QStringLiteral("!"));
    // Confirms the premise: the keystroke is in the state but not yet written, so what is found on
    // disk later must come from closing.
    ASSERT_TRUE(screen->state().savePending());
    QTest::qWait(16);
    EXPECT_TRUE(window->close());
    window.reset(); // as at the program's end

    // The file is read through a second object after the window is destroyed, so the result does
    // not depend on the store that wrote it.
    SettingsPreferences reader(file);
    const QList<StudioProject> saved = ProjectStore(reader).load();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].scenes[1].headline, sampleScenes()[1].headline + u'!');
}

TEST_F(StudioScreenTest, TheGalleriesImportAndAskBeforeRemovingAFileASceneUses)
{
    QProcess ffmpeg;
    const QString picture = dir.filePath(QStringLiteral("beach.png"));
    // Makes a real picture with the ffmpeg program, which must be on the path: one 320x180 frame
    // of a generated test pattern. A missing program shows up in the assertion on
    // waitForFinished().
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("smptebars=s=320x180"), QStringLiteral("-frames:v"),
                  QStringLiteral("1"), picture});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    // Has a picture's extension but plain text inside, so it can be refused only by its content.
    // It is closed before the import so that the text is on disk.
    const QString notes = dir.filePath(QStringLiteral("notes.png"));
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();

    // Each object refers to the one before it and the screen is declared last. Locals are
    // destroyed in reverse order, so the screen goes before the shelf it shows.
    SystemCommandRunner runner;
    MediaLibrary library(runner, dir.filePath(QStringLiteral("library")));
    MediaShelf shelf(library);
    media = &shelf;
    auto screen = open();
    screen->state().selectRail(0);
    MediaGallery* gallery = screen->sidePanel()->gallery();
    ASSERT_NE(gallery, nullptr);
    EXPECT_TRUE(gallery->tiles().isEmpty());

    // Dropped files go to the library; the refused one is named in the gallery.
    Q_EMIT gallery->importRequested(MediaKind::image, {notes, picture});
    QTRY_COMPARE_WITH_TIMEOUT(gallery->tiles().size(), qsizetype(1), 10000);
    // The refused file comes first in the request, which shows that a refusal does not stop the
    // rest. The refusals are read only after the shelf is idle, when the whole batch has been
    // handled.
    QTRY_VERIFY_WITH_TIMEOUT(!shelf.busy(MediaKind::image), 10000);
    const QList<QLabel*> refusals = gallery->refusalBox()->findChildren<QLabel*>();
    ASSERT_FALSE(refusals.isEmpty());
    EXPECT_EQ(refusals.first()->text(), QStringLiteral("notes.png is not a picture"));
    // A copy, because the path is needed for the check on disk after the item has left the shelf.
    const MediaItem item = shelf.items().first();

    // The third scene shows the picture: removing it asks first, and Keep keeps it.
    QList<Scene> withBackground = sampleScenes();
    withBackground[2].background = SceneBackground{QStringLiteral("image"), item.file, 0.0};
    scenes = withBackground;
    // The new screen is built before the assignment destroys the old one, so both share the shelf
    // for a moment. Pointers into the old screen are dead afterwards, which is why the gallery is
    // fetched again.
    screen = open();
    screen->state().selectRail(0);
    gallery = screen->sidePanel()->gallery();
    ASSERT_NE(gallery, nullptr);
    ASSERT_EQ(gallery->tiles().size(), 1);
    click(gallery->tiles().first()->findChild<QToolButton*>(QStringLiteral("removeMedia")));
    auto* box = screen->findChild<QMessageBox*>(QStringLiteral("removeMedia"));
    ASSERT_NE(box, nullptr);
    // The question counts scenes from one: the background was set at index 2, so it speaks of
    // scene 3.
    EXPECT_EQ(box->text(),
              QStringLiteral("Scene 3 uses this picture. Remove it from the library?"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    click(answer(box, QStringLiteral("Keep")));
    QTRY_VERIFY_WITH_TIMEOUT(
        screen->findChild<QMessageBox*>(QStringLiteral("removeMedia")) == nullptr, 2000);
    EXPECT_EQ(shelf.items().size(), 1);

    click(gallery->tiles().first()->findChild<QToolButton*>(QStringLiteral("removeMedia")));
    box = screen->findChild<QMessageBox*>(QStringLiteral("removeMedia"));
    ASSERT_NE(box, nullptr);
    click(answer(box, QStringLiteral("Remove")));
    QTRY_VERIFY_WITH_TIMEOUT(shelf.items().isEmpty(), 2000);
    EXPECT_TRUE(gallery->tiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(item.path));

    // A file nothing uses goes without a question.
    test::runAsync(shelf.import({picture}, MediaKind::image));
    // runAsync() returns when the import has finished, so the tile of the screen still open can be
    // counted without waiting.
    ASSERT_EQ(gallery->tiles().size(), 1) << "the gallery follows the library";
    // Without a value, open() falls back to the sample scenes, so the picture is no longer used by
    // a scene and can go without a question.
    scenes.reset();
    screen = open();
    screen->state().selectRail(0);
    gallery = screen->sidePanel()->gallery();
    ASSERT_NE(gallery, nullptr);
    ASSERT_EQ(gallery->tiles().size(), 1);
    click(gallery->tiles().first()->findChild<QToolButton*>(QStringLiteral("removeMedia")));
    EXPECT_EQ(screen->findChild<QMessageBox*>(QStringLiteral("removeMedia")), nullptr);
    EXPECT_TRUE(shelf.items().isEmpty());
    // The shelf is a local of this test, so the fixture's pointer is cleared before it would
    // dangle.
    media = nullptr;
}

TEST_F(StudioScreenTest, TheLibrarysItemsReachTheInspectorThePreviewAndTheTimeline)
{
    // The items are made by hand, without a library or an import. Only the picture is written to
    // disk, since the preview has to decode it; the song's file is never created, as the test uses
    // just its details.
    QImage red(320, 180, QImage::Format_RGB32);
    red.fill(QColor(220, 30, 30));
    MediaItem picture;
    picture.kind = MediaKind::image;
    picture.file = QString(64, u'a') + QStringLiteral(".png");
    picture.name = QStringLiteral("Red.png");
    picture.path = dir.filePath(picture.file);
    ASSERT_TRUE(red.save(picture.path));
    MediaItem song;
    song.kind = MediaKind::music;
    song.file = QString(64, u'c') + QStringLiteral(".mp3");
    song.name = QStringLiteral("Bed.mp3");
    song.seconds = 10.0;
    song.path = dir.filePath(song.file);
    SystemCommandRunner runner;
    BackgroundFrames stills(runner);
    // Set before open(), which passes it to the preview. It is declared before the screen and so
    // outlives it.
    frames = &stills;
    auto screen = open(5); // compose
    StudioState& state = screen->state();
    SceneEditorPanel* inspector = screen->sceneEditor();
    PreviewCard* card = screen->preview()->card();

    screen->setMediaItems({picture, song});
    // The song gets no background tile: one tile for no background and one for the picture make
    // two.
    ASSERT_EQ(inspector->backgroundTiles().size(), 2) << "None and the picture";
    EXPECT_TRUE(inspector->musicBox()->isVisible()) << "the compose gate offers the music";
    click(inspector->backgroundTiles()[1]);
    ASSERT_TRUE(state.scene().background.has_value());
    EXPECT_EQ(state.scene().background->file, picture.file);
    QTRY_VERIFY_WITH_TIMEOUT(!card->background().isNull(), 5000);
    // The picture was filled with a red of 220; the looser bound leaves room for small colour
    // shifts when it is decoded and scaled.
    EXPECT_GT(card->background().pixelColor(10, 10).red(), 200) << "the picture, off the UI thread";
    EXPECT_TRUE(state.renderOutdated() || !state.renderPath()) << "no render yet";

    click(inspector->undoButton());
    EXPECT_FALSE(state.scene().background.has_value());
    EXPECT_TRUE(card->background().isNull()) << "back to the designed backdrop";
    click(inspector->redoButton());
    // No wait this time: the still decoded earlier is reused, so it must be there as soon as the
    // redo returns.
    EXPECT_FALSE(card->background().isNull()) << "kept: shown at once";

    // Music dropped on the timeline becomes the bed; the lane shows it; it is saved.
    Q_EMIT screen->timeline()->musicDropped(song.file);
    ASSERT_TRUE(state.music().has_value());
    EXPECT_EQ(*state.music(), (MusicBed{song.file, -6.0}));
    EXPECT_FALSE(screen->timeline()->currentLayout().musicLane.isEmpty());
    EXPECT_EQ(inspector->musicBox()->currentText(), song.name);
    EXPECT_EQ(state.renderJob().music, state.music());
    // Writes the pending save now; without it the store could still hold the project as it was
    // before the music was added.
    state.flush();
    EXPECT_EQ(store.load()[0].music, state.music());

    // A picture dropped on another scene's block: that scene, selected, with its background.
    Q_EMIT screen->timeline()->backgroundDropped(
        3, SceneBackground{QStringLiteral("image"), picture.file});
    EXPECT_EQ(state.selected(), 3);
    EXPECT_EQ(state.scenes()[3].background->file, picture.file);

    // The file leaves the library: the designed backdrop with a warning, the inspector says so.
    screen->setMediaItems({song});
    EXPECT_TRUE(card->background().isNull());
    EXPECT_TRUE(card->backgroundMissing());
    EXPECT_TRUE(inspector->backgroundNote()->isVisible());
    frames = nullptr;
}
