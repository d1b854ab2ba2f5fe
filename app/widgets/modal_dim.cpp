/*
 * Paints a translucent shade over a whole window while a dialog is visible, driven by the events
 * of both, which it filters: the window's resizes set its size, the dialog's show and hide events
 * its visibility.
 */
#include "widgets/modal_dim.h"

#include "theme/theme.h"

#include <QDialog>
#include <QEvent>
#include <QPainter>

namespace corvana {

ModalDim::ModalDim(QWidget* window, QDialog* dialog)
    : QWidget(window)
    , m_window(window)
    , m_dialog(dialog)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window->rect());
    window->installEventFilter(this);
    dialog->installEventFilter(this);
    // The shade is a child of the window, not of the dialog, so without this it would outlast the
    // dialog.
    connect(dialog, &QObject::destroyed, this, &QObject::deleteLater);
    setVisible(dialog->isVisible());
    raise();
}

ModalDim* ModalDim::cover(QDialog* dialog)
{
    QWidget* parent = dialog->parentWidget();
    return parent ? new ModalDim(parent->window(), dialog) : nullptr;
}

bool ModalDim::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize) {
        setGeometry(m_window->rect());
    } else if (watched == m_dialog) {
        if (event->type() == QEvent::Show) {
            setGeometry(m_window->rect());
            // Siblings created since the last show would otherwise lie above the shade.
            raise();
            show();
        } else if (event->type() == QEvent::Hide) {
            hide();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ModalDim::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor shade = toColor(palette::ink);
    shade.setAlphaF(0.6f);
    painter.fillRect(rect(), shade);
}

} // namespace corvana
