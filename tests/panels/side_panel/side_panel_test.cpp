/*
 * Checks the side panel at two levels: the plain layout functions that give titles, dots and
 * status texts, and a real SidePanel on screen, driven by simulated keys and clicks. The widget
 * tests share a fixture that owns the panel and a short conversation. Its showChat opens view 4
 * and hands back the chat, which is null once view 1 has replaced it. The tests fill the chat
 * through setConversation and read the outcome from its widgets or from a signal spy.
 */
#include "panels/side_panel/side_panel.h"
#include "panels/side_panel/side_panel_layout.h"
#include "theme/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace corvana;

TEST(SidePanelLayout, HeadersGalleriesAndStatus)
{
    EXPECT_EQ(side_panel::header(4).title, u"Agent");
    EXPECT_EQ(side_panel::header(4).dot, palette::violet);
    EXPECT_EQ(side_panel::header(1).title, u"Clips");
    EXPECT_EQ(side_panel::header(1).dot, palette::cyan);
    const QString voice = side_panel::voiceNote().body;
    EXPECT_TRUE(voice.startsWith(u"Select a scene and use \u201CGenerate narration\u201D in the "
                                 u"inspector \u2014 the voice is synthesized on "));
#ifdef Q_OS_MACOS
    EXPECT_TRUE(voice.contains(u"on your Mac and"));
#else
    EXPECT_TRUE(voice.contains(u"on your computer and"));
#endif
    // An unset optional is a third state beside true and false: nothing is known about the agent
    // yet, so the text says neither online nor offline.
    EXPECT_EQ(side_panel::statusLine(std::nullopt, {}).text, u"connecting\u2026");
    EXPECT_EQ(side_panel::statusLine(true, QStringLiteral("qwen2.5:latest")).color, palette::green);
    EXPECT_EQ(side_panel::statusLine(false, QStringLiteral("m")).text, u"agent offline");
    // Two conditions must hold together: the text has something other than blanks, and the flag is
    // true. Blanks around real words do no harm.
    EXPECT_FALSE(side_panel::shouldSend(QStringLiteral("   "), true));
    EXPECT_FALSE(side_panel::shouldSend(QStringLiteral("hi"), false));
    EXPECT_TRUE(side_panel::shouldSend(QStringLiteral(" hi "), true));
}

class AgentChatTest : public ::testing::Test {
protected:
    SidePanel panel{AppTheme::dark()};
    QList<ChatMessage> messages{{ChatRole::user, QStringLiteral("Make a video"), {}},
                                {ChatRole::agent, QStringLiteral("Here is the plan"),
                                 QStringLiteral("scene_plan \u00B7 5 scenes \u00B7 23s")}};

    AgentChat* showChat()
    {
        panel.resize(300, 420);
        panel.showView(4);
        panel.show();
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in
        // a function that returns a pointer.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
        return panel.chat();
    }
};

TEST_F(AgentChatTest, TheComposerSendsTheLineAsTypedAndNeverABlankOne)
{
    AgentChat* chat = showChat();
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(panel.titleLabel()->text(), u"AGENT");
    chat->setConversation(messages, false);
    QSignalSpy sent(chat, &AgentChat::sendRequested);
    QLineEdit* field = chat->composerField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(field->text(), u"   ") << "blanks stay in the field";
    field->clear();
    QTest::keyClicks(field, QStringLiteral(" punchier please "));
    QTest::mouseClick(chat->sendButton(), Qt::LeftButton);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent[0][0].toString(), u" punchier please ");
    EXPECT_TRUE(field->text().isEmpty());

    // While a reply is awaited nothing can be typed or sent, and the thinking row shows.
    // The field keeps the focus, so the keys go nowhere else.
    chat->setConversation(messages, true);
    // The earlier send left the field empty, so text found here could only come from these keys.
    QTest::keyClicks(field, QStringLiteral("more"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(sent.count(), 1);
    EXPECT_TRUE(field->isEnabled());
    EXPECT_FALSE(chat->sendButton()->isEnabled());
    EXPECT_TRUE(chat->thinkingRow()->isVisible());
    chat->setConversation(messages, false);
    EXPECT_FALSE(chat->thinkingRow()->isVisible());
}

TEST_F(AgentChatTest, MessagesArePlainTextWithArtifactCardsAndTheListFollowsTheEnd)
{
    AgentChat* chat = showChat();
    // Markup in a message must come out as typed characters; a label left on Qt's automatic format
    // would show the words in bold.
    messages.append({ChatRole::agent, QStringLiteral("<b>not bold</b>"), {}});
    chat->setConversation(messages, false);
    EXPECT_EQ(chat->bubbleCount(), 3);
    const QList<QLabel*> texts = chat->findChildren<QLabel*>(QStringLiteral("bubbleText"));
    ASSERT_EQ(texts.size(), 3);
    for (QLabel* text : texts)
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
    const QList<QLabel*> artifacts = chat->findChildren<QLabel*>(QStringLiteral("artifactText"));
    ASSERT_EQ(artifacts.size(), 1);
    EXPECT_EQ(artifacts[0]->text(), u"scene_plan \u00B7 5 scenes \u00B7 23s");
    // Lets the event loop run, so that a scroll started late by the first fill would show in the
    // value read next.
    QTest::qWait(50);
    EXPECT_EQ(chat->messageList()->verticalScrollBar()->value(), 0)
        << "not scrolled when first created";

    // Twelve wrapped lines overflow a panel 420 pixels high, so the list has somewhere to scroll.
    // With a maximum of 0 the last comparison would hold without any movement.
    for (int i = 0; i < 12; ++i)
        messages.append({ChatRole::agent,
                         QStringLiteral("A long line number %1 that wraps over "
                                        "several lines of the bubble.")
                             .arg(i),
                         {}});
    chat->setConversation(messages, false);
    QScrollBar* bar = chat->messageList()->verticalScrollBar();
    // Following has to be seen on before it is waited off. Waiting only for false could succeed
    // before the scroll had begun, and the bar would be read too early.
    QTRY_VERIFY_WITH_TIMEOUT(chat->following(), 500);
    QTRY_VERIFY_WITH_TIMEOUT(!chat->following(), 1000);
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(AgentChatTest, ASectionShowsItsPlaceholderAndTheCollapseButtonReports)
{
    showChat();
    QSignalSpy collapse(&panel, &SidePanel::collapseClicked);
    panel.showView(1);
    EXPECT_EQ(panel.chat(), nullptr);
    EXPECT_EQ(panel.titleLabel()->text(), u"CLIPS");
    EXPECT_EQ(panel.collapseButton()->toolTip(), u"Collapse panel");
    QTest::mouseClick(panel.collapseButton(), Qt::LeftButton);
    EXPECT_EQ(collapse.count(), 1);
    // Going back to view 4 builds the chat again, so a pointer kept from before the switch must
    // not be used.
    panel.showView(4);
    ASSERT_NE(panel.chat(), nullptr);
    EXPECT_EQ(panel.chat()->statusLabel()->text(), u"connecting\u2026") << "a new chat";
}
