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
        const double height = datum.value / scale * 70.0;
        // Only an infinite value over an infinite scale gives NaN here: it is the largest.
        heights.append(std::isnan(height) ? 70.0 : std::clamp(height, 3.0, 70.0));
    }
    return heights;
}

Argb barColor(qsizetype index)
{
    static constexpr Argb colors[] = {palette::violet, palette::cyan, palette::amber,
                                      palette::green};
    return colors[index % 4];
}

double easeOut(double progress)
{
    const double t = std::clamp(progress, 0.0, 1.0);
    const double u = 1.0 - t;
    return 1.0 - u * u * u;
}

namespace {
constexpr double barStart = 0.15;
constexpr double barStagger = 0.08;
constexpr double barGrow = 0.8;
constexpr double pieStart = 0.2;
constexpr double pieTurn = 1.0;
constexpr double statGrow = 0.6;
constexpr double textSettled = 0.75;
} // namespace

double barGrowth(qsizetype index, double seconds)
{
    return easeOut((seconds - barStart - barStagger * double(index)) / barGrow);
}

double pieSweep(double seconds)
{
    // Ease in and out, so each slice is seen arriving rather than the first few flashing by.
    const double t = std::clamp((seconds - pieStart) / pieTurn, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double statScale(double seconds)
{
    return 0.6 + 0.4 * easeOut(seconds / statGrow);
}

double settleSeconds(const Scene& scene)
{
    double settled = textSettled;
    if (scene.type == u"stat_card"_s)
        settled = std::max(settled, statGrow);
    if (scene.isChart() && !scene.chartData.isEmpty()) {
        if (scene.type == u"pie_chart"_s)
            settled = std::max(settled, pieStart + pieTurn);
        else
            settled = std::max(settled, barStart + barStagger * double(scene.chartData.size() - 1) +
                                            barGrow);
    }
    return settled;
}

QList<double> pieShares(const QList<ChartDatum>& data)
{
    double largest = 0.0;
    for (const ChartDatum& datum : data) {
        if (std::isfinite(datum.value) && datum.value > largest)
            largest = datum.value;
    }
    QList<double> shares(data.size(), 0.0);
    if (largest <= 0.0)
        return shares;
    // Relative to the largest first, so 1e308 + 1e308 cannot overflow to infinity.
    double total = 0.0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const double value = data[i].value;
        if (std::isfinite(value) && value > 0.0) {
            shares[i] = value / largest;
            total += shares[i];
        }
    }
    for (double& share : shares)
        share /= total;
    return shares;
}

QString countUpText(double value, double progress)
{
    if (progress >= 1.0 || !std::isfinite(value))
        return formatChartValue(value);
    const QString settled = formatChartValue(value);
    const double current = value * std::max(0.0, progress);
    if (settled.contains(u'e'))
        return formatChartValue(current);
    const qsizetype point = settled.indexOf(u'.');
    const int decimals = point < 0 ? 0 : int(std::min<qsizetype>(settled.size() - point - 1, 3));
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(current * scale) / scale;
    return formatChartValue(rounded == 0.0 ? 0.0 : rounded); // never "-0"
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

double ramp(double seconds, double from, double to)
{
    return std::clamp((seconds - from) / (to - from), 0.0, 1.0);
}

// A paragraph wrapped to a width with a fixed line height, centred line by line.
class Paragraph {
public:
    Paragraph(const QString& text, const QFont& font, double width, double lineHeight)
        : m_layout(text, font)
        , m_font(font)
        , m_width(width)
        , m_lineHeightFactor(lineHeight)
        , m_lineHeight(font.pixelSize() * lineHeight)
    {
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout.setTextOption(option);
        m_layout.setCacheEnabled(true);
        m_layout.beginLayout();
        double y = 0;
        const double ascentShift = (m_lineHeight - QFontMetricsF(font).height()) / 2;
        for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y + ascentShift));
            m_inkWidth = std::max(m_inkWidth, line.naturalTextWidth());
            y += m_lineHeight;
        }
        m_layout.endLayout();
        m_height = y;
    }

    [[nodiscard]] double height() const { return m_height; }
    [[nodiscard]] double inkWidth() const { return m_inkWidth; }
    void draw(QPainter& painter, QPointF topLeft) const { m_layout.draw(&painter, topLeft); }
    // Laid out from the same inputs, so it would draw the same.
    [[nodiscard]] bool sameAs(const QString& text, const QFont& font, double width,
                              double lineHeight) const
    {
        return width == m_width && lineHeight == m_lineHeightFactor && text == m_layout.text() &&
               font == m_font;
    }

