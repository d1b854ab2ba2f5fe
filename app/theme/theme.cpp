/*
 * Builds the one dark theme and hands it to Qt as a style, a palette, a default font and a style
 * sheet. dark() makes the theme on first use, registering the fonts before it picks the families.
 * The font methods then derive sized fonts from those families, and paintIcon() and icon() draw
 * glyphs with the icon font. The colour-to-text helpers at the top serve the style sheet, which is
 * built in theme/widget_kit.cpp.
 */
#include "theme/theme.h"

#include "scenes/scene_fonts.h"
#include "theme/icons.h"
#include "theme/widget_kit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>

// The bundled fonts are the scene painter's too, so they are registered in one place.
static void loadBundledFonts()
{
    corvana::loadSceneFonts();
}

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

// The alpha byte is dropped here; a translucent colour has to go through styleRgba().
QString styleHex(Argb argb)
{
    return toColor(argb).name(QColor::HexRgb);
}

QString styleRgba(Argb argb, double alpha)
{
    // Alpha is written as a whole number out of 255 and cut, not rounded: 0.12 * 255 = 30.6 gives
    // 30.
    const QColor c = toColor(argb);
    return u"rgba(%1, %2, %3, %4)"_s.arg(c.red()).arg(c.green()).arg(c.blue()).arg(
        int(alpha * 255));
}

QString installedFamily(const QStringList& preferred, const QString& fallback)
{
    // The order of `preferred` decides, not the order of the installed list. `fallback` is
    // returned without checking that it is installed.
    const QStringList families = QFontDatabase::families();
    for (const QString& family : preferred) {
        if (families.contains(family, Qt::CaseInsensitive))
            return family;
    }
    return fallback;
}

const AppTheme& AppTheme::dark()
{
    static const AppTheme theme = [] {
        // This has to come before the families are chosen: the fallback names are taken unchecked,
        // so Qt must already know those fonts when text is first drawn in them.
        loadBundledFonts();
        return AppTheme{
            .primary = palette::cyan,
            .onPrimary = palette::ink,
            .secondary = palette::violet,
            .onSecondary = 0xFF000000,
            .error = 0xFFCF6679,
            .onError = 0xFF000000,
            .surface = palette::panel,
            .onSurface = palette::textPrimary,
            .outline = palette::rule,
            .background = palette::ink,
            .textFamily = installedFamily({u"SF Pro Text"_s}, u"Inter"_s),
            .figuresFamily = installedFamily({u"Menlo"_s}, u"JetBrains Mono"_s),
            .iconFamily = corvana::iconFont(12).family(),
        };
    }();
    return theme;
}

void AppTheme::apply(QApplication& app) const
{
    // Fusion draws from the palette on each platform, where a native style may ignore parts of it.
    // The application takes ownership of the style object.
    app.setStyle(QStyleFactory::create(u"Fusion"_s));

    QPalette p;
    const auto set = [&p](QPalette::ColorRole role, Argb argb) {
        p.setColor(QPalette::All, role, toColor(argb));
    };
    set(QPalette::Window, background);
    set(QPalette::WindowText, palette::textPrimary);
    set(QPalette::Base, surface);
    set(QPalette::AlternateBase, palette::slate);
    set(QPalette::Text, palette::textPrimary);
    set(QPalette::Button, surface);
    set(QPalette::ButtonText, palette::textPrimary);
    set(QPalette::BrightText, palette::textPrimary);
    set(QPalette::Highlight, primary);
    set(QPalette::HighlightedText, onPrimary);
    set(QPalette::ToolTipBase, palette::slate);
    set(QPalette::ToolTipText, palette::textPrimary);
    set(QPalette::PlaceholderText, palette::textMuted);
    set(QPalette::Link, primary);
    set(QPalette::Light, palette::slate);
    set(QPalette::Midlight, palette::slate);
    set(QPalette::Mid, outline);
    set(QPalette::Dark, outline);
    set(QPalette::Shadow, palette::ink);
    // These three must follow the calls above, since QPalette::All also writes the Disabled group
    // and would overwrite them.
    p.setColor(QPalette::Disabled, QPalette::Text, toColor(palette::textMuted));
    p.setColor(QPalette::Disabled, QPalette::WindowText, toColor(palette::textMuted));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, toColor(palette::textMuted));
    app.setPalette(p);
    app.setFont(bodyFont());

    app.setStyleSheet(appStyleSheet(*this));
}

QFont AppTheme::titleFont(qreal pixelSize) const
{
    QFont font(textFamily);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont AppTheme::bodyFont(qreal pixelSize) const
{
    QFont font(textFamily);
    font.setPixelSize(qRound(pixelSize));
    return font;
}

QFont AppTheme::labelFont(qreal pixelSize) const
{
    QFont font(textFamily);
    font.setPixelSize(qRound(pixelSize));
    // Absolute spacing is in pixels, so the 0.4 stays the same at every label size.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

QFont AppTheme::iconFont(qreal pixelSize) const
{
    QFont font(iconFamily);
    font.setPixelSize(qRound(pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void AppTheme::paintIcon(QPainter& painter, const QRectF& box, char16_t glyph, Argb color) const
{
    painter.save();
    // The shorter side sets the glyph size, so it fits both ways: a box of 24 x 18 gives an 18
    // pixel glyph, centred in the width.
    painter.setFont(iconFont(std::min(box.width(), box.height())));
    painter.setPen(toColor(color));
    painter.drawText(box, Qt::AlignCenter, QString(QChar(glyph)));
    painter.restore();
}

QIcon AppTheme::icon(char16_t glyph, Argb color, int size, Argb disabledColor) const
{
    const auto render = [&](Argb argb) {
        const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
        QPixmap pixmap(QSize(size, size) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        // A new pixmap holds undefined pixels, so it is cleared before the glyph is drawn.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paintIcon(painter, QRectF(0, 0, size, size), glyph, argb);
        return pixmap;
    };
    QIcon result;
    result.addPixmap(render(color), QIcon::Normal);
    // Without its own disabled pixmap, Qt would derive one from the normal one. The default colour
    // 0x6664748B has alpha 0x66 = 102, which is 40 percent.
    result.addPixmap(render(disabledColor), QIcon::Disabled);
    return result;
}

QFont AppTheme::figuresFont(qreal pixelSize, int weight) const
{
    QFont font(figuresFamily);
    // The hint and the fixed pitch steer Qt to another monospaced face if the named family cannot
    // be found.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

} // namespace corvana
