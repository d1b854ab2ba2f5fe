#include "screens/studio_screen.h"

#include "panels/capability_bar/capability_bar.h"
#include "panels/notice/notice_toast.h"
#include "panels/preview/preview_panel.h"
#include "panels/rail/rail_panel.h"
#include "panels/render_dialog/render_dialog.h"
#include "panels/scene_editor/scene_editor_panel.h"
#include "panels/side_panel/side_panel.h"
#include "panels/timeline/timeline_panel.h"
#include "panels/top_bar/top_bar.h"
#include "services/agent_service.h"
#include "services/conversation_controller.h"
#include "services/memory_preferences.h"
#include "services/project_store.h"
#include "theme/theme.h"

#include "async_test.h"
#include "test_http_server.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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

class StudioScreenTest : public ::testing::Test {
protected:
    MemoryPreferences preferences;
    ProjectStore store{preferences};
    test::TestHttpServer server;
    AgentService agent{std::make_unique<OllamaClient>(server.baseUrl())};
    ManualFrameTicker* ticker = nullptr;
    QTemporaryDir dir;
    std::optional<QString> savePath;
    int renders = 0;
    int homeCalls = 0;

    void SetUp() override
    {
        const Json answer = {{"model", "qwen2.5:latest"},
                             {"message", {{"role", "assistant"}, {"content", "On it."}}},
                             {"done", true}};
        server.route("POST", QStringLiteral("/api/chat"),
                     test::ScriptedResponse::json(QByteArray::fromStdString(answer.dump())));
    }

    std::unique_ptr<StudioScreen> open(int stage = 2)
    {
        StudioOpening opening;
        opening.projectId = QStringLiteral("proj_1");
        opening.projectName = QStringLiteral("Screen test");
        opening.stage = stage;
        opening.scenes = sampleScenes();
        StudioServices services;
        services.projects = &store;
        services.agent = &agent;
        services.chooseSavePath = [this](const QString&) { return savePath; };
        StudioViewServices view;
        view.renderJobs.render = [this](Json, QString, QString,
                                        RenderProgressCallback) -> QCoro::Task<RenderResult> {
            ++renders;
            co_await pause(20ms);
            const QString path = dir.filePath(QStringLiteral("render.mp4"));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("mp4");
            co_return RenderResult{path, 23.0, 3};
        };
        auto manual = std::make_unique<ManualFrameTicker>();
        ticker = manual.get();
        auto screen = std::make_unique<StudioScreen>(
            std::make_unique<StudioState>(std::move(opening), std::move(services),
                                          std::move(manual)),
            std::move(view), [this] { ++homeCalls; }, [] {}, AppTheme::dark());
        screen->resize(1440, 900);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        return screen;
    }

    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
};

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
    QPushButton* approve = screen->sceneEditor()->approveButton();
    click(approve);
    EXPECT_EQ(screen->notice()->message(), u"scene_plan approved \u2192 entering assets\u2026");
    EXPECT_TRUE(screen->notice()->isVisible());
    click(approve);
    click(approve);
    EXPECT_EQ(screen->state().stageName(), u"compose");
    EXPECT_EQ(approve->text(), u"Render");
    QTRY_COMPARE_WITH_TIMEOUT(screen->sidePanel()->chat()->bubbleCount(), 9, 3000);

    click(approve); // opens the render dialog; the stage waits for the render
    ASSERT_NE(screen->renderDialog(), nullptr);
    EXPECT_EQ(screen->state().stageName(), u"compose");
    QTRY_COMPARE_WITH_TIMEOUT(screen->renderDialog()->run().phase(), RenderRun::Phase::done, 3000);
    EXPECT_EQ(screen->state().stageName(), u"publish");
    EXPECT_EQ(approve->text(), u"Export video");
    click(screen->renderDialog()->button(QStringLiteral("Done")));
    QTRY_VERIFY_WITH_TIMEOUT(screen->renderDialog() == nullptr, 2000);

    savePath = dir.filePath(QStringLiteral("published.mp4"));
    click(approve);
    QTRY_COMPARE_WITH_TIMEOUT(screen->notice()->message(),
                              QStringLiteral("Published \u2014 exported to ") + *savePath, 3000);
    EXPECT_TRUE(QFile::exists(*savePath));
    EXPECT_EQ(screen->state().stageName(), u"publish");
}

TEST_F(StudioScreenTest, TheTopBarRendersAtAnyStageAndTheRecordKeepsTheStage)
{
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
    const auto at = [rail](int item) {
        return rail->currentLayout().buttons.at(item).center().toPoint();
    };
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
    ticker->frame(4500ms); // 3.5 + 4.5 = 8.0: the third scene
    EXPECT_EQ(screen->state().selected(), 2);
    EXPECT_EQ(screen->preview()->card()->scene().id, sampleScenes()[2].id);
    EXPECT_EQ(headline->text(), sampleScenes()[2].headline);
    QTest::keyClicks(headline, QStringLiteral("!"));
    EXPECT_EQ(screen->state().scenes()[2].headline, sampleScenes()[2].headline + u'!');
    EXPECT_EQ(screen->state().scenes()[1].headline, sampleScenes()[1].headline);
}

