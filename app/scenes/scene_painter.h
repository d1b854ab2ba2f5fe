#pragma once

#include "models/palette.h"
#include "models/studio_models.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <limits>

class QPainter;

namespace corvana {

// How a scene card is drawn: the font families and the size of one design unit. The card's
// sizes (fonts, bars, gaps) are given for a card drawn at scale 1, as the studio's preview
// draws it; a video frame draws the same card at a larger scale.
struct SceneCardStyle {
    QString textFamily;
    QString figuresFamily;
    double scale = 1.0;
    // The preview's "1920 × 1080 · live preview" label in the bottom-right corner.
    bool resolutionLabel = true;
    // The preview shows every chart as a row of mini bars; a video frame draws the chart kind
    // the scene names (bars that grow, a pie that sweeps in) and animates its entrance.
    enum class Charts { miniBars, animated };
    Charts charts = Charts::miniBars;
};

// The time into a scene at which everything has settled: the preview's still card.
inline constexpr double sceneSettled = std::numeric_limits<double>::infinity();

// Draws the card of one scene into `bounds` (the caller keeps it 16:9) on any QPainter: a
// widget, a QImage for a video frame, a test's image. `seconds` is the time into the scene;
// entrances animate from 0 and `sceneSettled` shows the finished card. Needs QtGui only.
void paintSceneCard(QPainter& painter, const QRectF& bounds, const Scene& scene,
                    const SceneCardStyle& style, double seconds = sceneSettled);

namespace scene_card {

// The headline's font size at scale 1: 64 for stat cards, else by its length in UTF-16 units.
double headlineSize(const Scene& scene);

// The mini bars' heights at scale 1, one per datum: value / max(1, largest value) x 70,
// clamped to 3 ... 70; a value that is not a number draws at 70.
QList<double> miniBarHeights(const QList<ChartDatum>& data);

// The bar colour of the datum at `index`: violet, cyan, amber, green, then again.
Argb barColor(qsizetype index);

} // namespace scene_card

} // namespace corvana