private:
    QTextLayout m_layout;
    QFont m_font;
    double m_width;
    double m_lineHeightFactor;
    double m_lineHeight;
    double m_height = 0;
    double m_inkWidth = 0;
};

// One element of the centred column: its height and how it draws at a given top.
struct ColumnItem {
    double height = 0;
    std::function<void(QPainter&, double top)> draw;
};

QPainterPath backdropShape(const QRectF& card, const SceneCardStyle& style)
{
    QPainterPath outline;
    if (style.videoFrame)
        outline.addRect(card);
    else
        outline.addRoundedRect(card, 12 * style.scale, 12 * style.scale);
    return outline;
}

// The preview's own labels (the type tag, the size label) are the studio's words, not the
// video's: they keep the widescreen card's size however large or small a card of another
// format is drawn, so they stay legible and do not crowd its content.
void paintTypeTag(QPainter& p, const QRectF& card, const Scene& scene, const SceneCardStyle& style)
{
    constexpr double s = 1.0;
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

// A bar with rounded top corners and square bottom ones.
void fillBar(QPainter& p, const QRectF& bar, double radius, const QColor& fill)
{
    if (bar.height() <= 0 || bar.width() <= 0)
        return;
    const double r = std::min({radius, bar.height() / 2, bar.width() / 2});
    QPainterPath shape;
    // Winding: the square lower half overlaps the rounded rectangle and must add to it.
    shape.setFillRule(Qt::WindingFill);
    shape.addRoundedRect(bar, r, r);
    shape.addRect(bar.adjusted(0, bar.height() / 2, 0, 0));
    p.fillPath(shape.simplified(), fill);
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
            fillBar(p, bar, 4 * s, color(scene_card::barColor(i)));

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

// The video's bar chart: the preview's bars at full size, growing from the baseline one after
// the other while their value labels count up.
void paintGrowingBars(QPainter& p, const QRectF& box, const Scene& scene,
                      const SceneCardStyle& style, double s, double seconds)
{
    const QList<double> heights = scene_card::miniBarHeights(scene.chartData);
    const auto n = double(heights.size());
    const double pitch = std::min(150 * s, box.width() / n);
    const double barWidth = pitch * 0.6;
    const QFont valueFont = figuresFont(style, 15 * s);
    const QFont labelFont = font(style.textFamily, 13 * s);
    const QFontMetricsF labelMetrics(labelFont);
    const double valueHeight = QFontMetricsF(valueFont).height();
    const double labelHeight = labelMetrics.height();
    const double baseline = box.bottom() - labelHeight - 6 * s;
    const double tallest = std::max(1.0, baseline - box.top() - valueHeight - 4 * s);
    const double left0 = box.center().x() - pitch * n / 2;

    p.fillRect(QRectF(left0, baseline, pitch * n, std::max(1.0, s)), color(palette::rule));
    for (qsizetype i = 0; i < heights.size(); ++i) {
        const ChartDatum& datum = scene.chartData[i];
        const double grown = scene_card::barGrowth(i, seconds);
        const double left = left0 + double(i) * pitch;
        const double barHeight = heights[i] / 70.0 * tallest * grown;
        const QRectF bar(left + (pitch - barWidth) / 2, baseline - barHeight, barWidth, barHeight);
        fillBar(p, bar, 6 * s, color(scene_card::barColor(i)));

        p.setFont(valueFont);
        p.setPen(color(palette::textSecondary, std::min(1.0, grown * 4)));
        p.drawText(QRectF(left, bar.top() - valueHeight - 4 * s, pitch, valueHeight),
                   Qt::AlignHCenter | Qt::AlignBottom, scene_card::countUpText(datum.value, grown));
        p.setFont(labelFont);
        p.setPen(color(palette::textMuted));
        p.drawText(QRectF(left, baseline + 6 * s, pitch, labelHeight),
                   Qt::AlignHCenter | Qt::AlignTop,
                   labelMetrics.elidedText(datum.label, Qt::ElideRight, pitch - 8 * s));
    }
}

// The video's pie chart: slices swept in one after the other around from twelve o'clock, each
// slice's label and value appearing in the legend as the sweep reaches it.
void paintSweepingPie(QPainter& p, const QRectF& box, const Scene& scene,
                      const SceneCardStyle& style, double s, double seconds)
{
    const QList<double> shares = scene_card::pieShares(scene.chartData);
    const double sweep = scene_card::pieSweep(seconds);
    const auto n = double(shares.size());
    const QFont labelFont = font(style.textFamily, 14 * s);
    const QFont valueFont = figuresFont(style, 14 * s);
    const QFontMetricsF labelMetrics(labelFont);
    const QFontMetricsF valueMetrics(valueFont);
    const double rowHeight = std::min(30 * s, box.height() / n);
    const double diameter = box.height();
    const double legendWidth = std::min(box.width() - diameter - 40 * s, 420 * s);
    const double left = box.center().x() - (diameter + 40 * s + legendWidth) / 2;
    const QRectF pie(left, box.top(), diameter, diameter);

    p.setPen(Qt::NoPen);
    p.setBrush(color(palette::slate, 0.5));
    p.drawEllipse(pie);
    double start = 0.0; // fraction of the turn, clockwise from twelve o'clock
    for (qsizetype i = 0; i < shares.size(); ++i) {
        const double end = std::min(start + shares[i], sweep);
        if (end > start) {
            // Qt's angles run counter-clockwise from three o'clock, in 1/16 degree.
            const int from = int(std::lround((90.0 - start * 360.0) * 16));
            const int span = -int(std::lround((end - start) * 360.0 * 16));
            p.setBrush(color(scene_card::barColor(i)));
            p.drawPie(pie, from, span == 0 ? -1 : span);
        }
        start += shares[i];
    }
    // A hole makes it read as a chart, not a clock face, and carries no data of its own.
    p.setBrush(color(palette::panel));
    const double hole = diameter * 0.42;
    p.drawEllipse(QRectF(pie.center() - QPointF(hole / 2, hole / 2), QSizeF(hole, hole)));

    const double legendLeft = pie.right() + 40 * s;
    const double legendTop = box.center().y() - rowHeight * n / 2;
    double reached = 0.0;
    for (qsizetype i = 0; i < shares.size(); ++i) {
        // A slice's row shows once the sweep has entered it; empty slices with their neighbour.
        const double shown =
            std::clamp((sweep - reached) * 12.0 + (shares[i] > 0 ? 0.0 : 1.0), 0.0, 1.0) *
            (sweep > 0 ? 1.0 : 0.0);
        reached += shares[i];
        if (shown <= 0)
            continue;
        const ChartDatum& datum = scene.chartData[i];
        const QRectF row(legendLeft, legendTop + double(i) * rowHeight, legendWidth, rowHeight);
        const double swatch = std::min(14 * s, rowHeight * 0.6);
        p.save();
        p.setOpacity(p.opacity() * shown);
        p.setBrush(color(scene_card::barColor(i)));
        p.drawRoundedRect(QRectF(row.left(), row.center().y() - swatch / 2, swatch, swatch), 3 * s,
                          3 * s);
        const QString value = formatChartValue(datum.value);
        const double valueWidth =
            std::min(valueMetrics.horizontalAdvance(value), row.width() * 0.45);
        const QRectF labelBox(row.left() + swatch + 10 * s, row.top(),
                              row.width() - swatch - 10 * s - valueWidth - 12 * s, row.height());
        p.setFont(labelFont);
        p.setPen(color(palette::textPrimary));
        p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter,
                   labelMetrics.elidedText(datum.label, Qt::ElideRight, labelBox.width()));
        p.setFont(valueFont);
        p.setPen(color(palette::textSecondary));
        p.drawText(QRectF(row.right() - valueWidth, row.top(), valueWidth, row.height()),
                   Qt::AlignRight | Qt::AlignVCenter,
                   valueMetrics.elidedText(value, Qt::ElideRight, valueWidth));
        p.restore();
    }
}

ColumnItem animatedChart(const Scene& scene, const SceneCardStyle& style, double s,
                         const QRectF& column, double height, double seconds)
{
    ColumnItem item;
    item.height = height;
    item.draw = [&scene, &style, s, column, height, seconds](QPainter& p, double top) {
        const QRectF box(column.left(), top, column.width(), height);
        if (scene.type == u"pie_chart"_s)
            paintSweepingPie(p, box, scene, style, s, seconds);
        else
            paintGrowingBars(p, box, scene, style, s, seconds);
    };
    return item;
}

} // namespace

