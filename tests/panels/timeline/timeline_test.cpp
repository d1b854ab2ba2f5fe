#include "panels/timeline/timeline_layout.h"
#include "panels/timeline/timeline_panel.h"
#include "theme/theme.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::timeline;

namespace {

Scene timed(const char* id, double start, double end, QString headline = QString(),
            QString subtitle = QString())
{
    Scene scene;
    scene.id = QString::fromLatin1(id);
    scene.startSeconds = start;
    scene.endSeconds = end;
    scene.headline = std::move(headline);
    scene.subtitle = std::move(subtitle);
    return scene;
}

} // namespace

TEST(TimelineLayout, WeightsFollowDurationsToATenth)
{
    const struct {
        double seconds;
        qint64 weight;
    } cases[] = {{3.5, 35}, {4, 40},   {5.5, 55},
                 {0.04, 1}, {0.05, 1}, {0.15, 2},
                 {0, 1},    {-3, 1},   {1e12, qint64(1) << 30}};
    for (const auto& c : cases)
        EXPECT_EQ(blockWeight(c.seconds), c.weight) << c.seconds;
    EXPECT_EQ(blockWeight(std::numeric_limits<double>::quiet_NaN()), 1);

    const QList<double> widths =
        blockWidths({timed("a", 0, 3.5), timed("b", 3.5, 7.5), timed("c", 7.5, 13)}, 1300);
    EXPECT_DOUBLE_EQ(widths[0], 350);
    EXPECT_DOUBLE_EQ(widths[1], 400);
    EXPECT_DOUBLE_EQ(widths[2], 550);
}

TEST(TimelineLayout, PlayheadRunsFromTheLabelsToTheEdgeWithinItsClamps)
{
    const double w = 500;
    auto start = playheadGeometry(0, 10, w, 100);
    ASSERT_TRUE(start);
    EXPECT_DOUBLE_EQ(start->line.left(), 26);
    EXPECT_DOUBLE_EQ(start->knob.left(), 21);
    EXPECT_DOUBLE_EQ(start->knob.top(), -2);
    auto end = playheadGeometry(10, 10, w, 100);
    EXPECT_DOUBLE_EQ(end->line.left(), w - 1);
    EXPECT_DOUBLE_EQ(end->knob.left(), w - 10);
    auto past = playheadGeometry(99, 10, w, 100);
    EXPECT_DOUBLE_EQ(past->line.left(), w - 1);
    auto half = playheadGeometry(5, 10, w, 100);
    EXPECT_DOUBLE_EQ(half->line.left(), 0.5 * (w - 26) + 26);
    auto empty = playheadGeometry(3, 0, w, 100);
    EXPECT_DOUBLE_EQ(empty->line.left(), 26) << "a total of 0 puts the playhead at the start";
    EXPECT_FALSE(playheadGeometry(0, 10, 20, 100)) << "narrower than the label column";
    EXPECT_FALSE(playheadGeometry(0, 10, 30, 100)) << "no room for the knob";
}

TEST(TimelineLayout, WaveformIsAFixedPatternOfTheText)
{
    const QList<QRectF> bars = waveformBars(QStringLiteral("ab"), QRectF(0, 0, 100, 40));
    ASSERT_EQ(bars.size(), 20);
    for (qsizetype i = 0; i < bars.size(); ++i) {
        EXPECT_DOUBLE_EQ(bars[i].height(), i % 2 == 0 ? 5 : 6);
        EXPECT_DOUBLE_EQ(bars[i].width(), 2);
        EXPECT_DOUBLE_EQ(bars[i].center().y(), 20);
    }
    EXPECT_DOUBLE_EQ(bars.first().left(), 0);
    EXPECT_DOUBLE_EQ(bars.last().right(), 100);
    EXPECT_EQ(waveformBars(QStringLiteral("x"), QRectF(0, 0, 10, 40)).size(), 6);
    EXPECT_EQ(waveformBars(QStringLiteral("x"), QRectF(0, 0, 1000, 40)).size(), 48);
    EXPECT_TRUE(waveformBars(QString(), QRectF(0, 0, 100, 40)).isEmpty());
}

TEST(TimelineLayout, NarrationLeavesOutEmptyTextsAndNeverFallsBackToTheTitle)
{
    EXPECT_EQ(narrationText(timed("a", 0, 1, QStringLiteral("8.1B"), QStringLiteral("People"))),
              u"8.1B. People");
    EXPECT_EQ(narrationText(timed("a", 0, 1, QString(), QStringLiteral("Only"))), u"Only");
    EXPECT_EQ(narrationText(timed("a", 0, 1)), QString());
}

