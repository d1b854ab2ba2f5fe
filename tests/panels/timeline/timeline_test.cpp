/*
 * Tests the timeline from its geometry up to the widget that draws it. The pure functions come
 * first: durations become block widths, the layout places blocks, playhead and music lane, and hit
 * testing, drop targets and repaint regions are worked out from that layout. The panel tests then
 * take the layout from currentLayout to aim clicks and drops, and compare grabbed pictures to see
 * what was drawn. Expected positions are often spelled as sums, so the terms can be matched to a
 * margin, the label column or a gap.
 */
#include "panels/timeline/timeline_layout.h"
#include "panels/timeline/timeline_panel.h"
#include "theme/theme.h"

#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::timeline;

namespace {

// Sets only the fields the tests vary and leaves the others at their defaults, so scenes made
// alike differ just in what a test edits afterwards.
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
    // The weight is the duration in tenths of a second, rounded and held between 1 and 2^30. So
    // 0.15 s gives 1.5 and rounds up to 2, while 0.04 s gives 0.4, rounds to 0 and is lifted to 1.
    // Zero and negative durations land on 1 too, so even such a scene keeps some width.
    const struct {
        double seconds;
        qint64 weight;
    } cases[] = {{3.5, 35}, {4, 40},   {5.5, 55},
                 {0.04, 1}, {0.05, 1}, {0.15, 2},
                 {0, 1},    {-3, 1},   {1e12, qint64(1) << 30}};
    for (const auto& c : cases)
        EXPECT_EQ(blockWeight(c.seconds), c.weight) << c.seconds;
    EXPECT_EQ(blockWeight(std::numeric_limits<double>::quiet_NaN()), 1);

    // The weights 35, 40 and 55 add up to 130, so 1300 pixels give 10 pixels to each unit.
    const QList<double> widths =
        blockWidths({timed("a", 0, 3.5), timed("b", 3.5, 7.5), timed("c", 7.5, 13)}, 1300);
    EXPECT_DOUBLE_EQ(widths[0], 350);
    EXPECT_DOUBLE_EQ(widths[1], 400);
    EXPECT_DOUBLE_EQ(widths[2], 550);
}

TEST(TimelineLayout, PlayheadRunsFromTheLabelsToTheEdgeWithinItsClamps)
{
    const double w = 500;
    // The first two arguments are the time and the total. The line runs from 26, the end of the
    // label column, to the last pixel column at w - 1. The knob starts 5 pixels left of the line
    // and is stopped at w - 10.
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
    // At a width of 30 the knob's last place, 30 - 10 = 20, lies left of its first place at 21, so
    // the clamp has no valid range and no playhead is returned.
    EXPECT_FALSE(playheadGeometry(0, 10, 30, 100)) << "no room for the knob";
}

