// The card's layout in every shape: what the preview and the motion runtime draw.
#include "scenes/scene_painter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

// Values climb in steps of ten from 10, so chart(5) holds 10 to 50. They are all positive, and a
// count of zero gives the empty list that the tests read as a scene without a chart.
QList<ChartDatum> chart(int entries)
{
    QList<ChartDatum> data;
    for (int i = 0; i < entries; ++i)
        data.append({u"Label %1"_s.arg(i + 1), double(10 * (i + 1))});
    return data;
}

Scene sceneOf(const QString& type, const QString& title, const QString& headline,
              const QString& subtitle, QList<ChartDatum> data = {})
{
    Scene scene;
    scene.type = type;
    scene.title = title;
    scene.headline = headline;
    scene.subtitle = subtitle;
    scene.chartData = std::move(data);
    return scene;
}

// Every kind, with the longest texts a generated plan has in practice.
QList<Scene> everyKind()
{
    // The order matters: the type-size test takes the text card by its index, 1, so a new kind
    // belongs after it or that index has to move too.
    return {
        sceneOf(u"hero_title"_s, u"Black holes"_s, u"What happens at the edge of a black hole"_s,
                u"Gravity so strong that not even light escapes"_s),
        sceneOf(u"text_card"_s, u"Idea"_s, u"Light bends"_s, u"Mass curves space itself"_s),
        sceneOf(u"stat_card"_s, u"Mass"_s, u"6.5 billion suns"_s,
                u"The black hole at the centre of M87"_s),
        sceneOf(u"bar_chart"_s, u"Sizes"_s, u"How big they get"_s,
                u"Stellar, intermediate, supermassive"_s, chart(5)),
        sceneOf(u"pie_chart"_s, u"Matter"_s, u"Where the mass goes"_s,
                u"Most of it never falls in"_s, chart(4)),
    };
}

SceneCardStyle videoStyle(QSize frame)
{
    SceneCardStyle style;
    style.textFamily = u"DejaVu Sans"_s;
    style.figuresFamily = u"DejaVu Sans Mono"_s;
    // The shorter side sets the scale: 1920x1080, 1080x1920 and 1080x1080 all give 3.0, and the
    // 360x640 preview gives 1.0. Size differences between the three large shapes therefore come
    // from the layout, not from this number.
    style.scale = std::min(frame.width(), frame.height()) / 360.0;
    style.resolutionLabel = false;
    style.charts = SceneCardStyle::Charts::animated;
    style.videoFrame = true;
    return style;
}

QString roleName(SceneLayout::Role role)
{
    switch (role) {
    case SceneLayout::Role::kicker:
        return u"kicker"_s;
    case SceneLayout::Role::accentBar:
        return u"bar"_s;
    case SceneLayout::Role::headline:
        return u"headline"_s;
    case SceneLayout::Role::chart:
        return u"chart"_s;
    case SceneLayout::Role::subtitle:
        return u"subtitle"_s;
    }
    // Reached only by a value outside the cases above; the trace then shows an empty name.
    return {};
}

} // namespace

