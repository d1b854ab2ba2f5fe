/*
 * Works out where everything on the timeline goes, what lies under a point and what must be
 * repainted, from plain values and without painting. layout() is the centre: it calls blockWidths,
 * musicBands and playheadGeometry, which measure from their own origin, and shifts the results
 * into the widget's coordinates. Its video and audio blocks share the scene's index, and hitTest,
 * dropTarget and repaintFor depend on that.
 */
#include "panels/timeline/timeline_layout.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace corvana::timeline {

using namespace Qt::StringLiterals;

// The duration in whole tenths of a second, at least 1 so that a scene without length still gets a
// block. 3.25 s scales to 32.5 and weighs 33; 0.04 s rounds to 0 and weighs 1.
qint64 blockWeight(double durationSeconds)
{
    constexpr auto maxWeight = double(qint64(1) << 30);
    const double scaled = std::round(durationSeconds * 10.0); // halves away from zero
    if (!(scaled >= 1.0))                                     // also NaN
        return 1;
    // Capped before the cast, because converting a double beyond the range of qint64 is undefined;
    // an infinite duration ends at 2^30.
    return static_cast<qint64>(std::min(scaled, maxWeight));
}

// Shares `width` out by weight: scenes of 2 s and 6 s weigh 20 and 60, so a width of 400 gives 100
// and 300. No scenes give an empty list.
QList<double> blockWidths(const QList<Scene>& scenes, double width)
{
    double sum = 0;
    for (const Scene& scene : scenes)
        sum += double(blockWeight(scene.duration()));
    QList<double> widths;
    widths.reserve(scenes.size());
    for (const Scene& scene : scenes)
        widths.append(sum > 0 ? width * double(blockWeight(scene.duration())) / sum : 0.0);
    return widths;
}

std::optional<Playhead> playheadGeometry(double playhead, double totalSeconds, double areaWidth,
                                         double areaHeight)
{
    // Besides hiding the playhead when there is no room, this keeps the knob's lower bound at or
    // below its upper one, as std::clamp requires.
    if (areaWidth < labelWidth + knobSize)
        return std::nullopt;
    // The share of the film already played. An unknown total, a negative time or NaN puts the
    // playhead at the start, and a time past the end leaves it at the end.
    double f = totalSeconds > 0 ? playhead / totalSeconds : 0.0;
    if (!(f >= 0.0)) // also NaN
        f = 0.0;
    f = std::min(f, 1.0);
    const double x = f * (areaWidth - labelWidth) + labelWidth;
    const double lineLeft = std::clamp(x, labelWidth, areaWidth - 1);
    const double knobLeft = std::clamp(x - 5, labelWidth - 5, areaWidth - knobSize);
    return Playhead{QRectF(lineLeft, 0, 2, areaHeight), QRectF(knobLeft, -2, knobSize, knobSize)};
}

// The same text and width always give the same bars, which sameNarrationBlock relies on. A box 100
// wide gets 20 bars, and a text shorter than that is repeated. Each height is 4 to 19 pixels: "a"
// is 97, 97 % 16 is 1, so its bar is 5 high.
QList<QRectF> waveformBars(const QString& text, const QRectF& box)
{
    QList<QRectF> bars;
    if (text.isEmpty() || box.width() <= 0)
        return bars;
    const int n = std::clamp(int(std::floor(box.width() / 5.0)), 6, 48);
    bars.reserve(n);
    // Taking off one bar's width of 2 makes the last bar end exactly at the right edge of the box.
    const double step = n > 1 ? (box.width() - 2.0) / double(n - 1) : 0.0;
    for (int i = 0; i < n; ++i) {
        const char16_t unit = text.at(i % text.size()).unicode();
        const double height = double(unit % 16) + 4.0;
        const double left = box.left() + step * i;
        bars.append(QRectF(left, box.center().y() - height / 2, 2, height));
    }
    return bars;
}

QList<StageEntry> stageEntries(const QPointF& origin, const QList<double>& keyWidths,
                               double dashWidth)
{
    QList<StageEntry> entries;
    double x = origin.x();
    const double y = origin.y();
    for (qsizetype i = 0; i < keyWidths.size(); ++i) {
        StageEntry entry;
        entry.icon = QRectF(x, y + (stageTrackHeight - stageIcon) / 2, stageIcon, stageIcon);
        x += stageIcon + stageIconGap;
        entry.label = QRectF(x, y, keyWidths[i], stageTrackHeight);
        x += keyWidths[i];
        // A dash only joins two stages, so the last entry keeps an empty dash rectangle.
        if (i + 1 < keyWidths.size()) {
            x += dashSpace;
            entry.dash = QRectF(x, y, dashWidth, stageTrackHeight);
            x += dashWidth + dashSpace;
        }
        entries.append(entry);
    }
    return entries;
}

