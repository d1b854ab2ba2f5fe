/*
 * Draws a checkable button as a track and a knob from its checked and enabled state;
 * QAbstractButton handles clicks and keys.
 */
#include "widgets/toggle_switch.h"

#include "theme/theme.h"

#include <QPainter>

namespace corvana {

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ToggleSwitch::sizeHint() const
{
    return {40, 22};
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(toColor(isChecked() ? palette::cyan : palette::slateDim));
    painter.drawRoundedRect(track, radius, radius);
    // At the hinted 40 by 22 the track is 38 by 20, so the knob is 14 across; its left edge is at
    // 4 when off and at 39 - 3 - 14 = 22 when on.
    const qreal knob = track.height() - 6;
    const qreal x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    painter.setBrush(toColor(isChecked() ? palette::ink : palette::textPrimary));
    painter.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

} // namespace corvana