void paintSceneBackdrop(QPainter& painter, const QRectF& bounds, const Scene& scene,
                        const SceneCardStyle& style)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double s = style.scale;
    const QPainterPath outline = backdropShape(bounds, style);
    painter.fillPath(outline, color(palette::panel));
    QRadialGradient glow(QPointF(bounds.center().x(), bounds.top()),
                         1.2 * std::min(bounds.width(), bounds.height()));
    glow.setColorAt(0, color(scene.accent, 0.14));
    glow.setColorAt(1, color(palette::panel, 0.0));
    painter.fillPath(outline, glow);
    if (!style.videoFrame) {
        painter.setPen(QPen(color(palette::rule), std::max(1.0, s)));
        painter.drawPath(outline);
        painter.setClipPath(outline);
        paintTypeTag(painter, bounds, scene, style);
    }
    painter.restore();
}

namespace {

// The card's shape: a card at least 1.3 times as wide as tall is laid out as the widescreen
// card always was; taller ones stack their elements in the safe area with larger type.
enum class CardShape { wide, square, vertical };

CardShape shapeOf(const QRectF& card)
{
    if (card.width() >= 1.3 * card.height())
        return CardShape::wide;
    return card.height() >= 1.3 * card.width() ? CardShape::vertical : CardShape::square;
}

// Where the column may go. Vertical videos are published under the platforms' controls, which
// cover the top 10 % and the bottom 20 %; a square one keeps a thin band at either end.
QRectF safeAreaOf(const QRectF& card, double s)
{
    switch (shapeOf(card)) {
    case CardShape::wide:
        return card.adjusted(48 * s, 56 * s, -48 * s, -56 * s);
    case CardShape::square:
        return card.adjusted(40 * s, card.height() * 0.08, -40 * s, -card.height() * 0.08);
    case CardShape::vertical:
        return card.adjusted(40 * s, card.height() * 0.10, -40 * s, -card.height() * 0.20);
    }
    return card;
}

// The centred column of one card at one time: its elements top to bottom, each with its role.
struct Column {
    // Shared with a later layout of the same card when a text has not changed.
    std::vector<std::shared_ptr<const Paragraph>> paragraphs;
    std::vector<ColumnItem> items;
    std::vector<SceneLayout::Role> roles;
    std::vector<double> inkWidths; // the widest line of a text, the chart's drawn width
    double gap = 0.0;
    double top = 0.0;
    double centreX = 0.0;
    double headlinePixelSize = 0.0;
};

Column layoutColumn(const QRectF& card, const Scene& scene, const SceneCardStyle& style,
                    double seconds, const Column* reuse = nullptr)
{
    Column result;
    const double s = style.scale;
    const bool animated = style.charts == SceneCardStyle::Charts::animated;
    const bool statCard = scene.type == u"stat_card"_s;
    const bool chart = scene.isChart() && !scene.chartData.isEmpty();
    const CardShape shape = shapeOf(card);
    const bool wide = shape == CardShape::wide;
    const QRectF safe = safeAreaOf(card, s);
    // Phones are held close, but a vertical frame is narrow: its texts are larger relative to
    // the short side, and wrap.
    const double typeGrow =
        shape == CardShape::vertical ? 1.3 : (shape == CardShape::square ? 1.15 : 1.0);

    // The centred column: long texts wrap, and when the column still does not fit, its texts
    // shrink together until it does.
    const double columnWidth = wide ? card.width() - 2 * 48 * s : safe.width();
    const QRectF column(card.center().x() - columnWidth / 2, card.top(), columnWidth, 0);
    const double available = wide ? card.height() - 2 * 56 * s : safe.height();
    // A taller card gives the chart more of its height; a pie stays narrow enough to leave its
    // legend room beside it.
    double chartMost = wide ? 150 * s : (shape == CardShape::vertical ? 230 * s : 170 * s);
    if (!wide && scene.type == u"pie_chart"_s)
        chartMost = std::min(chartMost, columnWidth * 0.45);
    double gap = 14 * s;
    double fit = 1.0;
    double chartHeight = 0.0;
    std::vector<std::shared_ptr<const Paragraph>>& paragraphs = result.paragraphs;
    std::vector<ColumnItem>& items = result.items;
    double total = 0.0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        paragraphs.clear();
        items.clear();
        result.roles.clear();
        result.inkWidths.clear();
        const double t = wide ? s * fit : s * fit * typeGrow;
        // The mini bars have no room of their own to give: on a small card they shrink with
        // the texts, gaps included, instead of squeezing the texts to nothing.
        if (!animated)
            gap = 14 * (wide ? t : s * fit);
        // Each text's opacity and scale at this time: the same entrances as the fast renderer.
        const auto addParagraph = [&](SceneLayout::Role role, const QString& text, const QFont& f,
                                      double lineHeight, Argb argb, double opacity, double grow) {
            std::shared_ptr<const Paragraph> paragraph;
            if (reuse) {
                const auto same = std::find_if(
                    reuse->paragraphs.begin(), reuse->paragraphs.end(), [&](const auto& laidOut) {
                        return laidOut->sameAs(text, f, columnWidth, lineHeight);
                    });
                if (same != reuse->paragraphs.end())
                    paragraph = *same;
            }
            if (!paragraph)
                paragraph = std::make_shared<const Paragraph>(text, f, columnWidth, lineHeight);
            const Paragraph* raw = paragraph.get();
            paragraphs.push_back(std::move(paragraph));
            result.roles.push_back(role);
            result.inkWidths.push_back(raw->inkWidth());
            items.push_back(
                {raw->height(), [raw, argb, column, opacity, grow](QPainter& pp, double top) {
                     if (opacity <= 0)
                         return;
                     pp.save();
                     pp.setOpacity(pp.opacity() * opacity);
                     if (grow != 1.0) {
                         const QPointF centre(column.center().x(), top + raw->height() / 2);
                         pp.translate(centre);
                         pp.scale(grow, grow);
                         pp.translate(-centre);
                     }
                     pp.setPen(color(argb));
                     raw->draw(pp, QPointF(column.left(), top));
                     pp.restore();
                 }});
        };
        if (!scene.title.isEmpty()) {
            QFont f = figuresFont(style, 12 * t);
            f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5 * t);
            addParagraph(SceneLayout::Role::kicker, scene.title.toUpper(), f, 1.2, scene.accent,
                         ramp(seconds, 0, 0.3), 1.0);
        }
        const double barOpacity = ramp(seconds, 0, 0.45);
        result.roles.push_back(SceneLayout::Role::accentBar);
        result.inkWidths.push_back(48 * s);
        items.push_back({3 * s, [&card, &scene, s, barOpacity](QPainter& pp, double top) {
                             pp.fillRect(QRectF(card.center().x() - 24 * s, top, 48 * s, 3 * s),
                                         color(scene.accent, barOpacity));
                         }});
        if (!scene.headline.isEmpty()) {
            const Argb headlineColor = statCard ? scene.accent : palette::textPrimary;
            const double opacity = statCard ? ramp(seconds, 0, 0.3) : ramp(seconds, 0, 0.45);
            QFont headlineFont =
                font(style.textFamily, scene_card::headlineSize(scene) * t, QFont::Bold);
            if (!wide) {
                // The larger type must not break a word across lines: the longest word fits.
                const QFontMetricsF metrics(headlineFont);
                double longest = 0.0;
                for (const QString& word : scene.headline.split(u' ', Qt::SkipEmptyParts))
                    longest = std::max(longest, metrics.horizontalAdvance(word));
                if (longest > columnWidth)
                    headlineFont =
                        font(style.textFamily,
                             headlineFont.pixelSize() * columnWidth / longest * 0.98, QFont::Bold);
            }
            result.headlinePixelSize = headlineFont.pixelSize();
            addParagraph(SceneLayout::Role::headline, scene.headline, headlineFont, 1.1,
                         headlineColor, opacity,
                         statCard && animated ? scene_card::statScale(seconds) : 1.0);
        }
        const auto chartIndex = qsizetype(items.size());
        if (chart) {
            items.push_back({}); // sized below, once the texts are measured
            result.roles.push_back(SceneLayout::Role::chart);
            result.inkWidths.push_back(columnWidth);
        }
        if (!scene.subtitle.isEmpty())
            addParagraph(SceneLayout::Role::subtitle, scene.subtitle,
                         font(style.textFamily, 15 * t), 1.3, palette::textSecondary,
                         ramp(seconds, 0.35, 0.75), 1.0);

