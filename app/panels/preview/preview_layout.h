#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

namespace corvana::preview {

inline constexpr double aspect = 16.0 / 9.0;
inline constexpr int fadeMilliseconds = 350;
inline constexpr double transportHeight = 48;
inline constexpr double sliderThumb = 12;
// How far a scene's picture is darkened under its texts: as the video darkens it.
inline constexpr double backgroundShade = 0.55;

// The largest 16:9 card that fits `area`, centred in it.
QRectF fitCard(const QRectF& area);
// The same for a card `cardAspect` times as wide as tall.
QRectF fitCard(const QRectF& area, double cardAspect);

// "m:ss": whole seconds (halves up), minutes not folded into hours.
QString formatTime(double seconds);

// The slider's value: `playhead` within 0 ... total (0 for what is not a number).
double sliderValue(double playhead, double totalSeconds);

// The slider maps its groove (the width less half a thumb at either end) onto 0 ... total.
double sliderPosition(double value, double totalSeconds, double width);
double sliderValueAt(double x, double totalSeconds, double width);

// The cross-fade at progress t in 0 ... 1: the outgoing card fades linearly, the incoming one
// with an ease-out curve.
struct Fade {
    double outgoing;
    double incoming;
};
Fade fadeAt(double t);

} // namespace corvana::preview
