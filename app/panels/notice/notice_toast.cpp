/*
 * Shows a short message over the lower part of its parent widget and hides it after a set time.
 * showNotice() sets the text, places the label and starts the timer; an event filter on the parent
 * places it again when the parent is resized.
 */
#include "panels/notice/notice_toast.h"

#include "theme/theme.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

NoticeToast::NoticeToast(const AppTheme& theme, QWidget* parent)
    : QLabel(parent)
    , m_timer(new QTimer(this))
{
    setObjectName(u"notice"_s);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(theme.bodyFont(13));
    setStyleSheet(
        u"#notice { background: %1; color: %2; border-radius: 8px; padding: 10px 14px; }"_s.arg(
            toColor(palette::slate).name(), toColor(palette::textPrimary).name()));
    // Clicks go through the notice to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setSingleShot(true);
    m_timer->setInterval(lifetimeMs);
    connect(m_timer, &QTimer::timeout, this, &QLabel::hide);
    // The parent must not be null: it is used here and again in place().
    parent->installEventFilter(this);
    hide();
}

// The text comes before place(), as the height depends on how it wraps. Starting a running timer
// restarts it, so a second message gets its full time.
void NoticeToast::showNotice(const QString& message)
{
    setText(message);
    place();
    show();
    raise();
    m_timer->start();
}

void NoticeToast::place()
{
    QWidget* host = parentWidget();
    // Leaves 16 pixels on either side, but does not let a narrow parent push the width below 120:
    // a 140-pixel parent leaves 108, which is raised to 120.
    const int width = std::min(noticeWidth, std::max(120, host->width() - 32));
    setFixedWidth(width);
    const int height = heightForWidth(width);
    // heightForWidth() may give no usable height; the size hint stands in then.
    setFixedHeight(height > 0 ? height : sizeHint().height());
    // Uses the label's real height, since the local value may be the unusable one.
    move((host->width() - width) / 2, host->height() - this->height() - 56);
}

bool NoticeToast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

} // namespace corvana
