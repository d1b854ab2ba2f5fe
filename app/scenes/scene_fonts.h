#pragma once

#include <QString>

namespace corvana {

// Registers the fonts bundled with the application (Inter, JetBrains Mono) with the font
// database, once; call after the QGuiApplication exists. The studio's theme and every program that
// draws scene cards without it (the command line) rely on it.
void loadSceneFonts();

// The families scene cards are drawn with: "SF Pro Text" and "Menlo" where installed, else the
// bundled Inter and JetBrains Mono. Load the fonts first.
QString sceneTextFamily();
QString sceneFiguresFamily();

} // namespace corvana