TEST(TimelineLayout, WaveformIsAFixedPatternOfTheText)
{
    // One bar per 5 pixels makes 20 bars on 100. The letters are taken in turn and start again
    // when the text runs out, so even bars come from 'a' and odd ones from 'b', which gives the
    // alternating heights 5 and 6.
    const QList<QRectF> bars = waveformBars(QStringLiteral("ab"), QRectF(0, 0, 100, 40));
    ASSERT_EQ(bars.size(), 20);
    for (qsizetype i = 0; i < bars.size(); ++i) {
        EXPECT_DOUBLE_EQ(bars[i].height(), i % 2 == 0 ? 5 : 6);
        EXPECT_DOUBLE_EQ(bars[i].width(), 2);
        EXPECT_DOUBLE_EQ(bars[i].center().y(), 20);
    }
    EXPECT_DOUBLE_EQ(bars.first().left(), 0);
    EXPECT_DOUBLE_EQ(bars.last().right(), 100);
    // The number of bars is held between 6 and 48: by width alone, 10 pixels would give 2 and 1000
    // would give 200.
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
    // The label column takes 26 pixels after the margin of 16, and the outer blocks stand 2 pixels
    // inside the track at both ends.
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
    // The first label starts at 16 + 13 + 5 = 34. A dash has 8 pixels free on both sides and
    // exists only between entries, so the last entry's optional stays empty.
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
    // The first two scenes both last 2 s, so swapping them moves no block edge, yet both places
    // now show another scene.
    QList<Scene> reordered{scenes[1], scenes[0], scenes[2]};
    QList<Scene> shortened = scenes.mid(0, 2);
    // A headline shows only in the narration block's waveform, so typing leaves the video block
    // alone. A new selection touches both blocks of the scene that loses it and of the one that
    // gains it. Once a block moves or the number of scenes changes, single blocks no longer cover
    // the difference and the whole panel is repainted.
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
    // The edges are first widened to whole pixels, 10.5 to 40.5 becoming 10 to 41, then moved out
    // by one more pixel on each side, which makes x 9 and width 33. The spare pixel keeps what is
    // drawn on a block's edge inside the region.
    EXPECT_EQ(blockArea(QRectF(10.5, 20, 30, 40)), QRect(9, 19, 33, 42));

    // The waveform draws only the first letters of a scene's words, the video block none.
    QList<Scene> spoken = scenes;
    // With 49 characters this is longer than the limit of 48 bars, so text added at the end never
    // reaches a bar. In a short headline such as "Two" the letters repeat over the bars, and one
    // more letter changes the pattern.
    spoken[1].headline = QStringLiteral("A headline that runs well past every bar it draws");
    const Layout spokenLayout = timeline::layout(size, spoken, 0, 6);
    const auto change = [&](auto edit) {
        QList<Scene> changed = spoken;
        edit(changed[1]);
        return changed;
    };
    // An empty area means that nothing is redrawn although the scene's data did change. The title
    // is the one text here that also reaches the video block.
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
    // Builds a panel that has never shown anything else. Its size, stage and playhead must match
    // those of the long-lived panel below, or the pictures differ for reasons that have nothing to
    // do with the change under test.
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
    // The order of the rows matters, because the panel goes straight from one to the next. As edit
    // copies the original scenes, a step undoes the edit before it and applies its own. The letter
    // past the waveform follows the long headline so that the two rows differ in that letter
    // alone, and the duration row moves blocks while scene 5 stays selected.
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
    // Guards against pictures that are all alike, such as blank ones, which would pass each
    // comparison above.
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
    // 30 pixels is less than the two side margins of 16 together, so the panel has to paint with
    // no room for blocks.
    panel.resize(30, 168);
    EXPECT_FALSE(panel.grab().isNull());
}

