/*
 * Checks the preview from its arithmetic up to the pixels on screen. The first tests call the
 * layout functions directly; the rest share a fixture whose panel is shown and exposed before the
 * test starts, since mouse events and screen grabs need a real window. Several drawing tests
 * compare images: the panel is changed step by step and must then match a second panel built from
 * scratch with the same size and scene. A scene with another id fades in while an edit of the same
 * one redraws in place, so those tests keep the id constant.
 */
#include "panels/preview/preview_layout.h"
#include "panels/preview/preview_panel.h"
#include "theme/theme.h"

#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

using namespace corvana;

TEST(PreviewLayout, TimeFormat)
{
    // Seconds are rounded before they are split, so 59.6 becomes 60 and reads 1:00. There is no
    // hour part: 3725 is 62 minutes and 5 seconds. Negative and NaN input read as 0:00.
    const struct {
        double seconds;
        const char16_t* text;
    } cases[] = {
        {0, u"0:00"},    {5.4, u"0:05"},  {59.6, u"1:00"},
        {65.5, u"1:06"}, {600, u"10:00"}, {3725, u"62:05"},
        {0.5, u"0:01"},  {-3, u"0:00"},   {std::numeric_limits<double>::quiet_NaN(), u"0:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(preview::formatTime(c.seconds), QString::fromUtf16(c.text)) << c.seconds;
}

TEST(PreviewLayout, CardFitsAt16By9)
{
    // Height is the limit here: 300 × 16 / 9 is about 533, which fits in 1000 and is centred at
    // 500. In the second area the width is the limit: 320 × 9 / 16 is 180, centred at 450 of 900.
    const QRectF wide = preview::fitCard(QRectF(0, 0, 1000, 300));
    EXPECT_DOUBLE_EQ(wide.height(), 300);
    EXPECT_DOUBLE_EQ(wide.width(), 300 * 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(wide.center().x(), 500);
    const QRectF tall = preview::fitCard(QRectF(10, 0, 320, 900));
    EXPECT_DOUBLE_EQ(tall.width(), 320);
    EXPECT_DOUBLE_EQ(tall.height(), 180);
    EXPECT_DOUBLE_EQ(tall.center().y(), 450);
}

TEST(PreviewLayout, SliderClampsAndMapsItsGroove)
{
    EXPECT_EQ(preview::sliderValue(-1, 10), 0);
    EXPECT_EQ(preview::sliderValue(12, 10), 10);
    // Comparisons with NaN are false, so a plain clamp would let it through; it needs a case of
    // its own.
    EXPECT_EQ(preview::sliderValue(std::numeric_limits<double>::quiet_NaN(), 10), 0);
    EXPECT_EQ(preview::sliderValue(4, 0), 0);
    // The groove is inset by 6 at each end: of 212 pixels 200 are left, so 5 of 10 lies at 6 +
    // 100. The next line runs the same numbers backwards, and points outside the groove give its
    // ends.
    EXPECT_DOUBLE_EQ(preview::sliderPosition(5, 10, 212), 6 + 100);
    EXPECT_DOUBLE_EQ(preview::sliderValueAt(106, 10, 212), 5);
    EXPECT_DOUBLE_EQ(preview::sliderValueAt(-50, 10, 212), 0);
    EXPECT_DOUBLE_EQ(preview::sliderValueAt(500, 10, 212), 10);
    EXPECT_DOUBLE_EQ(preview::sliderValueAt(100, 0, 212), 0);
}

TEST(PreviewLayout, FadeIsLinearOutAndEasedIn)
{
    EXPECT_DOUBLE_EQ(preview::fadeAt(0).outgoing, 1);
    EXPECT_DOUBLE_EQ(preview::fadeAt(0).incoming, 0);
    EXPECT_DOUBLE_EQ(preview::fadeAt(0.5).outgoing, 0.5);
    // Halfway through, the new card is already more than half there, ahead of the straight line by
    // which the old one leaves.
    EXPECT_GT(preview::fadeAt(0.5).incoming, 0.5);
    EXPECT_DOUBLE_EQ(preview::fadeAt(1).incoming, 1);
}

class PreviewPanelTest : public ::testing::Test {
protected:
    PreviewPanel panel{AppTheme::dark()};
    void SetUp() override
    {
        panel.resize(800, 520);
        panel.show();
        // A failed assertion in SetUp skips the test body, so no test runs against a window that
        // never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
};

TEST_F(PreviewPanelTest, PlayButtonAndSliderReportTheirActions)
{
    panel.setScene(sampleScenes()[0]);
    panel.setPlayback(3, 23, false);
    QSignalSpy toggles(&panel, &PreviewPanel::togglePlayClicked);
    QSignalSpy scrubs(&panel, &PreviewPanel::scrubbed);
    EXPECT_EQ(panel.playButton()->toolTip(), u"Play");
    QTest::mouseClick(panel.playButton(), Qt::LeftButton);
    EXPECT_EQ(toggles.count(), 1);
    panel.setPlayback(3, 23, true);
    EXPECT_EQ(panel.playButton()->toolTip(), u"Pause");

    // A click on the groove scrubs there, and a drag scrubs continuously.
    ScrubSlider* slider = panel.slider();
    const int width = slider->width();
    // The middle of a 23 second groove is 11.5; half a second of slack allows for whole pixels.
    // Two pixels from the right edge is already within the end inset, so the drag must end on
    // exactly 23.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(width / 2, 10));
    QTest::mouseMove(slider, QPoint(width - 2, 10));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(width - 2, 10));
    ASSERT_GE(scrubs.count(), 2);
    EXPECT_NEAR(scrubs[0][0].toDouble(), 11.5, 0.5);
    EXPECT_DOUBLE_EQ(scrubs.last()[0].toDouble(), 23);
}

TEST_F(PreviewPanelTest, ANothingToScrubSliderIsDisabledAndShowsNoValueOutsideItsRange)
{
    // A duration of 0 leaves nothing to scrub. The later call puts the position past the end, 99
    // of 23, and the slider holds at 23.
    panel.setPlayback(0, 0, false);
    EXPECT_FALSE(panel.slider()->isEnabled());
    QSignalSpy scrubs(&panel, &PreviewPanel::scrubbed);
    QTest::mouseClick(panel.slider(), Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(scrubs.count(), 0);
    panel.setPlayback(99, 23, false);
    EXPECT_TRUE(panel.slider()->isEnabled());
    EXPECT_EQ(panel.slider()->value(), 23);
}

TEST_F(PreviewPanelTest, AnotherSceneCrossFadesAndAnEditRedrawsInPlace)
{
    const Scene first = sampleScenes()[0];
    panel.setScene(first);
    EXPECT_FALSE(panel.card()->fading()) << "the first card appears without a fade";
    panel.setScene(first.copyWith({.headline = QStringLiteral("Edited")}));
    EXPECT_FALSE(panel.card()->fading());
    panel.setScene(sampleScenes()[1]);
    EXPECT_TRUE(panel.card()->fading());
    // The fade runs on the clock; a loaded machine may deliver its last frame late.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !panel.card()->fading(); }, 5000));
    EXPECT_EQ(panel.card()->scene().id, sampleScenes()[1].id);
}

// The card keeps its backdrop between edits: every edit, and a new size, must show what a card
// drawn afresh shows, or a stale layer would stay on screen.
TEST_F(PreviewPanelTest, AnEditedCardShowsWhatAFreshCardShows)
{
    // Sets the scene before showing, so the comparison panel starts with its first card and no
    // fade, and takes the size the tested panel has at that moment.
    const auto fresh = [this](const Scene& scene) {
        PreviewPanel other(AppTheme::dark());
        other.resize(panel.size());
        other.setScene(scene);
        other.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&other));
        return other.card()->grab().toImage();
    };
    const Scene chart = sampleScenes()[2];
    ASSERT_TRUE(chart.isChart());
    panel.setScene(chart);
    const QImage first = panel.card()->grab().toImage();
    // The baseline: if two panels did not draw the same scene identically, the comparisons below
    // would prove nothing.
    ASSERT_EQ(first, fresh(chart));
    QList<ChartDatum> data = chart.chartData;
    data[0].value *= 3;
    Scene retyped = chart;
    retyped.type = QStringLiteral("pie_chart");
    // Every edit starts from the same chart and not from the one before it, so a step also has to
    // undo the previous change.
    const struct {
        const char* change;
        Scene scene;
    } edits[] = {
        {"a headline", chart.copyWith({.headline = QStringLiteral("Typed")})},
        {"a subtitle", chart.copyWith({.subtitle = QStringLiteral("More words here")})},
        {"an accent", chart.copyWith({.accent = palette::amber})},
        {"the chart data", chart.copyWith({.chartData = data})},
        {"the type tag", retyped},
        {"back again", chart},
    };
    for (const auto& edit : edits) {
        panel.setScene(edit.scene);
        EXPECT_FALSE(panel.card()->fading()) << edit.change;
        EXPECT_EQ(panel.card()->grab().toImage(), fresh(edit.scene)) << edit.change;
    }
    EXPECT_EQ(panel.card()->grab().toImage(), first);
    panel.resize(640, 420);
    EXPECT_EQ(panel.card()->grab().toImage(), fresh(chart)) << "a new size";
}

// An edit that keeps the backdrop redraws only the band of the card it changed, and only that
// band reaches the screen: what the window shows afterwards must be what a card drawn afresh
// shows, or a band cut too small (a glyph's accent, a line the column moved) would stay stale
// on screen while a fresh paint of the widget looked right.
TEST_F(PreviewPanelTest, WhatAnEditPutsOnScreenIsWhatAFreshCardShows)
{
    // Delivers the pending layout first, since it can ask for repaints, and then the update
    // requests. grabWindow reads what was really put on screen, whereas QWidget::grab would paint
    // the whole widget anew and hide a stale band.
    const auto onScreen = [](QWidget& widget) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(widget.windowHandle(), QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents(&widget, QEvent::UpdateRequest);
        return widget.screen()->grabWindow(widget.winId()).toImage();
    };
    const auto fresh = [this, &onScreen](const Scene& scene, const VideoFormat& format) {
        PreviewPanel other(AppTheme::dark());
        other.resize(panel.size());
        other.setFormat(format);
        other.setScene(scene);
        other.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&other));
        return onScreen(other);
    };
    // One scene edited step by step, as typing does; its id stays, so nothing cross-fades.
    Scene scene = sampleScenes()[0];
    VideoFormat format;
    panel.setScene(scene);
    ASSERT_EQ(onScreen(panel), fresh(scene, format));
    QList<ChartDatum> data = sampleScenes()[2].chartData;
    // Steps build on each other: each changes the scene the previous one left. An empty edit
    // changes only the format, and an empty format keeps the current one.
    const struct {
        const char* change;
        std::function<void(Scene&)> edit;
        std::optional<VideoFormat> format;
    } steps[] = {
        {"a letter typed", [](Scene& s) { s.headline += u's'; }, {}},
        {"a letter erased", [](Scene& s) { s.headline.chop(2); }, {}},
        {"accents above the capitals", [](Scene& s) { s.headline = u"ÅÉÎ ÕÜ Ǻ"_qs; }, {}},
        {"descenders below", [](Scene& s) { s.headline = u"gjpqy Ągę"_qs; }, {}},
        {"a headline long enough to wrap and shrink",
         [](Scene& s) { s.headline = u"A headline long enough to wrap onto two lines"_qs; },
         {}},
        {"a word more on its second line", [](Scene& s) { s.headline += u" more"_qs; }, {}},
        {"back to one line", [](Scene& s) { s.headline = u"Short"_qs; }, {}},
        {"the kicker", [](Scene& s) { s.title = u"Another kicker"_qs; }, {}},
        {"the kicker emptied", [](Scene& s) { s.title.clear(); }, {}},
        {"the kicker back", [](Scene& s) { s.title = u"Hook"_qs; }, {}},
        {"the subtitle",
         [](Scene& s) { s.subtitle = u"A subtitle that says more than before"_qs; },
         {}},
        {"the subtitle emptied", [](Scene& s) { s.subtitle.clear(); }, {}},
        // The headline, last in the column, loses a line: the column is centred, so the old
        // line's descenders lie below everything the new layout draws.
        {"the last line wrapping",
         [](Scene& s) {
             s.headline =
                 u"Jumping quickly over the lazy dog, typography gets piggy, gappy, jumpy"_qs;
         },
         {}},
        {"the last line unwrapping",
         [](Scene& s) { s.headline = u"Quick jumps go over the dogs"_qs; },
         {}},
        {"only the voiceover", [](Scene& s) { s.narration = u"Words said, not shown"_qs; }, {}},
        {"a stat card", [](Scene& s) { s.type = u"stat_card"_qs; }, {}},
        {"its figure typed", [](Scene& s) { s.headline = u"8.1B"_qs; }, {}},
        {"its accent", [](Scene& s) { s.accent = palette::amber; }, {}},
        {"a bar chart",
         [&](Scene& s) {
             s.type = u"bar_chart"_qs;
             s.chartData = data;
         },
         {}},
        {"its data", [](Scene& s) { s.chartData[1].value *= 3; }, {}},
        {"a datum's label", [](Scene& s) { s.chartData[0].label = u"Renamed"_qs; }, {}},
        {"a vertical video", {}, VideoFormat{VideoAspect::vertical, VideoSize::p1080}},
        {"typing in the vertical card", [](Scene& s) { s.headline += u" typed"_qs; }, {}},
        {"a square video", {}, VideoFormat{VideoAspect::square, VideoSize::p720}},
        {"typing in the square card", [](Scene& s) { s.headline.chop(3); }, {}},
    };
    for (const auto& step : steps) {
        // Calling an empty std::function throws, and the steps that only change the format have
        // none.
        if (step.edit)
            step.edit(scene);
        if (step.format) {
            format = *step.format;
            panel.setFormat(format);
        }
        panel.setScene(scene);
        // During a fade the picture is a blend of two cards and no fair comparison; since later
        // steps build on this one, the test stops.
        ASSERT_FALSE(panel.card()->fading()) << step.change;
        EXPECT_EQ(onScreen(panel), fresh(scene, format)) << step.change;
    }
}

