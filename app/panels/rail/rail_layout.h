#pragma once

#include "models/palette.h"

#include <QList>
#include <QRectF>
#include <QString>

namespace corvana::rail {

inline constexpr int width = 56;
inline constexpr double button = 40;
inline constexpr double gap = 8;
inline constexpr double top = 10;
inline constexpr int itemCount = 5;

struct Item {
    QString label; // the tooltip
    char16_t icon;
    Argb accent;
};
// Images, Clips, Voice, Music, then Agent chat.
const QList<Item>& items();

struct Layout {
    QList<QRectF> buttons; // one per item, by index
    QRectF divider;
};
// Items 0-3 from the top, item 4 at the bottom under a short divider.
Layout layout(double height);

// The item under `point`, or -1.
int hitTest(const Layout& layout, const QPointF& point);

} // namespace corvana::rail
