#pragma once

// Burned-in captions: where a caption sits in a frame of any size and how it is drawn, the same
// for the preview, the motion renderer and (through its numbers) the fast renderer.

#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace corvana {

// Sizes in pixels of a frame of the given size. Landscape: the captions sit in the band below
// the scene's content, whose margin (56 of the card's 360 units) they never reach into, so a
// chart's labels stay clear. Portrait: above the lowest fifth, which a phone's controls cover.
struct CaptionPlacement {
    double fontPixels = 0.0;
    double padding = 0.0;   // around each line's text, inside its box
    double linePitch = 0.0; // from one line's box to the next
    double bottom = 0.0;    // the lowest box's lower edge
    double maxWidth = 0.0;  // a line wider than this is drawn smaller
};
CaptionPlacement captionPlacement(QSizeF frame);

// Draws `text` (one or two lines joined by "\n") as the caption of a frame filling `frame`:
// white lines, each on a translucent dark box, centred, in `family`. Text is drawn as it is,
// never read as markup.
void paintCaption(QPainter& painter, const QRectF& frame, const QString& text,
                  const QString& family);

// The rectangle the caption's boxes cover, for hit tests and tests.
QRectF captionBounds(const QRectF& frame, const QString& text, const QString& family);

} // namespace corvana