TEST_F(PreviewPanelTest, TheCardTakesTheFormatsShape)
{
    panel.setScene(sampleScenes()[0]);
    const struct {
        VideoFormat format;
        double aspect;
    } cases[] = {
        {{VideoAspect::vertical, VideoSize::p1080}, 9.0 / 16.0},
        {{VideoAspect::square, VideoSize::p720}, 1.0},
        {{VideoAspect::widescreen, VideoSize::p2160}, 16.0 / 9.0},
    };
    for (const auto& c : cases) {
        panel.setFormat(c.format);
        const QRectF card = panel.card()->cardRect();
        EXPECT_NEAR(card.width() / card.height(), c.aspect, 1e-9) << c.aspect;
        // The largest such card: it touches the area's top and bottom or its sides.
        const QRectF area = QRectF(panel.card()->rect()).adjusted(24, 20, -24, -8);
        // The area is the card widget less 24 pixels at the sides, 20 above and 8 below. Which
        // side limits the card depends on its shape, so one match is enough; the next check allows
        // a hundredth of a pixel for rounding.
        EXPECT_TRUE(qFuzzyCompare(card.height(), area.height()) ||
                    qFuzzyCompare(card.width(), area.width()));
        EXPECT_TRUE(area.adjusted(-0.01, -0.01, 0.01, 0.01).contains(card));
    }
}