        total = gap * double(items.size() - 1);
        for (const ColumnItem& item : items)
            total += item.height;
        if (chart) {
            if (animated) {
                // The chart takes the room the texts leave, within bounds.
                chartHeight = std::clamp(available - total, std::min(90 * s, chartMost), chartMost);
                items[chartIndex] = animatedChart(scene, style, s, column, chartHeight, seconds);
                const auto n = double(scene.chartData.size());
                result.inkWidths[chartIndex] =
                    scene.type == u"pie_chart"_s
                        ? std::min(columnWidth, chartHeight + 40 * s + 420 * s)
                        : std::min(150 * s, columnWidth / n) * n;
            } else {
                items[chartIndex] = miniBars(scene, style, s * fit, card.center().x());
                const auto n = double(scene.chartData.size());
                result.inkWidths[chartIndex] = (n * 40 + (n - 1) * 10) * s * fit;
            }
            total += items[chartIndex].height;
        }
        if (total <= available || fit < 0.2)
            break;
        fit *= std::max(0.5, std::min(0.95, std::sqrt(available / total)));
    }

    result.gap = gap;
    result.centreX = card.center().x();
    result.top = wide ? card.center().y() - total / 2 : safe.center().y() - total / 2;
    return result;
}

} // namespace

// The laid-out column keeps pointers into its card, scene and style: they live here beside it,
// at a fixed address.
struct SceneContent::Data {
    Data(const QRectF& bounds, Scene sceneIn, SceneCardStyle styleIn, double secondsIn,
         const Column* reuse)
        : card(bounds)
        , scene(std::move(sceneIn))
        , style(std::move(styleIn))
    {
        // The preview's still card has no time.
        if (style.charts == SceneCardStyle::Charts::animated)
            seconds = secondsIn;
        column = layoutColumn(card, scene, style, seconds, reuse);
    }
    QRectF card;
    Scene scene;
    SceneCardStyle style;
    double seconds = sceneSettled;
    Column column;
};

