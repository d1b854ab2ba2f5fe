/*
 * Draws an icon by writing its ligature name in the installed Material Icons font onto a
 * transparent pixmap, which materialIcon() wraps as a QIcon.
 */
#include "theme/material_icon.h"

#include "theme/theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

bool iconFontInstalled()
{
    // The first answer is kept for the whole run, so the font has to be registered before the
    // first icon is asked for.
    static const bool installed =
        QFontDatabase::families().contains(u"Material Icons"_s, Qt::CaseInsensitive);
    return installed;
}

} // namespace

QPixmap materialPixmap(QStringView name, Argb color, int pixelSize)
{
    if (!iconFontInstalled())
        return {};
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Physical pixels: size 18 at ratio 2 makes 36 x 36, while the painter still works in 18 x 18
    // coordinates.
    QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(u"Material Icons"_s);
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(toColor(color));
    painter.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, name.toString());
    return pixmap;
}

QIcon materialIcon(QStringView name, Argb color, int pixelSize)
{
    const QPixmap pixmap = materialPixmap(name, color, pixelSize);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

} // namespace corvana