QList<QRectF> musicBands(double bedSeconds, double totalSeconds, double width, double height)
{
    QList<QRectF> bands;
    if (!(width > 0) || !(height > 0))
        return bands;
    const bool repeats = bedSeconds > 0 && totalSeconds > 0 && bedSeconds < totalSeconds &&
                         width * bedSeconds / totalSeconds >= minRepeatWidth;
    // One band covers the lane when the bed is long enough, a length is unknown, or a single play
    // would be narrower than minRepeatWidth. That limit also keeps a very short bed from producing
    // a huge number of bands.
    if (!repeats) {
        bands.append(QRectF(0, 0, width, height));
        return bands;
    }
    // If wide enough to repeat, a 30 s bed under 70 s of film in 700 pixels has a step of 300 and
    // gives three bands, the last cut to 100. With a step of 100 in a width of 300.3, a fourth
    // play would start at 300 and is left out.
    const double step = width * bedSeconds / totalSeconds;
    // Plays that start within the last half pixel would not show.
    const auto plays = static_cast<qsizetype>(std::ceil((width - 0.5) / step));
    for (qsizetype i = 0; i < plays; ++i) {
        const double x = step * double(i);
        bands.append(QRectF(x, 0, std::min(step, width - x), height));
    }
    return bands;
}

Layout layout(const QSizeF& size, const QList<Scene>& scenes, double playhead, double totalSeconds,
              const std::optional<MusicLane>& music)
{
    Layout result;
    const double innerWidth = std::max(0.0, size.width() - 2 * marginX);
    result.stageTrack = QRectF(marginX, marginTop, innerWidth, stageTrackHeight);
    const double areaTop = marginTop + stageTrackHeight + stageGap;
    const double areaHeight = std::max(0.0, size.height() - marginBottom - areaTop);
    result.trackArea = QRectF(marginX, areaTop, innerWidth, areaHeight);
    // The music lane takes its height first, at the bottom of the area; the video and audio rows
    // share equally what is left above it. Sizes are held at 0 or more, so a tiny widget yields
    // empty rectangles, not inverted ones.
    const double laneHeight = music ? std::min(musicLaneHeight, areaHeight) : 0.0;
    const double sharedHeight =
        music ? std::max(0.0, areaHeight - laneHeight - rowGap) : areaHeight;
    const double rowHeight = std::max(0.0, (sharedHeight - rowGap) / 2);
    const QRectF videoRow(marginX, areaTop, innerWidth, rowHeight);
    const QRectF audioRow(marginX, areaTop + rowHeight + rowGap, innerWidth, rowHeight);
    result.videoLabel =
        QRectF(videoRow.topLeft(), QSizeF(std::min(labelWidth, innerWidth), rowHeight));
    result.audioLabel =
        QRectF(audioRow.topLeft(), QSizeF(std::min(labelWidth, innerWidth), rowHeight));

    const double trackWidth = std::max(0.0, innerWidth - labelWidth);
    const QList<double> widths = blockWidths(scenes, trackWidth);
    double x = marginX + labelWidth;
    for (const double width : widths) {
        // At most half the width, so a very narrow block shrinks to nothing instead of turning
        // negative. `x` still advances by the full width, so insets open gaps without moving later
        // blocks.
        const double inset = std::min(blockInset, width / 2);
        result.videoBlocks.append(QRectF(x + inset, videoRow.top(), width - 2 * inset, rowHeight));
        result.audioBlocks.append(QRectF(x + inset, audioRow.top(), width - 2 * inset, rowHeight));
        x += width;
    }
    if (music) {
        const double top = areaTop + areaHeight - laneHeight;
        result.musicLabel = QRectF(marginX, top, std::min(labelWidth, innerWidth), laneHeight);
        const double trackLeft = marginX + labelWidth;
        result.musicLane = QRectF(trackLeft, top, trackWidth, laneHeight);
        for (QRectF band : musicBands(music->seconds, totalSeconds, trackWidth, laneHeight)) {
            band.translate(trackLeft, top);
            result.musicBands.append(band);
        }
    }
    // The line runs the full height of the track area, across the music lane too.
    if (auto head = playheadGeometry(playhead, totalSeconds, innerWidth, areaHeight)) {
        head->line.translate(marginX, areaTop);
        head->knob.translate(marginX, areaTop);
        result.playhead = head;
    }
    return result;
}

