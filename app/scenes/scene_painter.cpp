#include "scenes/scene_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace corvana {

using namespace Qt::StringLiterals;

namespace scene_card {

double headlineSize(const Scene& scene)
{
    if (scene.type == u"stat_card"_s)
        return 64;
    const qsizetype length = scene.headline.size();
    if (length >= 27)
        return 30;
    if (length >= 17)
        return 40;
    return 48;
}

QList<double> miniBarHeights(const QList<ChartDatum>& data)
{
    double scale = 1.0;
    for (const ChartDatum& datum : data) {
        if (datum.value > scale) // NaN never compares greater
            scale = datum.value;
    }
    QList<double> heights;
    heights.reserve(data.size());
    for (const ChartDatum& datum : data) {
        if (std::isnan(datum.value)) {
            heights.append(70.0);
            continue;
        }
        heights.append(std::clamp(datum.value / scale * 70.0, 3.0, 70.0));
    }
    return heights;
}

Argb barColor(qsizetype index)
{
    static constexpr Argb colors[] = {palette::violet, palette::cyan, palette::amber,
                                      palette::green};
    return colors[index % 4];
}

} // namespace scene_card

namespace {

QColor color(Argb argb, double alpha = 1.0)
{
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

QFont font(const QString& family, double pixelSize, int weight = QFont::Normal)
{
    QFont f(family);
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

QFont figuresFont(const SceneCardStyle& style, double pixelSize)
{
    QFont f = font(style.figuresFamily, pixelSize);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return f;
}

// A paragraph wrapped to a width with a fixed line height, centred line by line.
class Paragraph {
public:
    Paragraph(const QString& text, const QFont& font, double width, double lineHeight)
        : m_layout(text, font)
        , m_lineHeight(font.pixelSize() * lineHeight)
    {
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout.setTextOption(option);
        m_layout.beginLayout();
        double y = 0;
        const double ascentShift = (m_lineHeight - QFontMetricsF(font).height()) / 2;
        for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y + ascentShift));
            y += m_lineHeight;
        }
        m_layout.endLayout();
        m_height = y;
    }

    [[nodiscard]] double height() const { return m_height; }
    void draw(QPainter& painter, QPointF topLeft) const { m_layout.draw(&painter, topLeft); }

private:
    QTextLayout m_layout;
    double m_lineHeight;
    double m_height = 0;
};

// One element of the centred column: its height and how it draws at a given top.
struct ColumnItem {
    double height = 0;
    std::function<void(QPainter&, double top)> draw;
};

void paintTypeTag(QPainter& p, const QRectF& card, const Scene& scene, const SceneCardStyle& style,
                  double s)
{
    const QFont tagFont = figuresFont(style, 11 * s);
    const QFontMetricsF metrics(tagFont);
    const QSizeF padding(8 * s, 4 * s);
    const QRectF patch(card.topLeft() + QPointF(16 * s, 16 * s),
                       QSizeF(metrics.horizontalAdvance(scene.type) + 2 * padding.width(),
                              metrics.height() + 2 * padding.height()));
    p.setPen(Qt::NoPen);
    p.setBrush(color(scene.accent, 0.18));
    p.drawRoundedRect(patch, 6 * s, 6 * s);
    p.setFont(tagFont);
    p.setPen(color(scene.accent));
    p.drawText(patch, Qt::AlignCenter, scene.type);
}

ColumnItem miniBars(const Scene& scene, const SceneCardStyle& style, double s, double centreX)
{
    ColumnItem item;
    item.height = 120 * s;
    item.draw = [&scene, &style, s, centreX](QPainter& p, double top) {
        const QList<double> heights = scene_card::miniBarHeights(scene.chartData);
        const double columnWidth = 40 * s;
        const double gap = 10 * s;
        const double rowWidth =
            double(heights.size()) * columnWidth + double(heights.size() - 1) * gap;
        const QRectF box(centreX - rowWidth / 2, top, rowWidth, 120 * s);
        const QFont valueFont = figuresFont(style, 10 * s);
        const QFont labelFont = font(style.textFamily, 9.5 * s);
        const double valueHeight = QFontMetricsF(valueFont).height();
        const double labelHeight = QFontMetricsF(labelFont).height();
        const double baseline = box.bottom() - labelHeight - 4 * s;
        for (qsizetype i = 0; i < heights.size(); ++i) {
            const ChartDatum& datum = scene.chartData[i];
            const double left = box.left() + double(i) * (columnWidth + gap);
            const double barHeight = heights[i] * s;
            const QRectF bar(left + (columnWidth - 26 * s) / 2, baseline - barHeight, 26 * s,
                             barHeight);
            QPainterPath shape;
            const double radius = std::min(4 * s, barHeight / 2);
            shape.addRoundedRect(bar, radius, radius);
            shape.addRect(bar.adjusted(0, barHeight / 2, 0, 0)); // square bottom corners
            p.fillPath(shape.simplified(), color(scene_card::barColor(i)));

            p.setFont(valueFont);
            p.setPen(color(palette::textSecondary));
            p.drawText(QRectF(left - gap / 2, bar.top() - valueHeight - 2 * s, columnWidth + gap,
                              valueHeight),
                       Qt::AlignHCenter | Qt::AlignBottom, formatChartValue(datum.value));
            p.setFont(labelFont);
            p.setPen(color(palette::textMuted));
            const QString label =
                QFontMetricsF(labelFont).elidedText(datum.label, Qt::ElideRight, columnWidth);
            p.drawText(QRectF(left, baseline + 4 * s, columnWidth, labelHeight),
                       Qt::AlignHCenter | Qt::AlignTop, label);
        }
    };
    return item;
}

} // namespace

