/*
 * Shows a short text near the bottom of a window, reusing the label already there. The text is set
 * before the label is placed, since its size depends on it, and a single-shot timer hides it
 * again. A filter on the window places a visible label anew on resize.
 */
#include "widgets/transient_notice.h"

#include "theme/theme.h"

#include <QEvent>

namespace corvana {

using namespace Qt::StringLiterals;

TransientNotice::TransientNotice(QWidget* window)
    : QLabel(window)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(u"background-color: %1; color: %2; border-radius: 8px; padding: 10px 16px;"_s.arg(
        toColor(palette::slate).name(), toColor(palette::textPrimary).name()));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    window->installEventFilter(this);
}

TransientNotice* TransientNotice::showOn(QWidget* anchor, const QString& text,
                                         std::chrono::milliseconds duration)
{
    QWidget* window = anchor->window();
    auto* notice = window->findChild<TransientNotice*>(QString(), Qt::FindDirectChildrenOnly);
    if (!notice)
        notice = new TransientNotice(window);
    notice->setText(text);
    notice->place();
    notice->show();
    notice->raise();
    // Starting a running timer restarts it, so a new text gets its full duration.
    notice->m_timer.start(duration);
    return notice;
}

void TransientNotice::place()
{
    const QWidget* window = parentWidget();
    // A 400-wide window gives 368, a 1000-wide one 480; below 152 the floor of 120 holds.
    const int width = qMin(480, window->width() - 32);
    setFixedWidth(qMax(width, 120));
    adjustSize();
    move((window->width() - this->width()) / 2, window->height() - height() - 24);
}

bool TransientNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

} // namespace corvana
