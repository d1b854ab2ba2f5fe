#include "scenes/scene_painter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

Scene sceneOf(const QString& type, const QString& headline)
{
    Scene scene;
    scene.type = type;
    scene.headline = headline;
    return scene;
}

QImage paint(const Scene& scene, QSize size = {640, 360})
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    SceneCardStyle style;
    style.textFamily = u"DejaVu Sans"_s;
    style.figuresFamily = u"DejaVu Sans Mono"_s;
    paintSceneCard(p, QRectF(QPointF(0, 0), QSizeF(size)), scene, style);
    return image;
}

} // namespace

TEST(SceneCard, HeadlineSizeByTypeAndLength)
{
    const struct {
        const char* type;
        int length;
        double size;
    } cases[] = {{"stat_card", 3, 64},  {"stat_card", 80, 64},  {"text_card", 16, 48},
                 {"text_card", 17, 40}, {"hero_title", 26, 40}, {"bar_chart", 27, 30},
                 {"text_card", 0, 48}};
    for (const auto& c : cases) {
        const Scene scene = sceneOf(QString::fromLatin1(c.type), QString(c.length, u'x'));
        EXPECT_EQ(scene_card::headlineSize(scene), c.size) << c.type << " " << c.length;
    }
}

TEST(SceneCard, MiniBarHeightsScaleAndClamp)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        QList<double> values;
        QList<double> heights;
    } cases[] = {{{2, 4, 8}, {17.5, 35, 70}},
                 {{0.2, 0.5}, {14, 35}},
                 {{0, -5, 1}, {3, 3, 70}},
                 {{nan, 2}, {70, 70}},
                 {{1e308, 1}, {70, 3}}};
    for (const auto& c : cases) {
        QList<ChartDatum> data;
        for (double v : c.values)
            data.append(ChartDatum{u"x"_s, v});
        const QList<double> heights = scene_card::miniBarHeights(data);
        ASSERT_EQ(heights.size(), c.heights.size());
        for (qsizetype i = 0; i < heights.size(); ++i)
            EXPECT_NEAR(heights[i], c.heights[i], 1e-9) << i;
    }
    EXPECT_EQ(scene_card::barColor(0), palette::violet);
    EXPECT_EQ(scene_card::barColor(4), palette::violet);
    EXPECT_EQ(scene_card::barColor(3), palette::green);
}

TEST(SceneCard, PaintsTheAccentGlowAndStaysInsideTheCard)
{
    Scene scene = sceneOf(u"bar_chart"_s, QString(300, u'W'));
    scene.accent = palette::amber;
    scene.subtitle = QString(300, u'w');
    scene.chartData = {{u"a"_s, std::numeric_limits<double>::infinity()}, {u"b"_s, -1}};
    const QImage image = paint(scene);
    // The glow at the top edge's middle leans to the accent, the far corner is plain panel.
    const QColor top = image.pixelColor(320, 3);
    const QColor corner = image.pixelColor(630, 350);
    EXPECT_GT(top.red(), corner.red());
    // Nothing is drawn outside the card's bounds: a larger canvas keeps its margin black.
    QImage big(700, 400, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::black);
    {
        QPainter p(&big);
        SceneCardStyle style;
        style.textFamily = u"DejaVu Sans"_s;
        style.figuresFamily = u"DejaVu Sans Mono"_s;
        paintSceneCard(p, QRectF(30, 20, 640, 360), scene, style);
    }
    for (int x = 0; x < 700; x += 7) {
        EXPECT_EQ(big.pixelColor(x, 10), QColor(Qt::black)) << x;
        EXPECT_EQ(big.pixelColor(x, 390), QColor(Qt::black)) << x;
    }
}

// A chart scene on the small card of the studio's preview (a 1100 x 720 window): the column
// shrinks as a whole, so the headline stays readable and the bars keep clear of the caption.
TEST(SceneCard, AChartOnASmallPreviewCardShrinksAsAWhole)
{
    Scene scene = sceneOf(u"bar_chart"_s, u"Energy mix"_s);
    scene.title = u"Energy"_s;
    scene.subtitle = u"Where the world's power comes from"_s;
    scene.accent = palette::cyan;
    scene.chartData = {{u"Oil"_s, 31}, {u"Coal"_s, 27}, {u"Gas"_s, 23}, {u"Clean"_s, 19}};
    const QSize size(428, 240);
    const QImage image = paint(scene, size);

    // The headline is the only text in textPrimary: the rows it covers give its height.
    int first = -1;
    int last = -1;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 210 && c.blue() > 220) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    ASSERT_GE(first, 0) << "the headline is drawn";
    EXPECT_GE(last - first + 1, 12) << "a headline of readable size";

    // Below the column, down to the caption's line, only the dark backdrop: no bar, no label.
    for (int y = size.height() - 44; y < size.height() - 30; ++y) {
        for (int x = 0; x < size.width(); ++x)
            ASSERT_LT(image.pixelColor(x, y).value(), 100) << x << "," << y;
    }
}