TEST(TimelineLayout, TheMusicLaneTakesTheBottomAndPlaysTheBedAcrossTheVideo)
{
    const QList<Scene> scenes{timed("a", 0, 4), timed("b", 4, 12)};
    const Layout plain = timeline::layout(QSizeF(1000, 168), scenes, 0, 12);
    EXPECT_TRUE(plain.musicLane.isEmpty()) << "no bed, no lane";
    EXPECT_TRUE(plain.musicBands.isEmpty());

    // A bed gets its lane by taking height from the rows above it: the lane ends where the tracks
    // ended before, the two rows stay equally high, and nothing moves sideways.
    const Layout lane =
        timeline::layout(QSizeF(1000, 168), scenes, 0, 12, MusicLane{QStringLiteral("Bed"), 5});
    EXPECT_DOUBLE_EQ(lane.musicLane.bottom(), plain.trackArea.bottom());
    EXPECT_DOUBLE_EQ(lane.musicLane.height(), musicLaneHeight);
    EXPECT_DOUBLE_EQ(lane.musicLane.left(), 16 + labelWidth) << "under the blocks, not the labels";
    EXPECT_DOUBLE_EQ(lane.musicLane.right(), 1000 - 16);
    EXPECT_DOUBLE_EQ(lane.musicLabel.right(), lane.musicLane.left());
    EXPECT_DOUBLE_EQ(lane.musicLane.top() - lane.audioBlocks[0].bottom(), rowGap);
    EXPECT_DOUBLE_EQ(lane.audioBlocks[0].top() - lane.videoBlocks[0].bottom(), rowGap);
    EXPECT_DOUBLE_EQ(lane.videoBlocks[0].height(), lane.audioBlocks[0].height());
    EXPECT_EQ(lane.videoBlocks[1].left(), plain.videoBlocks[1].left()) << "blocks keep their x";

    // Bands in lane coordinates: the bed's length against the video's, looped when shorter.
    const struct {
        const char* name;
        double bed;
        double total;
        double width;
        QList<double> lefts;
        double lastWidth;
    } cases[] = {
        {"as long as the video", 12, 12, 600, {0}, 600},
        {"longer: cut at the end", 90, 12, 600, {0}, 600},
        {"unknown length", 0, 12, 600, {0}, 600},
        {"no video yet", 5, 0, 600, {0}, 600},
        {"half: two plays", 6, 12, 600, {0, 300}, 300},
        {"5 s in 12 s: the third cut short", 5, 12, 600, {0, 250, 500}, 100},
        {"repeats too narrow: one band", 0.1, 12, 600, {0}, 600},
        {"just wide enough", 1, 12, 144, {0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 132}, 12},
    };
    // One play is bed / total * width wide: 5 / 12 of 600 is 250, so plays start at 0, 250 and
    // 500, and the last keeps the 100 pixels left. A bed of 0.1 s would give plays of 5 pixels,
    // too narrow to tell apart, so one band fills the lane, as it does when either length is 0. At
    // 1 / 12 of 144, or 12 pixels, the plays are still separate.
    for (const auto& c : cases) {
        const QList<QRectF> bands = musicBands(c.bed, c.total, c.width, 20);
        ASSERT_EQ(bands.size(), c.lefts.size()) << c.name;
        for (qsizetype i = 0; i < bands.size(); ++i)
            EXPECT_NEAR(bands[i].left(), c.lefts[i], 1e-9) << c.name << " band " << i;
        EXPECT_NEAR(bands.last().width(), c.lastWidth, 1e-9) << c.name;
        EXPECT_NEAR(bands.last().right(), c.width, 1e-9) << c.name << ": reaches the end";
    }
    EXPECT_TRUE(musicBands(5, 12, 0, 20).isEmpty()) << "no room";
    EXPECT_EQ(lane.musicBands.size(), 3);
    EXPECT_DOUBLE_EQ(lane.musicBands[0].left(), lane.musicLane.left());
}

TEST(TimelineLayout, ADraggedItemLandsOnAScenesBlockOrAnywhereOverTheTracksForMusic)
{
    const QList<Scene> scenes{timed("a", 0, 2), timed("b", 2, 4), timed("c", 4, 8)};
    for (const bool withLane : {false, true}) {
        const std::optional<MusicLane> music =
            withLane ? std::optional(MusicLane{QStringLiteral("Bed"), 3}) : std::nullopt;
        const Layout l = timeline::layout(QSizeF(900, 168), scenes, 0, 8, music);
        using K = DropTarget::Kind;
        const QPointF gap((l.videoBlocks[0].right() + l.videoBlocks[1].left()) / 2,
                          l.videoBlocks[0].center().y());
        // Pictures and clips need a scene and carry its index. Music belongs to the whole video,
        // so its target has index -1 and the gaps between blocks count as well. An empty target
        // refuses the drop. The point at x 899 lies in the right margin, past the tracks' end at
        // 900 - 16 = 884.
        const struct {
            const char* where;
            QPointF point;
            MediaKind kind;
            DropTarget expected;
        } cases[] = {
            {"picture on a video block",
             l.videoBlocks[1].center(),
             MediaKind::image,
             {K::sceneBackground, 1}},
            {"clip on a narration block",
             l.audioBlocks[2].center(),
             MediaKind::clip,
             {K::sceneBackground, 2}},
            {"picture on a block's corner",
             l.videoBlocks[0].topLeft() + QPointF(0.5, 0.5),
             MediaKind::image,
             {K::sceneBackground, 0}},
            {"picture between blocks", gap, MediaKind::image, {}},
            {"picture on the track labels", l.videoLabel.center(), MediaKind::image, {}},
            {"picture on the stage track", l.stageTrack.center(), MediaKind::image, {}},
            {"music on a block", l.videoBlocks[2].center(), MediaKind::music, {K::music, -1}},
            {"music between blocks", gap, MediaKind::music, {K::music, -1}},
            {"music on the labels", l.audioLabel.center(), MediaKind::music, {}},
            {"music on the stage track", l.stageTrack.center(), MediaKind::music, {}},
            {"music beside the panel's edge", QPointF(899, 100), MediaKind::music, {}},
        };
        for (const auto& c : cases)
            EXPECT_EQ(dropTarget(l, c.point, c.kind), c.expected)
                << c.where << (withLane ? " (with lane)" : "");
        if (withLane) {
            EXPECT_EQ(dropTarget(l, l.musicLane.center(), MediaKind::music),
                      (DropTarget{K::music, -1}));
            EXPECT_EQ(dropTarget(l, l.musicLane.center(), MediaKind::image), DropTarget{})
                << "the lane holds no scene";
        }
    }
}