void paintSceneCard(QPainter& p, const QRectF& card, const Scene& scene,
                    const SceneCardStyle& style, double seconds)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double s = style.scale;

    QPainterPath outline;
    outline.addRoundedRect(card, 12 * s, 12 * s);
    p.fillPath(outline, color(palette::panel));
    QRadialGradient glow(QPointF(card.center().x(), card.top()),
                         1.2 * std::min(card.width(), card.height()));
    glow.setColorAt(0, color(scene.accent, 0.14));
    glow.setColorAt(1, color(palette::panel, 0.0));
    p.fillPath(outline, glow);
    p.setPen(QPen(color(palette::rule), std::max(1.0, s)));
    p.drawPath(outline);
    p.setClipPath(outline);

    paintTypeTag(p, card, scene, style, s);

    // The centred column, shrunk as a whole when long texts would not fit the card.
    const double columnWidth = card.width() - 2 * 48 * s;
    const double available = card.height() - 2 * 56 * s;
    double fit = 1.0;
    std::vector<std::unique_ptr<Paragraph>> paragraphs;
    std::vector<ColumnItem> items;
    const double gap = 14 * s;
    for (int attempt = 0; attempt < 8; ++attempt) {
        paragraphs.clear();
        items.clear();
        const double t = s * fit;
        const auto addParagraph = [&](const QString& text, const QFont& f, double lineHeight,
                                      Argb argb) {
            auto paragraph = std::make_unique<Paragraph>(text, f, columnWidth, lineHeight);
            Paragraph* raw = paragraph.get();
            paragraphs.push_back(std::move(paragraph));
            items.push_back(
                {raw->height(), [raw, argb, columnWidth, &card](QPainter& pp, double top) {
                     pp.setPen(color(argb));
                     raw->draw(pp, QPointF(card.center().x() - columnWidth / 2, top));
                 }});
        };
        if (!scene.title.isEmpty()) {
            QFont f = figuresFont(style, 12 * t);
            f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5 * t);
            addParagraph(scene.title.toUpper(), f, 1.2, scene.accent);
        }
        items.push_back({3 * s, [&card, &scene, s](QPainter& pp, double top) {
                             pp.fillRect(QRectF(card.center().x() - 24 * s, top, 48 * s, 3 * s),
                                         color(scene.accent));
                         }});
        if (!scene.headline.isEmpty()) {
            const Argb headlineColor =
                scene.type == u"stat_card"_s ? scene.accent : palette::textPrimary;
            addParagraph(scene.headline,
                         font(style.textFamily, scene_card::headlineSize(scene) * t, QFont::Bold),
                         1.1, headlineColor);
        }
        if (scene.isChart() && !scene.chartData.isEmpty())
            items.push_back(miniBars(scene, style, s, card.center().x()));
        if (!scene.subtitle.isEmpty())
            addParagraph(scene.subtitle, font(style.textFamily, 15 * t), 1.3,
                         palette::textSecondary);

        double total = gap * double(items.size() - 1);
        for (const ColumnItem& item : items)
            total += item.height;
        if (total <= available || fit < 0.3)
            break;
        fit *= std::max(0.5, std::sqrt(available / total));
    }

    double total = gap * double(items.size() - 1);
    for (const ColumnItem& item : items)
        total += item.height;
    double top = card.center().y() - total / 2;
    const double fade = style.charts == SceneCardStyle::Charts::animated
                            ? std::clamp(seconds / 0.5, 0.0, 1.0)
                            : 1.0;
    p.setOpacity(fade);
    for (const ColumnItem& item : items) {
        item.draw(p, top);
        top += item.height + gap;
    }
    p.setOpacity(1.0);

    if (style.resolutionLabel) {
        p.setFont(figuresFont(style, 11 * s));
        p.setPen(color(palette::textMuted));
        p.drawText(card.adjusted(16 * s, 16 * s, -16 * s, -16 * s),
                   Qt::AlignRight | Qt::AlignBottom, u"1920 × 1080 · live preview"_s);
    }
    p.restore();
}

} // namespace corvana
