#pragma once

#include "models/palette.h"

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QIcon;
class QPainter;
class QRectF;

namespace corvana {

inline QColor toColor(Argb argb)
{
    return QColor::fromRgba(argb);
}

// Colours as style-sheet text: "#rrggbb", and "rgba(r, g, b, a)" with `alpha` from 0 to 1.
QString styleHex(Argb argb);
QString styleRgba(Argb argb, double alpha);

// The application's one theme: dark, over the shared palette.
struct AppTheme {
    Argb primary;
    Argb onPrimary;
    Argb secondary;
    Argb onSecondary;
    Argb error;
    Argb onError;
    Argb surface;
    Argb onSurface;
    Argb outline;
    Argb background;

    QString textFamily;    // "SF Pro Text" where installed, else the bundled Inter
    QString figuresFamily; // "Menlo" where installed, else the bundled JetBrains Mono
    QString iconFamily;    // the bundled Material Icons (theme/icons.h)

    static const AppTheme& dark();

    // Loads the bundled fonts and applies palette, style, default font and tooltip look to the
    // whole application. Call once, after the QApplication exists.
    void apply(QApplication& app) const;

    // Title text: medium size, semi-bold, textPrimary.
    [[nodiscard]] QFont titleFont(qreal pixelSize = 16) const;
    [[nodiscard]] QFont bodyFont(qreal pixelSize = 14) const;
    // Labels: small, letter spacing 0.4.
    [[nodiscard]] QFont labelFont(qreal pixelSize = 11) const;
    // Numbers, durations, stage keys, track labels, identifiers and status words. A monospaced
    // face, so every figure has the same advance (tabular figures) in either family.
    [[nodiscard]] QFont figuresFont(qreal pixelSize = 12, int weight = QFont::Normal) const;

    // Icons are glyphs of the icon font (see Glyph), drawn at the size of their box.
    [[nodiscard]] QFont iconFont(qreal pixelSize) const;
    void paintIcon(QPainter& painter, const QRectF& box, char16_t glyph, Argb color) const;
    // For buttons: the glyph in `color`, and faded when the button is disabled.
    [[nodiscard]] QIcon icon(char16_t glyph, Argb color, int size = 18,
                             Argb disabledColor = 0x6664748B) const;
};

// Code points of the icon font.
namespace glyph {
inline constexpr char16_t film = 0xe02c;           // movie
inline constexpr char16_t picture = 0xe3f4;        // image
inline constexpr char16_t waveform = 0xe1b8;       // graphic_eq
inline constexpr char16_t musicNote = 0xe405;      // music_note
inline constexpr char16_t forum = 0xe0bf;          // forum (speech bubbles)
inline constexpr char16_t checkCircle = 0xe86c;    // check_circle
inline constexpr char16_t radioChecked = 0xe837;   // radio_button_checked
inline constexpr char16_t radioUnchecked = 0xe836; // radio_button_unchecked
inline constexpr char16_t equalizer = 0xe01d;      // equalizer (sound level)
inline constexpr char16_t playCircle = 0xe038;     // play_circle_filled
inline constexpr char16_t pauseCircle = 0xe035;    // pause_circle_filled
inline constexpr char16_t volumeUp = 0xe050;       // volume_up
inline constexpr char16_t chevronLeft = 0xe5cb;
inline constexpr char16_t chevronRight = 0xe5cc;
inline constexpr char16_t expandMore = 0xe5cf;
inline constexpr char16_t add = 0xe145;
inline constexpr char16_t remove = 0xe15b;
inline constexpr char16_t close = 0xe5cd;
inline constexpr char16_t deleteOutline = 0xe92e;
inline constexpr char16_t bolt = 0xe3e7;         // flash_on
inline constexpr char16_t sparkle = 0xe65f;      // auto_awesome
inline constexpr char16_t speakingHead = 0xe91f; // record_voice_over
inline constexpr char16_t check = 0xe5ca;
inline constexpr char16_t magicWand = 0xe663; // auto_fix_high
inline constexpr char16_t undo = 0xe166;
inline constexpr char16_t redo = 0xe15a;
inline constexpr char16_t document = 0xe873;     // description
inline constexpr char16_t openExternal = 0xe89e; // open_in_new
inline constexpr char16_t arrowUp = 0xe5d8;      // arrow_upward
inline constexpr char16_t emblem = 0xe39e;       // adjust
inline constexpr char16_t computer = 0xe30a;
inline constexpr char16_t play = 0xe037; // play_arrow
inline constexpr char16_t settings = 0xe8b8;
inline constexpr char16_t dashboard = 0xe871;
inline constexpr char16_t error = 0xe000;
inline constexpr char16_t chart = 0xe24b; // insert_chart
} // namespace glyph

// The first of `preferred` that is installed, else `fallback`.
QString installedFamily(const QStringList& preferred, const QString& fallback);

} // namespace corvana