SceneContent::SceneContent(const QRectF& bounds, const Scene& scene, const SceneCardStyle& style,
                           double seconds, const SceneContent* reuse)
    : m_data(std::make_unique<Data>(bounds, scene, style, seconds,
                                    reuse ? &reuse->m_data->column : nullptr))
{
}

SceneContent::~SceneContent() = default;
SceneContent::SceneContent(SceneContent&&) noexcept = default;
SceneContent& SceneContent::operator=(SceneContent&&) noexcept = default;

const Scene& SceneContent::scene() const
{
    return m_data->scene;
}

SceneLayout SceneContent::layout() const
{
    const Column& column = m_data->column;
    SceneLayout layout;
    layout.safeArea = safeAreaOf(m_data->card, m_data->style.scale);
    layout.headlinePixelSize = column.headlinePixelSize;
    double top = column.top;
    for (std::size_t i = 0; i < column.items.size(); ++i) {
        const double width = column.inkWidths[i];
        layout.elements.append({column.roles[i], QRectF(column.centreX - width / 2, top, width,
                                                        column.items[i].height)});
        top += column.items[i].height + column.gap;
    }
    return layout;
}

void SceneContent::paint(QPainter& painter) const
{
    paint(painter, nullptr, 0);
}

void SceneContent::paintBand(QPainter& painter, const QRectF& band, double reach) const
{
    paint(painter, &band, reach);
}