namespace {

// Sends a gallery item's drag to `point` of `panel` and drops it there; whether it was taken.
bool dropOn(TimelinePanel& panel, const QByteArray& payload, const QPointF& point)
{
    // The events only point to this data on the stack. That works because sendEvent delivers at
    // once and returns after the handler has run.
    QMimeData data;
    data.setData(QString::fromLatin1(mediaDragMimeType), payload);
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&panel, &enter);
    QDragMoveEvent move(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&panel, &move);
    // As in a real drag, no drop follows a refused move; a leave event ends the drag instead.
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&panel, &leave);
        return false;
    }
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&panel, &drop);
    return drop.isAccepted();
}

} // namespace

TEST(TimelinePanel, DroppedGalleryItemsBecomeABackgroundOrTheBedAndTheLaneShowsIt)
{
    TimelinePanel panel(AppTheme::dark());
    panel.resize(900, 168);
    panel.setScenes({timed("a", 0, 2), timed("b", 2, 5), timed("c", 5, 6)}, 0);
    panel.setPlayhead(0, 6);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QImage without = panel.grab().toImage();
    QSignalSpy backgrounds(&panel, &TimelinePanel::backgroundDropped);
    QSignalSpy music(&panel, &TimelinePanel::musicDropped);
    const QString picture = QString(64, u'a') + QStringLiteral(".png");
    const QString bed = QString(64, u'c') + QStringLiteral(".mp3");
    const Layout l = panel.currentLayout();

    EXPECT_TRUE(
        dropOn(panel, MediaDrag{MediaKind::image, picture}.encode(), l.videoBlocks[2].center()));
    EXPECT_FALSE(
        dropOn(panel, MediaDrag{MediaKind::clip, picture}.encode(), l.stageTrack.center()));
    EXPECT_FALSE(dropOn(panel, QByteArray("image\n/etc/passwd"), l.videoBlocks[1].center()))
        << "only a library name is taken";
    EXPECT_TRUE(
        dropOn(panel, MediaDrag{MediaKind::music, bed}.encode(), l.audioBlocks[0].center()));
    // Counted after all four drops, so this also shows that the refused ones sent no signal. The
    // index 2 is the scene under the pointer.
    ASSERT_EQ(backgrounds.count(), 1);
    EXPECT_EQ(backgrounds[0][0].toInt(), 2);
    EXPECT_EQ(backgrounds[0][1].value<SceneBackground>(),
              (SceneBackground{QStringLiteral("image"), picture, 0.0}));
    ASSERT_EQ(music.count(), 1);
    EXPECT_EQ(music[0][0].toString(), bed);
    // The drops send signals and leave the picture as it was; the lane appears only once setMusic
    // is called.
    EXPECT_EQ(panel.grab().toImage(), without) << "no drop outline is left behind";

    // The lane: drawn under the tracks, gone again without a bed.
    panel.setMusic(MusicLane{QStringLiteral("Ambient bed.mp3"), 2.5});
    const Layout withLane = panel.currentLayout();
    // A bed of 2.5 s in a video of 6 s plays for 2.5, 2.5 and 1 s.
    ASSERT_EQ(withLane.musicBands.size(), 3);
    const QImage lane = panel.grab().toImage();
    EXPECT_NE(lane, without);
    const QColor inBand = lane.pixelColor(
        (withLane.musicBands[1].topRight() + QPointF(-6, withLane.musicBands[1].height() - 4))
            .toPoint());
    EXPECT_NE(inBand, toColor(palette::panel)) << "the band is filled";
    panel.setMusic(std::nullopt);
    EXPECT_EQ(panel.grab().toImage(), without);
}