TEST(SceneLayout, EveryKindFitsEveryShapeInsideItsSafeArea)
{
    struct Shape {
        const char* name;
        QSize frame;
        double safeTop;    // fraction of the height the safe area leaves free above
        double safeBottom; // and below
        double headlineAtLeast;
    };
    // The vertical bands are where the platforms' controls lie; the type minimum is what
    // still reads on a phone held at arm's length (pixels of a 1080-wide frame).
    const Shape shapes[] = {
        {"16:9", {1920, 1080}, 0.0, 0.0, 60},
        {"9:16", {1080, 1920}, 0.10, 0.20, 60},
        {"1:1", {1080, 1080}, 0.05, 0.05, 60},
        {"9:16 preview", {360, 640}, 0.10, 0.20, 20},
    };
    for (const Shape& shape : shapes) {
        const QRectF frame(QPointF(0, 0), QSizeF(shape.frame));
        const SceneCardStyle style = videoStyle(shape.frame);
        for (const Scene& scene : everyKind()) {
            SCOPED_TRACE(std::string(shape.name) + " " + scene.type.toStdString());
            const SceneLayout layout = sceneLayout(frame, scene, style);
            EXPECT_TRUE(frame.contains(layout.safeArea));
            // Half a pixel is allowed for rounding. For 1080x1920 the safe area has to start at
            // 192 or lower down and end by 1536; for the 360x640 preview the limits are 64 and
            // 512.
            EXPECT_GE(layout.safeArea.top(), frame.height() * shape.safeTop - 0.5);
            EXPECT_LE(layout.safeArea.bottom(), frame.height() * (1 - shape.safeBottom) + 0.5);
            EXPECT_GE(layout.headlinePixelSize, shape.headlineAtLeast);
            // Kicker, bar, headline, subtitle, and the chart where there is one.
            EXPECT_EQ(layout.elements.size(), scene.chartData.isEmpty() ? 4 : 5);
            for (qsizetype i = 0; i < layout.elements.size(); ++i) {
                const SceneLayout::Element& element = layout.elements[i];
                SCOPED_TRACE(roleName(element.role).toStdString());
                // A rectangle without width or height intersects nothing, so a collapsed element
                // would slip through the overlap check below if it were not caught here.
                EXPECT_FALSE(element.rect.isEmpty());
                EXPECT_TRUE(layout.safeArea.adjusted(-0.5, -0.5, 0.5, 0.5).contains(element.rect))
                    << element.rect.x() << "," << element.rect.y() << " " << element.rect.width()
                    << "x" << element.rect.height();
                // Starting at i + 1 compares each pair once and never an element with itself.
                // Rectangles that merely share an edge do not intersect, so stacked elements may
                // touch.
                for (qsizetype j = i + 1; j < layout.elements.size(); ++j)
                    EXPECT_FALSE(element.rect.intersects(layout.elements[j].rect))
                        << "overlaps " << roleName(layout.elements[j].role).toStdString();
            }
        }
    }
}

TEST(SceneLayout, TallerCardsGetLargerTypeThanTheWidescreenCard)
{
    // The text card has no chart, so nothing but the frame's shape differs between the three
    // measurements.
    const Scene scene = everyKind()[1];
    const double wide =
        sceneLayout(QRectF(0, 0, 1920, 1080), scene, videoStyle({1920, 1080})).headlinePixelSize;
    const double square =
        sceneLayout(QRectF(0, 0, 1080, 1080), scene, videoStyle({1080, 1080})).headlinePixelSize;
    const double vertical =
        sceneLayout(QRectF(0, 0, 1080, 1920), scene, videoStyle({1080, 1920})).headlinePixelSize;
    EXPECT_GT(square, wide);
    EXPECT_GT(vertical, square);
}

TEST(SceneLayout, PaintedInkStaysInsideTheVerticalSafeArea)
{
    // The layout's rectangles are what is drawn: nothing but the backdrop in the bands.
    const QSize size(360, 640);
    for (const Scene& scene : everyKind()) {
        SCOPED_TRACE(scene.type.toStdString());
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // pixels are read.
            QPainter p(&image);
            paintSceneContent(p, QRectF(QPointF(0, 0), QSizeF(size)), scene, videoStyle(size));
        }
        // Counts the rows in the half-open range from..to that hold at least one pixel other than
        // pure black; the break keeps a row from being counted twice. An RGB32 image reads back
        // with full alpha, so an untouched pixel equals qRgb(0, 0, 0) exactly.
        const auto inkRows = [&](int from, int to) {
            int rows = 0;
            for (int y = from; y < to; ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    if (image.pixel(x, y) != qRgb(0, 0, 0)) {
                        ++rows;
                        break;
                    }
                }
            }
            return rows;
        };
        // The bands are those of the vertical shape: 10% of 640 rows is 64 at the top, and 20% is
        // 128 at the bottom, which leaves 512 as the first row of the lower band.
        EXPECT_EQ(inkRows(0, 64), 0);
        EXPECT_EQ(inkRows(512, 640), 0);
        // Without a minimum of ink between the bands, a painter that drew nothing would pass both
        // checks above.
        EXPECT_GT(inkRows(64, 512), 40);
    }
}