TEST_F(StudioScreenTest, RevisionAsksForAnInstruction)
{
    const Json answer = {
        {"model", "qwen2.5:latest"},
        {"message", {{"role", "assistant"}, {"content", R"({"headline":"Eight billion"})"}}},
        {"done", true}};
    server.route("POST", QStringLiteral("/api/chat"),
                 test::ScriptedResponse::json(QByteArray::fromStdString(answer.dump())));
    auto screen = open();
    click(screen->sceneEditor()->reviseButton());
    auto* prompt = screen->findChild<QDialog*>(QStringLiteral("revisionPrompt"));
    ASSERT_NE(prompt, nullptr);
    auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("instruction"));
    EXPECT_EQ(field->placeholderText(), u"e.g. make it punchier, mention the year");
    QTest::keyClicks(field, QStringLiteral("spell it out"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(screen->state().revising());
    EXPECT_EQ(screen->sceneEditor()->reviseButton()->text(), u"Revising\u2026");
    QTRY_VERIFY_WITH_TIMEOUT(!screen->state().revising(), 3000);
    EXPECT_EQ(screen->state().scenes()[1].headline, u"Eight billion");
    EXPECT_EQ(screen->sceneEditor()->headlineField()->text(), u"Eight billion");
}

TEST_F(StudioScreenTest, UndoRedoAndSelectionShowTheDocumentsChartData)
{
    auto screen = open();
    TimelinePanel* timeline = screen->timeline();
    const auto blocks = timeline->currentLayout().videoBlocks;
    const auto select = [&](int index) {
        QTest::mouseClick(timeline, Qt::LeftButton, {}, blocks[index].center().toPoint());
    };
    select(2); // the bar chart
    ChartDataEditor* chart = screen->sceneEditor()->chartEditor();
    ASSERT_EQ(chart->rowCount(), 4);
    QLineEdit* value = chart->valueField(0);
    value->setFocus();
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
    click(redo);
    EXPECT_EQ(chart->valueField(0)->text(), u"9");
    click(undo);

    // Away and back: still the document's values, and the next edit keeps them.
    select(0);
    select(2);
    EXPECT_EQ(chart->valueField(0)->text(), u"37");
    EXPECT_EQ(chart->labelField(1)->text(), u"Delhi");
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
    QApplication::setActiveWindow(screen.get());
    AgentChat* chat = screen->sidePanel()->chat();
    QLineEdit* composer = chat->composerField();
    composer->setFocus();
    QTest::keyClicks(composer, QStringLiteral("make it shorter"));
    QTest::keyClick(composer, Qt::Key_Return);
    ASSERT_TRUE(screen->state().conversation()->busy());
    ASSERT_EQ(QApplication::focusWidget(), composer);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
    EXPECT_EQ(screen->sceneEditor()->chartEditor()->labelField(0)->text(), u"Tokyo");
    QTRY_VERIFY_WITH_TIMEOUT(!screen->state().conversation()->busy(), 3000);
    EXPECT_EQ(QApplication::focusWidget(), composer);
    QTest::keyClicks(composer, QStringLiteral("next"));
    EXPECT_EQ(composer->text(), u"next");
}

TEST_F(StudioScreenTest, ARevisionWithoutAUsableAnswerSaysSo)
{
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
        QTRY_VERIFY_WITH_TIMEOUT(
            screen->findChild<QDialog*>(QStringLiteral("revisionPrompt")) == nullptr, 2000);
    }
}

TEST_F(StudioScreenTest, TheCapabilityBarShowsTheProjectsRuntime)
{
    auto screen = open();
    QLabel* runtime = screen->capabilityBar()->runtimeLabel();
    EXPECT_EQ(runtime->text(), u"runtime: ffmpeg");
    screen->state().setRuntime(QStringLiteral("motion"));
    EXPECT_EQ(runtime->text(), u"runtime: motion");
}

TEST_F(StudioScreenTest, TheProjectChipOpensAMenuThatRenames)
{
    auto screen = open();
    click(screen->topBar()->projectChip());
    QMenu* menu = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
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
    EXPECT_EQ(screen->state().projectName(), u"Bees, explained");
    EXPECT_EQ(screen->topBar()->projectChip()->name(), u"Bees, explained");
    ASSERT_FALSE(store.load().isEmpty());
    EXPECT_EQ(store.load()[0].name, u"Bees, explained") << "saved";
}
