/*
 * Draws a three-quarter arc and turns it with a timer that runs only between the show and hide
 * events, so a hidden spinner asks for no repaints.
 */
#include "widgets/spinner.h"

#include "theme/theme.h"

#include <QPainter>

namespace corvana {

Spinner::Spinner(int diameter, Argb color, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_color(color)
{
    setFixedSize(diameter, diameter);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 45 steps of 8 degrees, 16 ms apart, make a full turn in about 0.72 seconds.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

QSize Spinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = qMax(2.0, m_diameter / 10.0);
    QPen pen(toColor(m_color), stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF bounds = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts in sixteenths of a degree, counter-clockwise; the minus sign makes the arc turn
    // clockwise.
    painter.drawArc(bounds, -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*)
{
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent*)
{
    m_timer.stop();
}

} // namespace corvana