// The index of the scene whose video or audio block holds the point, or -1 over labels, gaps and
// the music lane.
int hitTest(const Layout& layout, const QPointF& point)
{
    for (qsizetype i = 0; i < layout.videoBlocks.size(); ++i) {
        if (layout.videoBlocks[i].contains(point) || layout.audioBlocks[i].contains(point))
            return int(i);
    }
    return -1;
}

DropTarget dropTarget(const Layout& layout, const QPointF& point, MediaKind kind)
{
    // Music belongs to the whole film, so it may be dropped anywhere right of the labels, even on
    // a block or a gap. Other kinds need a scene under the pointer.
    if (kind == MediaKind::music) {
        const QRectF tracks(layout.trackArea.left() + labelWidth, layout.trackArea.top(),
                            layout.trackArea.width() - labelWidth, layout.trackArea.height());
        if (tracks.contains(point))
            return {DropTarget::Kind::music, -1};
        return {};
    }
    const int scene = hitTest(layout, point);
    if (scene < 0)
        return {};
    return {DropTarget::Kind::sceneBackground, scene};
}

// Grows the block by a pixel on each side and rounds outwards, so that soft edges are repainted
// too: a block from 10.4 to 20.6 becomes 9 to 22.
QRect blockArea(const QRectF& block)
{
    return block.adjusted(-1, -1, 1, 1).toAlignedRect();
}

namespace {

// The scene with the words it says taken from `words`: what is left is drawn by both blocks
// (a field added later counts as drawn until a block is known not to show it).
Scene withWordsOf(const Scene& scene, const Scene& words)
{
    Scene rest = scene;
    rest.headline = words.headline;
    rest.subtitle = words.subtitle;
    rest.narration = words.narration;
    return rest;
}

// The narration block draws the waveform of the scene's words, or "silent" without words.
bool sameNarrationBlock(const Scene& was, const Scene& is, const QRectF& block)
{
    const QString before = narrationText(was);
    const QString after = narrationText(is);
    if (before.isEmpty() || after.isEmpty())
        return before.isEmpty() == after.isEmpty();
    // Comparing bars instead of text skips edits that do not show. With 20 bars, letters after the
    // twentieth do not count, and "a" and "q" give equal bars because their codes differ by 16.
    const QRectF wave = block.adjusted(8, 0, -8, 0);
    return waveformBars(before, wave) == waveformBars(after, wave);
}

} // namespace

// Compares scenes and blocks index by index and collects the blocks that look different. A changed
// scene count or any moved block asks for the whole timeline, which also makes the indexing below
// valid. The playhead, stage track and music lane are not compared.
Repaint repaintFor(const Layout& before, const QList<Scene>& oldScenes, int oldSelected,
                   const Layout& after, const QList<Scene>& newScenes, int newSelected)
{
    if (oldScenes.size() != newScenes.size() || before.videoBlocks != after.videoBlocks ||
        before.audioBlocks != after.audioBlocks || before.videoBlocks.size() != oldScenes.size())
        return {.whole = true, .area = {}};
    Repaint repaint;
    for (qsizetype i = 0; i < newScenes.size(); ++i) {
        const bool wasSelected = i == oldSelected;
        const bool isSelected = i == newSelected;
        const Scene& was = oldScenes[i];
        const Scene& is = newScenes[i];
        // Moving the selection from scene 1 to scene 3 passes this test only for those two, and
        // both blocks of each are repainted. A selection of -1 matches no scene.
        if (wasSelected == isSelected && was == is)
            continue;
        // Typing changes only the words: the video block shows none of them, and the waveform
        // only its first few letters.
        const bool sameRest = wasSelected == isSelected && withWordsOf(is, was) == was;
        if (!sameRest)
            repaint.area += blockArea(after.videoBlocks[i]);
        if (!sameRest || !sameNarrationBlock(was, is, after.audioBlocks[i]))
            repaint.area += blockArea(after.audioBlocks[i]);
    }
    return repaint;
}

} // namespace corvana::timeline