TEST(TimelineLayout, FrameAndHitTesting)
{
    const QList<Scene> scenes{timed("a", 0, 2), timed("b", 2, 4)};
    const Layout layout = timeline::layout(QSizeF(1000, 168), scenes, 0, 4);
    EXPECT_DOUBLE_EQ(layout.stageTrack.left(), 16);
    EXPECT_DOUBLE_EQ(layout.stageTrack.top(), 10);
    EXPECT_DOUBLE_EQ(layout.trackArea.top(), 10 + stageTrackHeight + 10);
    EXPECT_DOUBLE_EQ(layout.trackArea.bottom(), 168 - 12);
    EXPECT_DOUBLE_EQ(layout.videoBlocks[0].left(), 16 + 26 + 2);
    EXPECT_DOUBLE_EQ(layout.videoBlocks[1].right(), 1000 - 16 - 2);
    EXPECT_DOUBLE_EQ(layout.audioBlocks[0].top() - layout.videoBlocks[0].bottom(), rowGap);
    EXPECT_EQ(hitTest(layout, layout.videoBlocks[1].center()), 1);
    EXPECT_EQ(hitTest(layout, layout.audioBlocks[0].center()), 0);
    EXPECT_EQ(hitTest(layout, layout.stageTrack.center()), -1);
    EXPECT_EQ(hitTest(layout, layout.videoLabel.center()), -1);
    // A tiny window keeps every clamp valid.
    const Layout tiny = timeline::layout(QSizeF(20, 168), scenes, 1, 4);
    EXPECT_FALSE(tiny.playhead);
}

TEST(TimelineLayout, StageEntriesSitSideBySideWithDashesBetween)
{
    const QList<StageEntry> entries = stageEntries(QPointF(16, 10), {20, 30, 40}, 10);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_DOUBLE_EQ(entries[0].label.left(), 16 + 13 + 5);
    EXPECT_DOUBLE_EQ(entries[0].dash->left(), entries[0].label.right() + 8);
    EXPECT_DOUBLE_EQ(entries[1].icon.left(), entries[0].dash->right() + 8);
    EXPECT_FALSE(entries[2].dash);
}

TEST(TimelineLayout, AChangeRepaintsTheBlocksOfTheScenesThatDifferWhileNoBlockMoves)
{
    const QList<Scene> scenes{timed("a", 0, 2, QStringLiteral("One")),
                              timed("b", 2, 4, QStringLiteral("Two")), timed("c", 4, 6)};
    const QSizeF size(900, 168);
    const Layout before = timeline::layout(size, scenes, 0, 6);
    const auto area = [&](std::initializer_list<int> indices) {
        QRegion region;
        for (const int i : indices) {
            region += blockArea(before.videoBlocks[i]);
            region += blockArea(before.audioBlocks[i]);
        }
        return region;
    };
    const auto narrationArea = [&](std::initializer_list<int> indices) {
        QRegion region;
        for (const int i : indices)
            region += blockArea(before.audioBlocks[i]);
        return region;
    };
    QList<Scene> typed = scenes;
    typed[1].headline = QStringLiteral("Two!");
    QList<Scene> recoloured = scenes;
    recoloured[2].accent = palette::amber;
    QList<Scene> retimed = scenes;
    retimed[0].endSeconds = 3;
    QList<Scene> reordered{scenes[1], scenes[0], scenes[2]};
    QList<Scene> shortened = scenes.mid(0, 2);
    const struct {
        const char* change;
        QList<Scene> scenes;
        int selected;
        bool whole;
        QRegion area;
    } cases[] = {
        {"nothing", scenes, 0, false, {}},
        {"a headline typed", typed, 0, false, narrationArea({1})},
        {"an accent", recoloured, 0, false, area({2})},
        {"the selection", scenes, 2, false, area({0, 2})},
        {"a headline and the selection", typed, 1, false, area({0, 1})},
        {"a duration moves the blocks", retimed, 0, true, {}},
        {"scenes swapped in place", reordered, 0, false, area({0, 1})},
        {"a scene removed", shortened, 0, true, {}},
    };
    for (const auto& c : cases) {
        const Layout after = timeline::layout(size, c.scenes, 0, 6);
        const Repaint repaint = repaintFor(before, scenes, 0, after, c.scenes, c.selected);
        EXPECT_EQ(repaint.whole, c.whole) << c.change;
        if (!c.whole) {
            EXPECT_EQ(repaint.area, c.area) << c.change;
        }
    }
    EXPECT_EQ(blockArea(QRectF(10.5, 20, 30, 40)), QRect(9, 19, 33, 42));

    // The waveform draws only the first letters of a scene's words, the video block none.
    QList<Scene> spoken = scenes;
    spoken[1].headline = QStringLiteral("A headline that runs well past every bar it draws");
    const Layout spokenLayout = timeline::layout(size, spoken, 0, 6);
    const auto change = [&](auto edit) {
        QList<Scene> changed = spoken;
        edit(changed[1]);
        return changed;
    };
    const struct {
        const char* change;
        QList<Scene> scenes;
        QRegion area;
    } words[] = {
        {"a letter past the waveform", change([](Scene& s) { s.headline += u'!'; }), {}},
        {"a subtitle after it", change([](Scene& s) { s.subtitle = QStringLiteral("More"); }), {}},
        {"its first letter", change([](Scene& s) { s.headline[0] = u'B'; }),
         blockArea(spokenLayout.audioBlocks[1])},
        {"the words emptied", change([](Scene& s) { s.headline.clear(); }),
         blockArea(spokenLayout.audioBlocks[1])},
        {"a voiceover script", change([](Scene& s) { s.narration = QStringLiteral("Said"); }),
         blockArea(spokenLayout.audioBlocks[1])},
        {"the title", change([](Scene& s) { s.title = QStringLiteral("Renamed"); }),
         QRegion(blockArea(spokenLayout.videoBlocks[1])) + blockArea(spokenLayout.audioBlocks[1])},
    };
    for (const auto& c : words) {
        const Layout after = timeline::layout(size, c.scenes, 0, 6);
        const Repaint repaint = repaintFor(spokenLayout, spoken, 0, after, c.scenes, 0);
        EXPECT_FALSE(repaint.whole) << c.change;
        EXPECT_EQ(repaint.area, c.area) << c.change;
    }
}