TEST_F(PreviewPanelTest, ABackgroundCoversTheCardDarkenedAndAMissingOneWarns)
{
    const Scene scene = sampleScenes()[0];
    panel.setScene(scene);
    const QImage designed = panel.card()->grab().toImage();
    const QRectF card = panel.card()->cardRect();
    // A corner of the card, clear of its texts, and a point out on the card's edge.
    const QPoint corner =
        (card.topLeft() + QPointF(card.width() * 0.06, card.height() * 0.9)).toPoint();

    // A tall red picture: covering the wide card it is cut top and bottom, never letterboxed.
    QImage picture(200, 400, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    panel.setBackground(picture);
    const QImage shown = panel.card()->grab().toImage();
    // This point is what proves covering. Fitted whole, the picture would be half as wide as the
    // card is high, about 28 percent of a 16:9 card's width, and centred it would leave the point
    // at 6 percent outside it.
    const QColor pixel = shown.pixelColor(corner);
    const double kept = 1.0 - preview::backgroundShade;
    EXPECT_NEAR(pixel.red(), 200 * kept, 6) << "the picture, darkened as the video darkens it";
    EXPECT_NEAR(pixel.green(), 40 * kept, 6);
    const QPoint top = (card.topLeft() + QPointF(card.width() / 2, 3)).toPoint();
    EXPECT_NEAR(shown.pixelColor(top).red(), 200 * kept, 12) << "covered to the top edge";
    EXPECT_NE(shown, designed);

    // Typing redraws on the picture.
    panel.setScene(scene.copyWith({.headline = QStringLiteral("Typed")}));
    EXPECT_NEAR(panel.card()->grab().toImage().pixelColor(corner).red(), 200 * kept, 6);
    // The original headline must be back before the image is compared with designed as a whole.
    panel.setScene(scene);

    // Gone from the library: the designed backdrop with a small warning over it.
    panel.setBackground(QImage(), true);
    const QImage missing = panel.card()->grab().toImage();
    // The warning lies away from this corner, so the backdrop can be compared here while the whole
    // images differ.
    EXPECT_EQ(missing.pixelColor(corner), designed.pixelColor(corner));
    EXPECT_NE(missing, designed) << "the warning";
    panel.setBackground(QImage());
    EXPECT_EQ(panel.card()->grab().toImage(), designed) << "none: as designed";

    // Another scene crossing in does not carry the picture along; its own arrives separately.
    panel.setBackground(picture);
    panel.setScene(sampleScenes()[1]);
    panel.setBackground(QImage());
    // Grabbed straight after the change, when the fade may have just begun, so it only asks that
    // the old picture's exact colour is gone.
    EXPECT_NE(panel.card()->grab().toImage().pixelColor(corner), pixel);
}
