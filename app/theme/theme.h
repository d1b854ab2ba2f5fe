#pragma once

#include "models/palette.h"

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

namespace corvana {

inline QColor toColor(Argb argb)
{
    return QColor::fromRgba(argb);
}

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
};

// The first of `preferred` that is installed, else `fallback`.
QString installedFamily(const QStringList& preferred, const QString& fallback);

} // namespace corvana
