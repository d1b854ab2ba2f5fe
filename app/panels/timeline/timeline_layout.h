#pragma once

#include "models/media_item.h"
#include "models/studio_models.h"

#include <QList>
#include <QRectF>
#include <QRegion>
#include <QString>

#include <optional>

namespace corvana::timeline {

inline constexpr double panelHeight = 168;
inline constexpr double marginX = 16;
inline constexpr double marginTop = 10;
inline constexpr double marginBottom = 12;
inline constexpr double stageTrackHeight = 16;
inline constexpr double stageGap = 10;
inline constexpr double rowGap = 6;
inline constexpr double labelWidth = 26;
inline constexpr double blockInset = 2;
inline constexpr double stageIcon = 13;
inline constexpr double stageIconGap = 5;
inline constexpr double dashSpace = 8;
inline constexpr double knobSize = 10;

// A scene's share of a track: round(duration x 10), halves away from zero, within 1 ... 2^30.
qint64 blockWeight(double durationSeconds);

// The widths of the blocks that divide `width` in proportion to the scenes' weights.
QList<double> blockWidths(const QList<Scene>& scenes, double width);

struct Playhead {
    QRectF line;
    QRectF knob;
};

// The playhead over a track area of `areaWidth` (area coordinates, top at 0, `areaHeight`
// high): it runs from the label column's right edge to the area's right edge. Nothing when the
// area is too narrow for the label column and the knob.
std::optional<Playhead> playheadGeometry(double playhead, double totalSeconds, double areaWidth,
                                         double areaHeight);

struct WaveBar {
    QRectF rect;
};

// The fixed pattern a narration text draws in a box: floor(width / 5) bars within 6 ... 48, bar
// i as high as (code unit at i mod length) mod 16 + 4, 2 wide, spread edge to edge and centred.
QList<QRectF> waveformBars(const QString& text, const QRectF& box);

struct StageEntry {
    QRectF icon;
    QRectF label;
    std::optional<QRectF> dash; // the separator after the entry, not after the last
};

// The stage track's entries from `origin` (the track's left edge and top), given each key's
// width in its font and the dash's width.
QList<StageEntry> stageEntries(const QPointF& origin, const QList<double>& keyWidths,
                               double dashWidth);

// The music lane under the scenes, shown while the project has a bed.
inline constexpr double musicLaneHeight = 22;
// A bed shorter than the video repeats; repeats narrower than this merge into one band.
inline constexpr double minRepeatWidth = 12;

// What the music lane shows: the bed's name and the length of its file (0 when unknown).
struct MusicLane {
    QString name;
    double seconds = 0.0;
};

// Where the bed sounds across a lane `width` wide over a video of `totalSeconds`: one band per
// play of a bed shorter than the video (looped; the last one cut at the video's end), one band
// across the whole lane for a bed as long or longer, of unknown length, or whose repeats would
// be narrower than minRepeatWidth. Lane coordinates, left at 0.
QList<QRectF> musicBands(double bedSeconds, double totalSeconds, double width, double height);

// Everything the timeline paints, in widget coordinates.
struct Layout {
    QRectF stageTrack;
    QRectF trackArea;
    QRectF videoLabel;
    QRectF audioLabel;
    QList<QRectF> videoBlocks;
    QList<QRectF> audioBlocks;
    std::optional<Playhead> playhead; // in widget coordinates
    // With a bed: its lane under the narration track, its label and its bands.
    QRectF musicLabel;
    QRectF musicLane;
    QList<QRectF> musicBands;
};

// Without a music lane the tracks share the area as they always have; with one, the lane takes
// its height at the bottom and the two tracks share the rest.
Layout layout(const QSizeF& size, const QList<Scene>& scenes, double playhead, double totalSeconds,
              const std::optional<MusicLane>& music = std::nullopt);

// The scene whose video or narration block holds `point`, or -1.
int hitTest(const Layout& layout, const QPointF& point);

// Where a dragged gallery item lands: a picture or clip on the scene whose video or narration
// block holds the point (it becomes that scene's background), music anywhere over the tracks
// or the music lane (it becomes the project's bed), or nowhere.
struct DropTarget {
    enum class Kind { none, sceneBackground, music };
    Kind kind = Kind::none;
    int scene = -1;
    friend bool operator==(const DropTarget&, const DropTarget&) = default;
};
DropTarget dropTarget(const Layout& layout, const QPointF& point, MediaKind kind);

// What a new list of scenes (or selection) has to repaint: nothing when nothing shown differs;
// only the blocks that show something new, with the pixel their edges reach beyond, when every
// block keeps its place; else the whole panel. Typing in a scene redraws at most its narration
// block, whose waveform shows only the first letters of its words.
struct Repaint {
    bool whole = false;
    QRegion area; // when not whole
};
Repaint repaintFor(const Layout& before, const QList<Scene>& oldScenes, int oldSelected,
                   const Layout& after, const QList<Scene>& newScenes, int newSelected);

// The area a block's drawing may touch: its rectangle and the pixel around it.
QRect blockArea(const QRectF& block);

} // namespace corvana::timeline
