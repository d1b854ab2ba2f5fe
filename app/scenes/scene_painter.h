#pragma once

#include "models/palette.h"
#include "models/studio_models.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <limits>
#include <memory>

class QPainter;

namespace corvana {

// How a scene card is drawn: the font families and the size of one design unit. The card's
// sizes (fonts, bars, gaps) are given for a card drawn at scale 1, as the studio's preview
// draws it; a video frame draws the same card at a larger scale.
struct SceneCardStyle {
    QString textFamily;
    QString figuresFamily;
    double scale = 1.0;
    // The preview's "1920 × 1080 · live preview" label in the bottom-right corner, with the
    // video's size.
    bool resolutionLabel = true;
    QString pixelsText = QStringLiteral("1920 × 1080");
    // The preview shows every chart as a row of mini bars; a video frame draws the chart kind
    // the scene names (bars that grow, a pie that sweeps in) and animates its entrance.
    enum class Charts { miniBars, animated };
    Charts charts = Charts::miniBars;
    // A full-bleed video frame: square edges, no border and no type tag.
    bool videoFrame = false;
};

// The time into a scene at which everything has settled: the preview's still card.
inline constexpr double sceneSettled = std::numeric_limits<double>::infinity();

// Draws the card of one scene into `card` on any QPainter: a
// widget, a QImage for a video frame, a test's image. `seconds` is the time into the scene;
// entrances animate from 0 and `sceneSettled` shows the finished card. Needs QtGui only.
void paintSceneCard(QPainter& p, const QRectF& card, const Scene& scene,
                    const SceneCardStyle& style, double seconds = sceneSettled);

// The two halves of paintSceneCard: the still backdrop (fill, accent glow, border, type tag)
// and what lies on it, which alone changes with time. A video renderer draws the backdrop
// once per scene and the content on a copy of it for every frame.
void paintSceneBackdrop(QPainter& p, const QRectF& card, const Scene& scene,
                        const SceneCardStyle& style);
void paintSceneContent(QPainter& p, const QRectF& card, const Scene& scene,
                       const SceneCardStyle& style, double seconds = sceneSettled);

// Where the settled card's elements lie in `bounds`: a card at least 1.3 times as wide as tall
// is the widescreen card; a square or vertical one stacks kicker, headline, chart and subtitle
// in its safe area (vertical: clear of the top 10 % and the bottom 20 %) with larger type.
// Each rectangle is the drawn extent: a text's widest line, the chart's bars or pie and legend.
struct SceneLayout {
    enum class Role { kicker, accentBar, headline, chart, subtitle };
    struct Element {
        Role role;
        QRectF rect;
    };
    QRectF safeArea;
    QList<Element> elements; // top to bottom
    double headlinePixelSize = 0.0;
};
SceneLayout sceneLayout(const QRectF& bounds, const Scene& scene, const SceneCardStyle& style);

// The content of one card laid out once: where its elements lie and how they draw. The preview
// lays out an edited card to find the band the edit changed, then draws that same layout into
// it; paintSceneContent is this for one frame. A text laid out alike in `reuse` (the same card
// before an edit) is taken from it rather than laid out again.
class SceneContent final {
public:
    SceneContent(const QRectF& bounds, const Scene& scene, const SceneCardStyle& style,
                 double seconds = sceneSettled, const SceneContent* reuse = nullptr);
    ~SceneContent();
    SceneContent(const SceneContent&) = delete;
    SceneContent& operator=(const SceneContent&) = delete;
    SceneContent(SceneContent&& other) noexcept;
    SceneContent& operator=(SceneContent&& other) noexcept;

    [[nodiscard]] const Scene& scene() const;
    // The elements as sceneLayout gives them, at this content's time.
    [[nodiscard]] SceneLayout layout() const;
    void paint(QPainter& painter) const;
    // The same pixels within `band`, for a painter clipped to it: only the elements whose
    // drawing may reach into the band, each reaching `reach` past its rectangle every way (its
    // glyphs' overhang).
    void paintBand(QPainter& painter, const QRectF& band, double reach) const;

private:
    void paint(QPainter& painter, const QRectF* band, double reach) const;

    struct Data;
    std::unique_ptr<Data> m_data;
};

namespace scene_card {

// The headline's font size at scale 1: 64 for stat cards, else by its length in UTF-16 units.
double headlineSize(const Scene& scene);

// The mini bars' heights at scale 1, one per datum: value / max(1, largest value) x 70,
// clamped to 3 ... 70; a value that is not a number draws at 70.
QList<double> miniBarHeights(const QList<ChartDatum>& data);

// The bar colour of the datum at `index`: violet, cyan, amber, green, then again.
Argb barColor(qsizetype index);

// The animated card's timing, in seconds into the scene.
// 0 ... 1 with a fast start and a gentle landing (cubic ease-out); clamped outside.
double easeOut(double progress);
// How far the bar at `index` has grown: 0 before it starts, 1 once grown (about 0.8 s each,
// one after the other with a short stagger).
double barGrowth(qsizetype index, double seconds);
// The fraction of the full turn the pie has swept.
double pieSweep(double seconds);
// The size of a stat card's figure relative to its settled size.
double statScale(double seconds);
// From this time on the animated card no longer changes.
double settleSeconds(const Scene& scene);

// Each slice's share of the pie, 0 ... 1, summing to 1 unless nothing is positive. Only
// positive, finite values take a share: zero, negative and non-numbers get an empty slice;
// huge values are summed without overflowing.
QList<double> pieShares(const QList<ChartDatum>& data);

// A value label while it counts up with its bar: the value times `progress`, in the shared
// number text, rounded to as many decimals as the final text shows; the final text itself at
// progress 1. Non-numbers and infinities read as their final text throughout.
QString countUpText(double value, double progress);

} // namespace scene_card

} // namespace corvana
