/*
 * Works out the preview's geometry and time values with free functions that keep no state: fitting
 * a card into an area, formatting a time, mapping between slider positions and seconds, and the
 * two curves of a fade.
 */
#include "panels/preview/preview_layout.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>

namespace corvana::preview {

using namespace Qt::StringLiterals;

QRectF fitCard(const QRectF& area)
{
    return fitCard(area, aspect);
}

// Tries the full width first and falls back to the full height if that is too tall. In a 160 × 160
// area, an aspect of 2 gives 160 × 80, and 0.5 gives 80 × 160. The aspect must be above zero;
// negative sizes become zero.
QRectF fitCard(const QRectF& area, double cardAspect)
{
    QSizeF size(area.width(), area.width() / cardAspect);
    if (size.height() > area.height())
        size = QSizeF(area.height() * cardAspect, area.height());
    size = size.expandedTo(QSizeF(0, 0));
    return {QPointF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2),
            size};
}

// Rounds to the nearest second before splitting, so 59.5 becomes "1:00", not "0:60". Negative, NaN
// and infinite times give "0:00"; an hour reads "60:00".
QString formatTime(double seconds)
{
    const double rounded = std::floor(std::max(0.0, seconds) + 0.5);
    const auto whole = std::isfinite(rounded) ? static_cast<qint64>(rounded) : 0;
    return QString::number(whole / 60) + u':' + u"%1"_s.arg(whole % 60, 2, 10, QChar(u'0'));
}

double sliderValue(double playhead, double totalSeconds)
{
    const double total = std::max(0.0, totalSeconds);
    if (!(playhead >= 0.0)) // also NaN
        return 0.0;
    return std::min(playhead, total);
}

// Gives the thumb's centre, which travels from half a thumb inside the left end to half a thumb
// inside the right.
double sliderPosition(double value, double totalSeconds, double width)
{
    const double groove = std::max(0.0, width - sliderThumb);
    const double f = totalSeconds > 0 ? sliderValue(value, totalSeconds) / totalSeconds : 0.0;
    return sliderThumb / 2 + f * groove;
}

// The inverse of sliderPosition(): points beyond the thumb's travel give 0 or the total. The early
// return prevents a division by zero.
double sliderValueAt(double x, double totalSeconds, double width)
{
    const double groove = width - sliderThumb;
    if (groove <= 0 || totalSeconds <= 0)
        return 0.0;
    const double f = std::clamp((x - sliderThumb / 2) / groove, 0.0, 1.0);
    return f * totalSeconds;
}

// The first value falls linearly while the second rises quickly and then eases out: halfway they
// are 0.5 and 0.875.
Fade fadeAt(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return {1.0 - t, QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t)};
}

} // namespace corvana::preview
