// Every runtime that runs here renders every aspect: the decoded video's size and frame count,
// and where its pictures lie.
#include "services/media/render_client.h"

#include "async_test.h"
#include "fake_tools.h"
#include "media_test.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

using namespace corvana;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::runAsync;

namespace {

// Text and charts are drawn bright on a dark backdrop.
bool ink(QRgb pixel)
{
    return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 110;
}

// The first and last rows holding ink; -1 when none does.
std::pair<int, int> inkRows(const QImage& image)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (ink(image.pixel(x, y))) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

// How many pixels are close to the bar chart's first colour.
int violetPixels(const QImage& image)
{
    const QColor violet = QColor::fromRgba(palette::violet);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - violet.red()) < 24 &&
                std::abs(c.green() - violet.green()) < 24 &&
                std::abs(c.blue() - violet.blue()) < 24)
                ++count;
        }
    }
    return count;
}

class RenderFormatsTest : public ::testing::Test {
protected:
    test::FakeTools tools;
    test::ScopedTempDir temp{u"render-formats"_s};
    SystemCommandRunner runner;
    RenderClient client{runner};

    void SetUp() override
    {
        ASSERT_FALSE(test::realFfmpeg().isEmpty());
        test::addSpeechTools(tools, "1");
    }
};

} // namespace

TEST_F(RenderFormatsTest, EveryRuntimeRendersEveryAspectInsideItsSafeArea)
{
    // A chart scene long enough to settle, then a text card: 2.5 + 2 less one 0.5 s crossfade.
    const Json payload = Json::parse(R"([
      {"title":"Sizes","type":"bar_chart","headline":"How big black holes get",
       "subtitle":"Stellar to supermassive","seconds":2.5,"accent":"22d3ee",
       "chartData":[{"label":"Stellar","value":10},{"label":"Middle","value":40},
                    {"label":"Huge","value":90}]},
      {"title":"Edge","type":"text_card","headline":"Nothing escapes",
       "subtitle":"Not even light","seconds":2.0,"accent":"a78bfa"}
    ])");
    struct Aspect {
        VideoAspect aspect;
        QSize pixels;
        double clearTop; // the bands that must stay free of text and charts
        double clearBottom;
    };
    const Aspect aspects[] = {
        {VideoAspect::widescreen, {1280, 720}, 0.0, 0.0},
        {VideoAspect::vertical, {720, 1280}, 0.10, 0.20},
        {VideoAspect::square, {720, 720}, 0.05, 0.05},
    };
    for (const RenderRuntime runtime : {RenderRuntime::ffmpeg, RenderRuntime::motion}) {
        for (const Aspect& aspect : aspects) {
            SCOPED_TRACE(runtimeName(runtime).toStdString() + " " +
                         aspectName(aspect.aspect).toStdString());
            RenderJob job = RenderJob::fromPayload(payload, runtime, u"Fred"_s);
            job.format = {aspect.aspect, VideoSize::p720};
            const RenderResult result = runAsync(client.render(std::move(job), {}), 180s);

            const test::MediaInfo info = test::probeMedia(result.path);
            EXPECT_EQ(info.width, aspect.pixels.width());
            EXPECT_EQ(info.height, aspect.pixels.height());
            EXPECT_EQ(info.frameRate, u"30/1");
            EXPECT_DOUBLE_EQ(result.seconds, 4.0);
            EXPECT_EQ(test::videoFrameCount(result.path), int(std::lround(result.seconds * 30)));

            // The chart scene settled, before the crossfade.
            const QImage frame = test::decodedFrame(result.path, 1.9, aspect.pixels);
            ASSERT_FALSE(frame.isNull());
            const auto [first, last] = inkRows(frame);
            ASSERT_GE(first, 0) << "nothing drawn";
            EXPECT_GE(first, int(aspect.pixels.height() * aspect.clearTop)) << "in the top band";
            EXPECT_LE(last, int(aspect.pixels.height() * (1 - aspect.clearBottom)))
                << "in the bottom band";
            EXPECT_GT(last - first, aspect.pixels.height() / 8) << "headline and chart or texts";
            if (runtime == RenderRuntime::motion) {
                EXPECT_GT(violetPixels(frame), 200) << "the chart's first bar";
            }

            // The backdrop reaches every edge: no black letterbox or pillarbox bars.
            const auto edgeLit = [&](int x0, int y0, int dx, int dy, int steps) {
                int lit = 0;
                for (int i = 0; i < steps; ++i) {
                    const QRgb pixel = frame.pixel(x0 + i * dx, y0 + i * dy);
                    // The backdrop is a dark blue, kept even where Fast's vignette darkens
                    // it most (about 0, 1, 9); bars are black.
                    if (qBlue(pixel) >= 4)
                        ++lit;
                }
                return lit * 10 >= steps * 9;
            };
            const int w = aspect.pixels.width();
            const int h = aspect.pixels.height();
            // Bars would span a whole edge; the vignette only darkens the corners.
            EXPECT_TRUE(edgeLit(0, h / 2, 1, 0, w)) << "middle row";
            EXPECT_TRUE(edgeLit(w / 2, 0, 0, 1, h)) << "middle column";
            EXPECT_TRUE(edgeLit(w / 4, 2, 1, 0, w / 2)) << "top edge";
            EXPECT_TRUE(edgeLit(w / 4, h - 3, 1, 0, w / 2)) << "bottom edge";
            EXPECT_TRUE(edgeLit(2, h / 4, 0, 1, h / 2)) << "left edge";
            EXPECT_TRUE(edgeLit(w - 3, h / 4, 0, 1, h / 2)) << "right edge";
        }
    }
}
