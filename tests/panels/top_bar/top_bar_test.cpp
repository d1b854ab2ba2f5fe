/*
 * Covers the top bar and the rail, each first through its plain layout functions and then as a
 * shown widget. The function tests fix texts, colours and positions; the widget tests click real
 * controls and count the signals. The rail's clicks are aimed with the panel's own layout, so they
 * follow the buttons if the geometry changes.
 */
#include "panels/rail/rail_layout.h"
#include "panels/rail/rail_panel.h"
#include "panels/top_bar/top_bar.h"
#include "panels/top_bar/top_bar_layout.h"
#include "theme/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace corvana;

TEST(TopBarLayout, ServiceTooltips)
{
    // Of the media states only up reads as online; down and unknown share one text that offers the
    // start. While the provider is starting, the tooltip speaks of that alone and leaves the agent
    // out.
    const struct {
        bool agent;
        MediaPhase media;
        const char16_t* tip;
    } cases[] = {
        {false, MediaPhase::unknown, u"Agent: offline \u00B7 Media: offline \u2014 click to start"},
        {true, MediaPhase::down, u"Agent: online \u00B7 Media: offline \u2014 click to start"},
        {false, MediaPhase::up, u"Agent: offline \u00B7 Media: online"},
        {true, MediaPhase::up, u"Agent: online \u00B7 Media: online"},
        {true, MediaPhase::starting, u"Starting the media provider\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(top_bar::serviceTooltip(c.agent, c.media), QString::fromUtf16(c.tip));
    EXPECT_EQ(top_bar::agentDot(false), palette::amber);
    EXPECT_EQ(top_bar::mediaDot(MediaPhase::up), palette::green);
    EXPECT_EQ(top_bar::mediaDot(MediaPhase::unknown), palette::amber);
    EXPECT_DOUBLE_EQ(top_bar::chipWidth(400, 150), 150);
    // The chip gets the width its name needs, but no more than half of the free 400 pixels, here
    // 200 instead of 900.
    EXPECT_DOUBLE_EQ(top_bar::chipWidth(400, 900), 200);
#ifndef Q_OS_MACOS
    EXPECT_EQ(top_bar::localTooltip(),
              u"Everything runs on your computer \u2014 no cloud, no API keys, no cost");
#endif
}

TEST(TopBar, EachControlReportsAndALongNameIsCutAtHalfTheFreeWidth)
{
    TopBar bar(AppTheme::dark());
    bar.resize(1100, 52);
    bar.setProjectName(QString(200, u'x'));
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy home(&bar, &TopBar::homeClicked);
    QSignalSpy service(&bar, &TopBar::serviceClicked);
    QSignalSpy render(&bar, &TopBar::renderClicked);
    QSignalSpy settings(&bar, &TopBar::settingsClicked);
    QTest::mouseClick(bar.homeButton(), Qt::LeftButton);
    QTest::mouseClick(bar.serviceStatus(), Qt::LeftButton);
    QTest::mouseClick(bar.renderButton(), Qt::LeftButton);
    QTest::mouseClick(bar.settingsButton(), Qt::LeftButton);
    EXPECT_EQ(home.count() + service.count() + render.count() + settings.count(), 4);
    EXPECT_EQ(bar.homeButton()->toolTip(), u"Home");
    EXPECT_EQ(bar.settingsButton()->toolTip(), u"Settings & providers");

    ProjectChip* chip = bar.projectChip();
    EXPECT_TRUE(chip->shownText().endsWith(u'\u2026'));
    // The long name stops the chip at half of the free width, so the gap that is left should be
    // about as wide as the chip. The tolerance of 24 pixels leaves room for the spacing around the
    // widgets.
    const int freeAfterChip = bar.serviceStatus()->geometry().left() - chip->geometry().right();
    EXPECT_NEAR(chip->width(), freeAfterChip, 24) << "the chip and the space after it share";
    EXPECT_EQ(bar.renderButton()->width(), bar.renderButton()->sizeHint().width());

    bar.setProjectName(QStringLiteral("Short"));
    EXPECT_EQ(chip->shownText(), u"Short");

    bar.setProviderStatus(false, MediaPhase::up);
    EXPECT_EQ(bar.serviceStatus()->toolTip(), u"Agent: offline \u00B7 Media: online");
}

TEST(RailLayout, ItemsFromTheTopAndTheChatAtTheBottom)
{
    const rail::Layout layout = rail::layout(600);
    ASSERT_EQ(layout.buttons.size(), 5);
    EXPECT_DOUBLE_EQ(layout.buttons[0].top(), rail::top);
    EXPECT_DOUBLE_EQ(layout.buttons[4].bottom(), 600 - rail::top);
    EXPECT_LT(layout.buttons[3].bottom(), layout.divider.top());
    EXPECT_LT(layout.divider.bottom(), layout.buttons[4].top());
    EXPECT_EQ(rail::hitTest(layout, layout.buttons[2].center()), 2);
    EXPECT_EQ(rail::hitTest(layout, QPointF(28, 400)), -1);
    // Too short a rail never lets the chat button overlap the others.
    const rail::Layout tiny = rail::layout(100);
    // Placed from the bottom as above, the chat button would end at 100 - rail::top, in among the
    // others; it has to go below the fourth button instead.
    EXPECT_GT(tiny.buttons[4].top(), tiny.buttons[3].bottom());
    EXPECT_EQ(rail::items()[4].label, u"Agent chat");
}

TEST(RailPanel, ClicksReportTheirItem)
{
    RailPanel panel(AppTheme::dark());
    panel.resize(56, 600);
    panel.show();
    QSignalSpy clicked(&panel, &RailPanel::itemClicked);
    const rail::Layout layout = panel.currentLayout();
    // The last item is clicked first, so the recorded numbers also prove the order of the signals.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, layout.buttons[4].center().toPoint());
    QTest::mouseClick(&panel, Qt::LeftButton, {}, layout.buttons[1].center().toPoint());
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked[0][0].toInt(), 4);
    EXPECT_EQ(clicked[1][0].toInt(), 1);
}
