#pragma once

#include <QChar>
#include <QFont>
#include <QString>

namespace corvana {

// Glyphs of the bundled Material Icons font, by what they show.
enum class Icon : char32_t {
    settings = 0xe8b8,
    sparkle = 0xe65f, // auto_awesome
    bolt = 0xea0b,
    film = 0xe02c,  // movie
    notes = 0xe26c, // notes
    play = 0xe037,  // play_arrow
    chevronRight = 0xe5cc,
    computer = 0xe30a,
    update = 0xe923,
};

// The icon as text to set in the icon font.
QString iconText(Icon icon);
// The bundled icon font at a pixel size; loads it on first use.
QFont iconFont(qreal pixelSize);
// The product's own icon (an SVG resource).
QString productIconPath();

} // namespace corvana