void SceneContent::paint(QPainter& p, const QRectF* band, double reach) const
{
    const QRectF& card = m_data->card;
    const SceneCardStyle& style = m_data->style;
    const Column& column = m_data->column;
    const double s = style.scale;

    // What is drawn, and how far it may reach.
    std::vector<std::pair<const ColumnItem*, double>> drawn; // an item and its top
    std::vector<QRectF> extents;
    double top = column.top;
    for (std::size_t i = 0; i < column.items.size(); ++i) {
        const ColumnItem& item = column.items[i];
        const double width = column.inkWidths[i];
        const QRectF extent = QRectF(column.centreX - width / 2, top, width, item.height)
                                  .adjusted(-reach, -reach, reach, reach);
        if (!band || extent.intersects(*band)) {
            drawn.emplace_back(&item, top);
            extents.push_back(extent);
        }
        top += item.height + column.gap;
    }
    // The size label is the studio's, not the video's: the widescreen card's size on every shape.
    const QRectF labelBox = card.adjusted(16, 16, -16, -16);
    bool label = style.resolutionLabel;
    if (label && band) {
        const double height = QFontMetricsF(figuresFont(style, 11)).height();
        const QRectF extent =
            QRectF(labelBox.left(), labelBox.bottom() - height, labelBox.width(), height)
                .adjusted(-reach, -reach, reach, reach);
        label = extent.intersects(*band);
        if (label)
            extents.push_back(extent);
    }

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The card's rounded edge clips what is drawn; where everything drawn stays clear of it, that
    // clip leaves every pixel as it is and the band skips laying it out over the whole card.
    const double radius = style.videoFrame ? 0.0 : 12 * s;
    const QRectF inside = card.adjusted(radius + 1, radius + 1, -radius - 1, -radius - 1);
    const bool clear = band && std::all_of(extents.begin(), extents.end(),
                                           [&](const QRectF& e) { return inside.contains(e); });
    if (!clear)
        p.setClipPath(backdropShape(card, style), Qt::IntersectClip);

    for (const auto& [item, itemTop] : drawn)
        item->draw(p, itemTop);

    if (label) {
        p.setFont(figuresFont(style, 11));
        p.setPen(color(palette::textMuted));
        p.drawText(labelBox, Qt::AlignRight | Qt::AlignBottom,
                   style.pixelsText + u" · live preview"_s);
    }
    p.restore();
}

SceneLayout sceneLayout(const QRectF& bounds, const Scene& scene, const SceneCardStyle& style)
{
    return SceneContent(bounds, scene, style, sceneSettled).layout();
}

void paintSceneContent(QPainter& painter, const QRectF& bounds, const Scene& scene,
                       const SceneCardStyle& style, double seconds)
{
    SceneContent(bounds, scene, style, seconds).paint(painter);
}

void paintSceneCard(QPainter& painter, const QRectF& bounds, const Scene& scene,
                    const SceneCardStyle& style, double seconds)
{
    paintSceneBackdrop(painter, bounds, scene, style);
    paintSceneContent(painter, bounds, scene, style, seconds);
}

} // namespace corvana