// A partly repainted timeline shows, pixel for pixel, what a new one given the same values
// shows: a stale block, or a neighbour's edge cut off, differs.
TEST(TimelinePanel, EachChangeShowsWhatAFreshPanelShows)
{
    QList<Scene> scenes;
    for (int i = 0; i < 6; ++i)
        scenes.append(timed(QByteArray("s").append(char('0' + i)).constData(), i * 2.0, i * 2.0 + 2,
                            QStringLiteral("Headline %1").arg(i)));
    const auto picture = [](TimelinePanel& panel) { return panel.grab().toImage(); };
    const auto fresh = [&](const QList<Scene>& shown, int selected) {
        TimelinePanel panel(AppTheme::dark());
        panel.resize(900, 168);
        panel.setScenes(shown, selected);
        panel.setStage(2);
        panel.setPlayhead(3, 12);
        return picture(panel);
    };
    TimelinePanel panel(AppTheme::dark());
    panel.resize(900, 168);
    panel.setScenes(scenes, 0);
    panel.setStage(2);
    panel.setPlayhead(3, 12);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QImage first = picture(panel);
    ASSERT_EQ(first, fresh(scenes, 0));

    const QString longHeadline =
        QStringLiteral("A headline long enough to run past every bar of its waveform");
    const auto edit = [&](int index, auto change) {
        QList<Scene> edited = scenes;
        change(edited[index]);
        return edited;
    };
    const struct {
        const char* change;
        QList<Scene> scenes;
        int selected;
    } steps[] = {
        {"a letter typed", edit(2, [](Scene& s) { s.headline += u'x'; }), 0},
        {"the narration emptied", edit(2, [](Scene& s) { s.headline.clear(); }), 0},
        {"an accent", edit(3, [](Scene& s) { s.accent = palette::amber; }), 0},
        {"a title", edit(4, [](Scene& s) { s.title = QStringLiteral("Renamed"); }), 0},
        {"a long headline", edit(3, [&](Scene& s) { s.headline = longHeadline; }), 0},
        {"a letter past its waveform", edit(3, [&](Scene& s) { s.headline = longHeadline + u'!'; }),
         0},
        {"another scene selected", scenes, 5},
        {"a duration", edit(1, [](Scene& s) { s.endSeconds += 1.5; }), 5},
        {"typing in the selected scene", edit(5, [](Scene& s) { s.headline += u'y'; }), 5},
    };
    for (const auto& step : steps) {
        panel.setScenes(step.scenes, step.selected);
        EXPECT_EQ(picture(panel), fresh(step.scenes, step.selected)) << step.change;
    }
    EXPECT_NE(picture(panel), first);
}

TEST(TimelinePanel, ClicksOnEitherTrackSelectThatScene)
{
    TimelinePanel panel(AppTheme::dark());
    panel.resize(900, 168);
    panel.setScenes(
        {timed("a", 0, 2), timed("b", 2, 5, QStringLiteral("Voiced")), timed("c", 5, 6)}, 0);
    panel.setStage(2);
    panel.setPlayhead(0, 6);
    panel.show();
    QSignalSpy clicked(&panel, &TimelinePanel::sceneClicked);
    const Layout layout = panel.currentLayout();
    QTest::mouseClick(&panel, Qt::LeftButton, {}, layout.videoBlocks[2].center().toPoint());
    QTest::mouseClick(&panel, Qt::LeftButton, {}, layout.audioBlocks[1].center().toPoint());
    QTest::mouseClick(&panel, Qt::LeftButton, {}, layout.stageTrack.center().toPoint());
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked[0][0].toInt(), 2);
    EXPECT_EQ(clicked[1][0].toInt(), 1);

    // It paints without a fault, the playhead included, at any width.
    const QImage image = panel.grab().toImage();
    EXPECT_EQ(image.pixelColor(layout.playhead->line.center().toPoint()), toColor(palette::cyan));
    panel.resize(30, 168);
    EXPECT_FALSE(panel.grab().isNull());
}
