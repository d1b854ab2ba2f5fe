/*
 * Registers the bundled icon font and its resources on the first iconFont() call, which
 * productIconPath() also makes, and turns an Icon into the text to draw in that font.
 */
#include "theme/icons.h"

#include <QFontDatabase>
#include <QStringList>

static QString loadIconFamily()
{
    Q_INIT_RESOURCE(icons);
    const int id =
        QFontDatabase::addApplicationFont(QStringLiteral(":/icons/MaterialIcons-Regular.ttf"));
    // A failed load gives the id -1 and with it an empty list, so the fixed family name is used
    // instead.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
}

namespace corvana {

QString iconText(Icon icon)
{
    const char32_t code = static_cast<char32_t>(icon);
    return QString::fromUcs4(&code, 1);
}

QFont iconFont(qreal pixelSize)
{
    static const QString family = loadIconFamily();
    QFont font(family);
    font.setPixelSize(qRound(pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging); // a missing glyph must not pull in another font
    return font;
}

QString productIconPath()
{
    iconFont(12); // registers the resources
    return QStringLiteral(":/icons/corvana-studio.svg");
}

} // namespace corvana
