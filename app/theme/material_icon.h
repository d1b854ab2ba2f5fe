#pragma once

#include "models/palette.h"

#include <QIcon>
#include <QPixmap>
#include <QStringView>

namespace corvana {

// A glyph of the Material Icons font by its ligature name ("logout", "mail"), drawn in one
// colour. Where the font is not installed the icon is empty and the control shows its text
// alone.
QPixmap materialPixmap(QStringView name, Argb color, int pixelSize = 18);
QIcon materialIcon(QStringView name, Argb color, int pixelSize = 18);

} // namespace corvana
