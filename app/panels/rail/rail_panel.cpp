/*
 * Paints the icon rail and turns mouse positions into items. Painting, tooltips, hover and clicks
 * each ask for the layout at the present height, so they agree without a stored copy. A click only
 * emits the item; the selection changes when the owner calls setRailIndex.
 */
#include "panels/rail/rail_panel.h"

#include "theme/theme.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace corvana {

RailPanel::RailPanel(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setFixedWidth(rail::width);
    // Without tracking, moves arrive only while a button is held, and the hover would not follow
    // the mouse.
    setMouseTracking(true);
    // Qt no longer clears the background first, so paintEvent must fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize RailPanel::sizeHint() const
{
    return {rail::width, 400};
}

void RailPanel::setRailIndex(int index)
{
    if (index == m_index)
        return;
    m_index = index;
    update();
}

bool RailPanel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int item = rail::hitTest(currentLayout(), help->pos());
        if (item >= 0)
            QToolTip::showText(help->globalPos(), rail::items().at(item).label, this,
                               currentLayout().buttons.at(item).toAlignedRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void RailPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), toColor(palette::panel));
    painter.fillRect(QRectF(width() - 1, 0, 1, height()), toColor(palette::rule));
    const rail::Layout layout = currentLayout();
    painter.fillRect(layout.divider, toColor(palette::rule));
    for (int i = 0; i < layout.buttons.size(); ++i) {
        const rail::Item& item = rail::items().at(i);
        const QRectF box = layout.buttons[i];
        const bool selected = i == m_index;
        // Selection wins over hover: a selected item keeps its accent fill under the mouse.
        if (selected || i == m_hover) {
            QColor fill = toColor(selected ? item.accent : palette::slate);
            fill.setAlphaF(selected ? 0.16f : 0.6f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, 10, 10);
        }
        m_theme.paintIcon(painter, box.adjusted(10, 10, -10, -10), item.icon,
                          selected ? item.accent : palette::textSecondary);
    }
}

void RailPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int item = rail::hitTest(currentLayout(), event->position());
    if (item >= 0)
        Q_EMIT itemClicked(item);
}

void RailPanel::mouseMoveEvent(QMouseEvent* event)
{
    const int item = rail::hitTest(currentLayout(), event->position());
    setCursor(item >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints when the item changes, not on each move.
    if (item != m_hover) {
        m_hover = item;
        update();
    }
}

void RailPanel::leaveEvent(QEvent*)
{
    // No move event reports that the mouse has left, so the highlight would stay on the last item.
    m_hover = -1;
    update();
}

} // namespace corvana
