/*
 * Draws a turning three-quarter arc, either as a widget of its own or as a button's icon. Both
 * classes advance an angle on a timer and share paintArc() for the drawing. The widget's timer
 * follows its show and hide events, while the button version is started and stopped by
 * setSpinning().
 */
#include "panels/common/spinner.h"

#include "theme/theme.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace corvana {

namespace {

constexpr int stepMs = 50;
// Twelve steps of 30 degrees make a turn, so one takes 12 × 50 = 600 ms.
constexpr int stepDegrees = 30;

// Qt counts arc angles in sixteenths of a degree, counterclockwise, so the negated start makes a
// growing angle turn clockwise.
void paintArc(QPainter& painter, const QRectF& box, Argb color, int angle)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(toColor(color), std::max(1.5, box.width() / 8));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Half the pen's width lies outside the path, so the box shrinks by that and half a pixel
    // more. A 14-pixel box gives a 1.75 pen and an inset of 1.375.
    const double inset = pen.widthF() / 2 + 0.5;
    painter.drawArc(box.adjusted(inset, inset, -inset, -inset), -angle * 16, 270 * 16);
}

} // namespace

Spinner::Spinner(Argb color, int size, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_size(size)
    , m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    m_timer->setInterval(stepMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + stepDegrees) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintArc(painter, QRectF(rect()), m_color, m_angle);
}

void Spinner::showEvent(QShowEvent*)
{
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent*)
{
    m_timer->stop();
}

// A child of the button, so it is destroyed with it at the latest.
ButtonSpinner::ButtonSpinner(QAbstractButton* button, Argb color)
    : QObject(button)
    , m_button(button)
    , m_color(color)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(stepMs);
    connect(m_timer, &QTimer::timeout, this, &ButtonSpinner::step);
}

bool ButtonSpinner::spinning() const
{
    return m_timer->isActive();
}

void ButtonSpinner::setSpinning(bool on)
{
    // A repeated `on` must stop here: it would save the current arc as the button's own icon and
    // lose the real one.
    if (!m_button || on == spinning())
        return;
    if (on) {
        m_icon = m_button->icon();
        m_angle = 0;
        // Draws the first arc now instead of one interval later.
        step();
        m_timer->start();
    } else {
        m_timer->stop();
        m_button->setIcon(m_icon);
    }
}

void ButtonSpinner::step()
{
    if (!m_button)
        return;
    const QSize size = m_button->iconSize();
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the icon.
        QPainter painter(&pixmap);
        paintArc(painter, QRectF(QPointF(0, 0), QSizeF(size)).adjusted(2, 2, -2, -2), m_color,
                 m_angle);
    }
    QIcon icon;
    // The button is disabled while it spins; show the arc in its own colour all the same.
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    m_button->setIcon(icon);
    m_angle = (m_angle + stepDegrees) % 360;
}

} // namespace corvana
