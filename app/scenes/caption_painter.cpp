/*
 * Lays out and draws a caption as one box per line of text. Painting and measuring both go through
 * the same layout step, which takes its sizes from the placement for the frame, so the bounds
 * reported match the boxes drawn. Nothing is kept between calls; each one measures the text
 * afresh.
 */
#include "scenes/caption_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace corvana {

namespace {

struct Line {
    QString text;
    QRectF box;
};

QFont captionFont(const QString& family, double pixels)
{
    QFont font(family);
    // Qt rejects a pixel size of zero or less, so a strongly shrunk caption stops at 1.
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setWeight(QFont::DemiBold);
    return font;
}

QList<Line> layout(const QRectF& frame, const QString& text, const QString& family, QFont* used)
{
    const CaptionPlacement place = captionPlacement(frame.size());
    QStringList texts;
    for (const QString& line : text.split(u'\n')) {
        if (!line.trimmed().isEmpty())
            texts.append(line.trimmed());
    }
    QFont font = captionFont(family, place.fontPixels);
    double widest = 0.0;
    for (const QString& line : std::as_const(texts))
        widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(line));
    double scale = 1.0;
    // One factor serves all lines, so they keep a common size: a widest line of 2160 against a
    // limit of 1728 gives 0.8 for font, pitch and padding. The limit binds the text alone; the
    // box's side padding comes on top.
    if (widest > place.maxWidth && widest > 0) {
        scale = place.maxWidth / widest;
        font = captionFont(family, place.fontPixels * scale);
    }
    const QFontMetricsF metrics(font);
    const double pitch = place.linePitch * scale;
    const double boxHeight = metrics.height() + 2 * place.padding * scale;
    QList<Line> lines;
    const auto count = texts.size();
    for (qsizetype k = 0; k < count; ++k) {
        const double width = metrics.horizontalAdvance(texts[k]) + 4 * place.padding * scale;
        // Counts up from the last line, whose box ends at the placement's bottom; with a pitch of
        // 50, the first of two ends 50 higher.
        const double bottom = frame.top() + place.bottom - double(count - 1 - k) * pitch;
        lines.append({texts[k], QRectF(frame.center().x() - width / 2, bottom - boxHeight, width,
                                       boxHeight)});
    }
    if (used)
        *used = font;
    return lines;
}

} // namespace

CaptionPlacement captionPlacement(QSizeF frame)
{
    const double shortSide = std::min(frame.width(), frame.height());
    CaptionPlacement place;
    // Never below what the studio's small preview can still show legibly.
    place.fontPixels = std::max(11.0, shortSide * 0.037);
    place.padding = place.fontPixels * 0.28;
    place.linePitch = place.fontPixels * 1.42;
    const bool portrait = frame.height() > frame.width();
    // A 1920 by 1080 frame gives 1080 - 25.92 = 1054.08; a square one counts as landscape.
    place.bottom =
        portrait ? frame.height() * 0.8 - place.padding : frame.height() - shortSide * 0.024;
    place.maxWidth = frame.width() * 0.9;
    return place;
}

void paintCaption(QPainter& painter, const QRectF& frame, const QString& text,
                  const QString& family)
{
    QFont font;
    const QList<Line> lines = layout(frame, text, family, &font);
    if (lines.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    for (const Line& line : lines) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 158));
        const double radius = line.box.height() * 0.12;
        painter.drawRoundedRect(line.box, radius, radius);
        painter.setPen(Qt::white);
        painter.drawText(line.box, Qt::AlignCenter | Qt::TextSingleLine, line.text);
    }
    painter.restore();
}

QRectF captionBounds(const QRectF& frame, const QString& text, const QString& family)
{
    // Uniting with a null rectangle yields the other one, so blank text returns a null rectangle.
    QRectF bounds;
    for (const Line& line : layout(frame, text, family, nullptr))
        bounds = bounds.united(line.box);
    return bounds;
}

} // namespace corvana
