/*
 * Checks that a list of scenes becomes a narrated video with the right timing, pictures and sound,
 * from plain timeline arithmetic up to real encodes. Scene lengths make a Timeline, frameState
 * turns a frame number into scenes, mix and brightness, and FrameDrawer paints that state into an
 * image, which the tests examine by colour. The fixture tests send a JSON payload through
 * RenderClient with a real ffmpeg and fake speech tools, then probe or decode the file that comes
 * out. Times are worked out at 30 frames a second, with neighbouring scenes overlapping by 0.5 s,
 * so a video is shorter than the sum of its scenes.
 */
#include "services/media/motion_renderer.h"

#include "services/media/media_paths.h"
#include "services/media/render_client.h"

#include "async_test.h"
#include "fake_tools.h"
#include "media_test.h"
#include "render_test.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvana;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::runAsync;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The default accent is cyan, apart from the violet, amber and green that the tests count, so
// parts drawn in the accent are not taken for bars or slices.
Scene chartScene(const QString& type, QList<ChartDatum> data, Argb accent = palette::cyan)
{
    Scene scene;
    scene.type = type;
    scene.title = u"Megacities"_s;
    scene.headline = u"Largest megacities"_s;
    scene.subtitle = u"Population, millions"_s;
    scene.accent = accent;
    scene.chartData = std::move(data);
    return scene;
}

QList<ChartDatum> fourCities()
{
    return {{u"Tokyo"_s, 37}, {u"Delhi"_s, 32}, {u"Shanghai"_s, 29}, {u"Sao Paulo"_s, 22}};
}

// The tolerance holds for each channel on its own and is inclusive: with 2, a red of 100 matches
// 98 to 102. Alpha is not compared.
bool near(QColor a, Argb b, int tolerance)
{
    const QColor c = QColor::fromRgba(b);
    return std::abs(a.red() - c.red()) <= tolerance &&
           std::abs(a.green() - c.green()) <= tolerance &&
           std::abs(a.blue() - c.blue()) <= tolerance;
}

// Pixels of (nearly) one colour: how many and the topmost row they reach.
struct ColourSpread {
    // Counts samples on a grid of every second column and row, about a quarter of the real pixels.
    // It serves for comparing two spreads, not as an area.
    int count = 0;
    // Stays -1 when nothing matches, so check count before comparing tops. Rows are numbered
    // downwards: a taller bar has a smaller top.
    int top = -1;
};
ColourSpread spreadOf(const QImage& image, Argb colour, int tolerance = 2)
{
    ColourSpread spread;
    // Rows are scanned from the top, so the first match fixes the top. With odd rows skipped, it
    // can lie one row below the true edge.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (near(image.pixelColor(x, y), colour, tolerance)) {
                ++spread.count;
                if (spread.top < 0)
                    spread.top = y;
            }
        }
    }
    return spread;
}

QImage drawAt(const Scene& scene, double seconds)
{
    motion::FrameDrawer drawer({scene}, motion::timeline({10.0}));
    // The state is built by hand instead of by frameState: scene 0 alone, no mix, brightness 1.
    // That leaves out the video's fade in from black, so even a frame at 0.2 s shows its colours
    // undimmed.
    return drawer.drawFrame(motion::FrameState{{0, seconds}, {}, 0.0, 1.0});
}

// The mean difference per channel, 0 ... 255.
double meanDifference(const QImage& a, const QImage& b)
{
    // RGB888 has exactly three bytes a pixel and no alpha, which is why the inner loop can run
    // over width times 3 bytes.
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    qint64 n = 0;
    // The first image's size drives both loops, so the two must be equally large. They must not be
    // empty either, or the final division is 0 by 0.
    for (int row = 0; row < x.height(); row += 3) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i, ++n)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / double(n);
}

} // namespace

TEST(MotionTimeline, FastRendererTimingWithCrossfadesAndEndFades)
{
    // Each scene starts 0.5 s before the one before it ends: 4 - 0.5 = 3.5, then 3.5 + 3.5 = 7.
    // Two overlaps take 1 s off the 12 s sum, which leaves 11 s or 330 frames.
    const motion::Timeline three = motion::timeline({4.0, 4.0, 4.0});
    EXPECT_DOUBLE_EQ(three.fadeSeconds, 0.5);
    EXPECT_EQ(three.starts, (QList<double>{0.0, 3.5, 7.0}));
    EXPECT_DOUBLE_EQ(three.videoSeconds, 11.0);
    EXPECT_EQ(three.frameCount, 330);

    // An incoming scene of -1 means no crossfade is running. Frame 112 is at 3.733 s, 0.233 s into
    // the crossfade that starts at 3.5 s, so the mix is 7/15. At frame 120 the crossfade is over
    // and scene 1 has become the base. The fade out takes the last 0.6 s: frame 321 is at 10.7 s,
    // 0.3 s before the end, which gives 0.5.
    const struct {
        int frame;
        int base;
        int incoming;
        double mix;
        double brightness;
    } cases[] = {
        {0, 0, -1, 0.0, 0.0},  {15, 0, -1, 0.0, 1.0},      {60, 0, -1, 0.0, 1.0},
        {105, 0, 1, 0.0, 1.0}, {112, 0, 1, 7.0 / 15, 1.0}, {120, 1, -1, 0.0, 1.0},
        {219, 1, 2, 0.6, 1.0}, {321, 2, -1, 0.0, 0.5},     {329, 2, -1, 0.0, 1.0 / 18},
    };
    for (const auto& c : cases) {
        const motion::FrameState state = motion::frameState(three, c.frame);
        EXPECT_EQ(state.base.scene, c.base) << c.frame;
        EXPECT_EQ(state.incoming.scene, c.incoming) << c.frame;
        EXPECT_NEAR(state.mix, c.mix, 1e-3) << c.frame;
        EXPECT_NEAR(state.brightness, c.brightness, 1e-3) << c.frame;
    }
    // The incoming scene starts its own entrance when the crossfade starts.
    EXPECT_NEAR(motion::frameState(three, 112).incoming.seconds, 7.0 / 30, 1e-9);
    // The outgoing scene's clock runs on through the crossfade. Scene 0 starts at 0, so its time
    // is simply the frame's time.
    EXPECT_NEAR(motion::frameState(three, 112).base.seconds, 112.0 / 30, 1e-9);

    // A single scene has no neighbour to crossfade with, yet the fades at both ends remain. Frame
    // 3 is at 0.1 s of a 0.5 s fade in, so 0.2. Frame 150 is at 5.0 s, 0.3 s into the 0.6 s fade
    // out that starts at 4.7 s, so 0.5.
    const motion::Timeline one = motion::timeline({5.3});
    EXPECT_DOUBLE_EQ(one.fadeSeconds, 0.0);
    EXPECT_EQ(one.frameCount, 159);
    EXPECT_NEAR(motion::frameState(one, 3).brightness, 0.2, 1e-9) << "fades in";
    EXPECT_NEAR(motion::frameState(one, 150).brightness, 1.0 - (5.0 - 4.7) / 0.6, 1e-9);
}

// The encoder gets the narration as one track, whatever the number of scenes: each scene's
// segment taken at exactly its length (a short one padded with silence, a silent scene as
// silence) and crossfaded with its neighbours like the pictures.
TEST(MotionTimeline, TheNarrationIsOneTrackCrossfadedLikeThePictures)
{
    QTemporaryDir dir;
    // Writes raw stereo samples of one constant level, so a level read back from the mix shows
    // directly what gain was applied. narrationSamples counts per channel, hence the factor 2. The
    // file is closed when the lambda returns, before the mixer opens it.
    const auto segment = [&](const char* name, qint16 level, double seconds) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const std::vector<qint16> samples(std::size_t(motion::narrationSamples(seconds)) * 2,
                                          level);
        file.write(reinterpret_cast<const char*>(samples.data()),
                   qint64(samples.size() * sizeof(qint16)));
        return path;
    };
    // The scenes start at 0, 1.5 and 2.5 s and the video lasts 4.5 s. The middle one gets an empty
    // path below, which stands for silence.
    const motion::Timeline timeline = motion::timeline({2.0, 1.5, 2.0});
    ASSERT_DOUBLE_EQ(timeline.fadeSeconds, 0.5);
    const QString track = dir.filePath(u"track.pcm"_s);
    motion::mixNarrationTrack(
        timeline, {segment("a.pcm", 1000, 2.5), QString(), segment("c.pcm", 3000, 1.0)}, track);

    QFile file(track);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), motion::narrationSamples(timeline.videoSeconds) * 4)
        << "as long as the video: 4.5 s";
    const auto at = [&](double seconds) {
        // Samples are interleaved left, right, so the left one of a moment is at twice its sample
        // number and the right one follows it.
        const qsizetype index = qsizetype(motion::narrationSamples(seconds)) * 2;
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        EXPECT_EQ(samples[index], samples[index + 1]) << "both channels alike";
        return int(samples[index]);
    };
    // The first crossfade runs from 1.5 to 2.0 s, so 1.75 s has half of 1000. The second runs from
    // 2.5 to 3.0 s, so 2.75 s has half of 3000. The third segment holds 1 s and runs out at 3.5 s.
    // Levels are exact outside the ramps; on them a difference of 15 is allowed.
    const struct {
        double seconds;
        int level;
        int within;
    } expected[] = {
        {0.5, 1000, 0},   // the first scene, cut at its 2 s though its segment runs on
        {1.75, 500, 15},  // halfway through its crossfade into the silent scene
        {2.3, 0, 0},      // the silent scene
        {2.75, 1500, 15}, // halfway through the third scene's fade in
        {3.2, 3000, 0},   // the third scene
        {4.2, 0, 0},      // past its one second of narration: padded with silence
    };
    for (const auto& e : expected)
        EXPECT_NEAR(at(e.seconds), e.level, e.within) << e.seconds;

    // An empty path means silence, but a path that is given and cannot be opened has to fail the
    // mix, or a scene would lose its narration unnoticed.
    const QString unreadable = dir.filePath(u"missing.pcm"_s);
    EXPECT_THROW(motion::mixNarrationTrack(timeline, {unreadable}, track), RenderException);

    // One ffmpeg with two inputs, the frames and the track, one H.264 CRF 20 + AAC encode.
    const QStringList arguments =
        motion::encoderArguments(u"/a b/track.pcm"_s, u"/out/render.mp4"_s);
    // Joined only to search it for whole runs of options. In the list the path with the space is
    // one argument, which is why it appears without quotes.
    const QString line = arguments.join(u' ');
    EXPECT_EQ(arguments.count(u"-i"_s), 2) << qPrintable(line);
    EXPECT_TRUE(line.contains(
        u"-f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30 -thread_queue_size 2 -i pipe:0 "
        "-f s16le -ar 44100 -ac 2 -i /a b/track.pcm -map 0:v:0 -map 1:a:0"_s))
        << qPrintable(line);
    EXPECT_TRUE(line.contains(
        u"-c:v libx264 -crf 20 -preset medium -rc-lookahead 20 -pix_fmt yuv420p -c:a aac"_s));
    EXPECT_EQ(arguments.last(), u"/out/render.mp4"_s);
    // Every scene's narration in one run, each input to its own segment.
    const QString segments = motion::narrationSegmentArguments({{u"/n.aiff"_s, 2.0, u"/s.pcm"_s},
                                                                {u"/m.aiff"_s, 1.0, u"/t.pcm"_s}})
                                 .join(u' ');
    EXPECT_TRUE(segments.contains(u"-i /n.aiff -i /m.aiff -map 0:a:0 "_s)) << qPrintable(segments);
    // apad adds silence without end and atrim then cuts at an exact sample, so a short narration
    // is filled up and a long one cut by the same filter. 2.0 s at 44100 samples a second is
    // 88200.
    EXPECT_TRUE(segments.contains(
        u"apad,atrim=end_sample=88200 -f s16le -ar 44100 -ac 2 /s.pcm -map 1:a:0 "_s));
    EXPECT_TRUE(segments.endsWith(u"atrim=end_sample=44100 -f s16le -ar 44100 -ac 2 /t.pcm"_s));
}

TEST(MotionScenes, ChartDataFromThePayloadOrTheSubtitleElseATextCard)
{
    RenderScene payload;
    payload.type = u"bar_chart"_s;
    payload.headline = u"Cities"_s;
    payload.subtitle = u"Tokyo · Delhi · Shanghai · Sao Paulo"_s;
    payload.accent = u"0xa78bfa"_s;
    // Without chartData the labels come from the subtitle, split at its dots. The subtitle holds
    // no numbers, so the values are supplied too: the fourth label gets 25.
    Scene derived = motion::sceneForFrames(payload, 2);
    EXPECT_EQ(derived.type, u"bar_chart");
    // The accent text carries no alpha, and the result is fully opaque.
    EXPECT_EQ(derived.accent, 0xFFA78BFAu);
    ASSERT_EQ(derived.chartData.size(), 4);
    EXPECT_EQ(derived.chartData[3], (ChartDatum{u"Sao Paulo"_s, 25}));

    payload.chartData =
        Json::parse(R"([{"label":"Gas","value":28.5},{"label":"Coal","value":-3}])");
    payload.type = u"pie_chart"_s;
    // Values pass through unchanged, the negative one included. Leaving such a value out of a pie
    // is up to the drawing side, as pieShares does further down.
    const Scene given = motion::sceneForFrames(payload, 0);
    EXPECT_EQ(given.chartData, (QList<ChartDatum>{{u"Gas"_s, 28.5}, {u"Coal"_s, -3}}));

    // A null chartData counts as absent, so the subtitle is tried again. This one yields nothing
    // to chart, and the type changes to text_card although the payload asks for a pie.
    payload.chartData = Json();
    payload.subtitle = u"well-known"_s;
    EXPECT_EQ(motion::sceneForFrames(payload, 0).type, u"text_card") << "nothing to chart";
    payload.type.reset();
    EXPECT_EQ(motion::sceneForFrames(payload, 0).type, u"text_card");
}

TEST(MotionFrames, BarsGrowFromTheBaselineAndValuesCountUp)
{
    const Scene scene = chartScene(u"bar_chart"_s, fourCities());
    const ColourSpread early = spreadOf(drawAt(scene, 0.2), palette::violet);
    const ColourSpread settled = spreadOf(drawAt(scene, 1.5), palette::violet);
    // Both counts are asserted before the tops are compared: a spread without pixels has a top of
    // -1, which would make the comparison below meaningless.
    ASSERT_GT(settled.count, 0);
    ASSERT_GT(early.count, 0) << "the first bar has started";
    EXPECT_GT(early.top, settled.top + 100) << "the first bar's top is lower early on";
    EXPECT_LT(early.count * 3, settled.count);
    EXPECT_EQ(spreadOf(drawAt(scene, 0.0), palette::violet).count, 0) << "nothing at 0 s";
    // Past the last bar's growth nothing changes.
    EXPECT_EQ(drawAt(scene, scene_card::settleSeconds(scene)), drawAt(scene, 4.0));

    EXPECT_EQ(scene_card::countUpText(37, 0.5), u"19"); // 18.5 rounds half away from zero
    // The text keeps the decimals of the final value: 12.5 has one, so 6.25 is shown as 6.3, while
    // 37 above counts up in whole numbers.
    EXPECT_EQ(scene_card::countUpText(12.5, 0.5), u"6.3");
    EXPECT_EQ(scene_card::countUpText(12.5, 1.0), u"12.5");
    // -3 times 0.01 is -0.03, which rounds to zero and must not come out as "-0".
    EXPECT_EQ(scene_card::countUpText(-3, 0.01), u"0");
    EXPECT_EQ(scene_card::countUpText(notANumber, 0.2), u"NaN");
    EXPECT_EQ(scene_card::countUpText(inf, 0.2), u"Infinity");
}

TEST(MotionFrames, PieSweepsInSliceBySlice)
{
    const Scene scene =
        chartScene(u"pie_chart"_s,
                   {{u"Renewables"_s, 30}, {u"Gas"_s, 28}, {u"Coal"_s, 25}, {u"Nuclear"_s, 17}});
    // The two early times fall between slices: at 0.45 s the first has begun but not the third, at
    // 0.8 s the third has begun but not the fourth.
    const QImage early = drawAt(scene, 0.45);
    const QImage later = drawAt(scene, 0.8);
    const QImage settled = drawAt(scene, 2.0);
    EXPECT_GT(spreadOf(early, palette::violet).count, 0);
    EXPECT_EQ(spreadOf(early, palette::amber).count, 0) << "the third slice is not there yet";
    EXPECT_GT(spreadOf(later, palette::amber).count, 0);
    EXPECT_EQ(spreadOf(later, palette::green).count, 0) << "nor the last";
    const int violet = spreadOf(settled, palette::violet).count;
    const int green = spreadOf(settled, palette::green).count;
    ASSERT_GT(green, 0);
    // A real pie: slice areas follow the values (30 : 17; the legend swatches are small).
    EXPECT_NEAR(double(violet) / green, 30.0 / 17.0, 0.25);

    // The two values of 1e308 add up to more than a double can hold, so a plain sum would be
    // infinite and give both a share of 0. They must still get half each, while NaN, negative and
    // infinite values get nothing.
    const QList<double> shares = scene_card::pieShares(
        {{u"a"_s, 1e308}, {u"b"_s, 1e308}, {u"c"_s, notANumber}, {u"d"_s, -4}, {u"e"_s, inf}});
    EXPECT_EQ(shares, (QList<double>{0.5, 0.5, 0, 0, 0}));
}

TEST(MotionFrames, StatScalesInTextFadesAndTheCrossfadeMixes)
{
    Scene stat;
    stat.type = u"stat_card"_s;
    stat.title = u"Population"_s;
    stat.headline = u"8.1B"_s;
    stat.accent = palette::amber;
    // The wide tolerance of 40 also counts amber that is slightly blended with the backdrop, as at
    // the edges of letters.
    const int small = spreadOf(drawAt(stat, 0.15), palette::amber, 40).count;
    const int full = spreadOf(drawAt(stat, 1.0), palette::amber, 40).count;
    EXPECT_LT(small * 2, full) << "the figure grows into place";

    Scene text;
    text.type = u"text_card"_s;
    text.headline = u"Told entirely in data"_s;
    // Compared as a whole with a card that has no texts at all: if the images are equal, the
    // headline adds nothing at 0 s.
    const QImage blank = drawAt(text, 0.0);
    EXPECT_EQ(blank, drawAt(Scene{.type = u"text_card"_s, .title = QString()}, 0.0))
        << "every text starts invisible";

    // A crossfade halfway: each pixel is the mean of the two scenes' pixels.
    motion::FrameDrawer drawer({stat, chartScene(u"bar_chart"_s, fourCities(), palette::violet)},
                               motion::timeline({4.0, 4.0}));
    // With two 4 s scenes the crossfade starts at 3.5 s and lasts 0.5 s. Halfway through it the
    // first scene is at 3.75 s and the second at 0.25 s, so these are the times drawn alone and
    // then mixed.
    const QImage a = drawer.drawFrame({{0, 3.75}, {}, 0.0, 1.0});
    const QImage b = drawer.drawFrame({{1, 0.25}, {}, 0.0, 1.0});
    const QImage mixed = drawer.drawFrame({{0, 3.75}, {1, 0.25}, 0.5, 1.0});
    int checked = 0;
    for (int y = 0; y < 1080; y += 37) {
        for (int x = 0; x < 1920; x += 41) {
            const QColor pa = a.pixelColor(x, y), pb = b.pixelColor(x, y),
                         pm = mixed.pixelColor(x, y);
            EXPECT_NEAR(pm.red(), (pa.red() + pb.red()) / 2.0, 1.5) << x << "," << y;
            EXPECT_NEAR(pm.blue(), (pa.blue() + pb.blue()) / 2.0, 1.5) << x << "," << y;
            // Counts the points where the two scenes differ. Without this, two equal pictures
            // would pass the mean check and prove nothing.
            checked += pa != pb;
        }
    }
    EXPECT_GT(checked, 50) << "the two scenes differ where sampled";
}

// A caption is laid out on the frame it is drawn on: centred and whole on a vertical or square
// frame too, not placed as on a widescreen one (which put it off a narrow frame's right edge).
TEST(MotionFrames, CaptionsAreCentredInsideFramesOfEveryShape)
{
    Scene scene;
    scene.type = u"stat_card"_s;
    scene.headline = u"8.1B"_s;
    scene.endSeconds = 4.0;
    for (const QSize size : {QSize(1280, 720), QSize(720, 1280), QSize(720, 720)}) {
        // The two drawers differ only in the captions, so any pixel that differs between their
        // frames belongs to the caption.
        motion::FrameDrawer plain({scene}, motion::timeline({4.0}), size);
        motion::FrameDrawer captioned({scene}, motion::timeline({4.0}), size);
        captioned.setCaptions({{0.0, 3.0, u"Eight billion people share one planet."_s}});
        // Frame 45 is at 1.5 s, inside the caption's 0 to 3 s, after the fade in has ended at 0.5
        // s and before the fade out starts at 3.4 s.
        const QImage without = plain.frame(45);
        const QImage with = captioned.frame(45);
        ASSERT_EQ(with.size(), size);
        // Starts empty and grows with each differing pixel to the smallest rectangle around the
        // caption.
        QRect changed;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                if (with.pixel(x, y) != without.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
            }
        }
        ASSERT_FALSE(changed.isEmpty()) << size.width() << "x" << size.height();
        EXPECT_GT(changed.left(), 0) << size.width() << "x" << size.height();
        // QRect::right() is the last column inside the rectangle, and the frame's last column is
        // width - 1, so this asks for at least one free column.
        EXPECT_LT(changed.right(), size.width() - 1) << size.width() << "x" << size.height();
        // The centre may be off by a fiftieth of the width: 25 pixels at 1280, 14 at 720.
        EXPECT_NEAR(changed.center().x(), size.width() / 2, size.width() / 50)
            << size.width() << "x" << size.height();
        // Above the lowest fifth, which a phone's controls cover, on a vertical frame.
        if (size.height() > size.width()) {
            EXPECT_LT(changed.bottom(), size.height() * 4 / 5);
        }
    }
}

TEST(MotionFrames, HostileTextsStayInsideTheFrameAndOddValuesDraw)
{
    // The label of 300 letters, like the long words in the headline and subtitle, has no space at
    // which a line could be broken, so wrapping at words cannot keep it inside.
    Scene scene = chartScene(u"bar_chart"_s, {{u"neg"_s, -5},
                                              {u"zero"_s, 0},
                                              {u"nan"_s, notANumber},
                                              {u"huge"_s, 1e308},
                                              {u"inf"_s, inf},
                                              {u"-inf"_s, -inf},
                                              {QString(300, u'L'), 3}});
    scene.title = u"%{pts} \"quoted\" 'single' \\ : ; , [x]"_s;
    scene.headline = u"%{pts} "_s + QString(300, u'W');
    scene.subtitle = QString(300, u'w');
    // The reference is the same scene without texts and data. It keeps the accent and gets the
    // same type and time below, so what a card draws regardless of its content cancels out.
    Scene empty = scene;
    empty.title.clear();
    empty.headline.clear();
    empty.subtitle.clear();
    empty.chartData.clear();
    for (const QString& type : {u"bar_chart"_s, u"pie_chart"_s, u"stat_card"_s}) {
        scene.type = type;
        empty.type = type;
        // Several moments are drawn because a text could cross the margin while it is still moving
        // or growing in, not just once it has settled.
        for (const double seconds : {0.0, 0.3, 1.0, 3.0}) {
            const QImage frame = drawAt(scene, seconds);
            const QImage backdrop = drawAt(empty, seconds);
            // The column keeps a margin: the frame's outer band is the bare backdrop's.
            for (const int row : {0, 20, 40, 1039, 1060, 1079})
                EXPECT_EQ(QImage(frame.copy(0, row, 1920, 1)), backdrop.copy(0, row, 1920, 1))
                    << qPrintable(type) << " " << seconds << " row " << row;
            for (const int column : {0, 40, 1880, 1919})
                EXPECT_EQ(frame.copy(column, 0, 1, 1080), backdrop.copy(column, 0, 1, 1080))
                    << qPrintable(type) << " " << seconds << " column " << column;
        }
    }
    // The non-number draws at full height, as the preview's bars do.
    EXPECT_EQ(scene_card::miniBarHeights(scene.chartData)[2], 70.0);
    // Index 4 is plus infinity, which gets the same 70 as the NaN at index 2.
    EXPECT_EQ(scene_card::miniBarHeights(scene.chartData)[4], 70.0);
}

namespace {

// Gives each test its own tools, directory and client. The client is built from the runner, so the
// runner has to be declared before it; members are destroyed in reverse order, the client first.
class MotionRenderTest : public ::testing::Test {
protected:
    test::FakeTools tools;
    // The name holds spaces, both kinds of quotes, brackets, a comma, a colon, a semicolon and a
    // percent sign, so a path put unquoted into a command line or filter would break.
    test::ScopedTempDir temp{u"motion it's a: \"test\", [dir]; 100%"_s};
    SystemCommandRunner runner;
    RenderClient client{runner};

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing ffmpeg is
        // reported here and not as a failed render.
        ASSERT_FALSE(test::realFfmpeg().isEmpty());
        test::addSpeechTools(tools, "1");
    }
};

} // namespace

TEST_F(MotionRenderTest, EncodesEveryFrameOnceWithTheNarrationTrack)
{
    const Json payload = Json::parse(R"([
      {"title":"Megacities","type":"bar_chart","headline":"Largest megacities",
       "subtitle":"Population, millions","seconds":2.0,"accent":"a78bfa",
       "chartData":[{"label":"Tokyo","value":37},{"label":"Delhi","value":32},
                    {"label":"Shanghai","value":29},{"label":"Sao Paulo","value":22}]},
      {"title":"%{pts} \"q\"","type":"stat_card","headline":"8.1B","subtitle":"","seconds":1.5,
       "accent":"#f59e0b"}
    ])");
    QList<RenderProgress> reports;
    const RenderResult result =
        runAsync(client.render(test::renderJob(payload, u"motion"_s, u"Fred"_s),
                               [&](const RenderProgress& p) { reports.append(p); }),
                 120s);
    EXPECT_EQ(result.path, mediaRenderDir() + u"/render.mp4"_s);
    EXPECT_DOUBLE_EQ(result.seconds, 3.0) << "2 + 1.5 less one 0.5 s crossfade";
    EXPECT_GT(result.bytes, 0);

    const test::MediaInfo info = test::probeMedia(result.path);
    EXPECT_EQ(info.videoCodec, u"h264");
    EXPECT_EQ(info.audioCodec, u"aac");
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.frameRate, u"30/1");
    EXPECT_NEAR(info.videoDuration, 3.0, 1e-6) << "exactly 90 frames";
    EXPECT_NEAR(info.audioDuration, 3.0, 0.05);

    // The video shows what the painter draws: the settled stat card, hostile kicker included.
    QList<Scene> scenes;
    for (int i = 0; i < 2; ++i)
        scenes.append(motion::sceneForFrames(readRenderScenes(payload)[i], i));
    // The lengths must match those in the payload, or the frame numbers below would mean other
    // moments than in the video.
    motion::FrameDrawer drawer(scenes, motion::timeline({2.0, 1.5}));
    const QImage decoded = test::decodedFrame(result.path, 2.2);
    ASSERT_FALSE(decoded.isNull());
    // Frame 66 is at 2.2 s. The stat card starts at 1.5 s, the crossfade is over at 2.0 s and the
    // fade out starts at 2.4 s, so the card stands alone at full brightness, 0.7 s into its
    // entrance.
    const QImage drawn = drawer.drawFrame(motion::frameState(drawer.timeline(), 66));
    EXPECT_LT(meanDifference(decoded, drawn), 2.0);
    // Frame 20, at 0.67 s, shows the bar chart. It must differ clearly more, otherwise the small
    // difference above could come merely from the backdrop that most of a frame consists of.
    const QImage other = drawer.drawFrame(motion::frameState(drawer.timeline(), 20));
    EXPECT_GT(meanDifference(decoded, other), 2 * meanDifference(decoded, drawn));

    // The accent is the scene's: the stat card's accent bar, found in the drawn frame as a run
    // of amber no text could make, is amber in the video.
    const QRgb amber = QColor::fromRgba(palette::amber).rgb();
    // Becomes the first row in which the 100 pixels from x 910 to 1009, around the middle at 960,
    // are exactly amber. It stays -1 if there is none.
    int barTop = -1;
    for (int y = 0; y < 1080 && barTop < 0; ++y) {
        bool run = true;
        for (int x = 910; x < 1010 && run; ++x)
            run = drawn.pixel(x, y) == amber;
        if (run)
            barTop = y;
    }
    ASSERT_GE(barTop, 0);
    // Looks 4 rows below the top edge, because yuv420p shares colour between neighbouring rows and
    // would blend the edge with the backdrop. The tolerance of 24 allows for the lossy encode.
    EXPECT_TRUE(near(decoded.pixelColor(960, barTop + 4), palette::amber, 24))
        << decoded.pixelColor(960, barTop + 4).name().toStdString();

    // Bars grow in the video too: the first bar's top is lower at 0.2 s than at 1.5 s. At 0.2 s
    // the video is still fading in from black, to 0.4 of its light.
    const QColor violet = QColor::fromRgba(palette::violet);
    const Argb dimViolet =
        qRgb(int(violet.red() * 0.4), int(violet.green() * 0.4), int(violet.blue() * 0.4));
    const ColourSpread early = spreadOf(test::decodedFrame(result.path, 0.2), dimViolet, 12);
    // 1.4 s is just before the crossfade into the stat card starts at 1.5 s, so the violet is
    // neither dimmed nor mixed.
    const ColourSpread grown = spreadOf(test::decodedFrame(result.path, 1.4), palette::violet, 20);
    ASSERT_GT(early.count, 0);
    EXPECT_GT(early.top, grown.top + 100) << early.top << " " << grown.top;

    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.first().phase, RenderPhase::narrating);
    EXPECT_EQ(reports.last().phase, RenderPhase::encoding);
    // Scenes are counted from 0, so 1 is the second and last.
    EXPECT_EQ(reports.last().scene, 1);
}

#ifdef Q_OS_LINUX
namespace {
// The process ids of this program's children named `name`.
QList<qint64> childrenNamed(const QByteArray& name)
{
    QList<qint64> found;
    // On Linux, /proc has a directory for each process, named by its number. Entries whose names
    // are not numbers are skipped below.
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        // A process can end between the listing and this open, so a failure just means that it is
        // gone.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The line reads "pid (name) state parent ...". The name may itself contain spaces and
        // brackets, so the fields are split only after the last closing bracket.
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // After the name, field 0 is the state and field 1 the parent's id. State Z is a process
        // that has ended but has not been waited for yet; it no longer runs and is not counted.
        if (fields.size() > 1 && fields[1].toLongLong() == QCoreApplication::applicationPid() &&
            line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1) == name &&
            fields[0] != "Z")
            found.append(pid);
    }
    return found;
}
} // namespace

TEST_F(MotionRenderTest, CancelEndsTheEncoder)
{
    // A scene of 60 s gives the encoder enough work to be still running when the cancel arrives.
    const Json payload = Json::parse(R"([{"type":"bar_chart","headline":"Long","seconds":60,
        "chartData":[{"label":"a","value":1},{"label":"b","value":2}]}])");
    QList<qint64> running;
    bool cancelled = false;
    // The coroutine uses the lambda's captures after it has been suspended, and they live in the
    // lambda object, not in the coroutine. The lambda therefore has a name and outlives the
    // runAsync call below.
    auto render = [&]() -> QCoro::Task<QString> {
        try {
            co_await client.render(test::renderJob(payload, u"motion"_s, u"Fred"_s),
                                   [&](const RenderProgress& p) {
                                       // Encoding reports may come many times; the flag lets the
                                       // first one start the timer and ignores the rest.
                                       if (p.phase != RenderPhase::encoding || cancelled)
                                           return;
                                       cancelled = true;
                                       // The cancel waits half a second so that the encoder
                                       // process is up. The children are listed right before it,
                                       // which shows that there was something to end.
                                       QTimer::singleShot(500ms, [&] {
                                           running = childrenNamed("ffmpeg");
                                           client.cancel();
                                       });
                                   });
        } catch (const RenderException& error) {
            // The exception becomes the task's result, so a cancelled render and one that ran to
            // its end are told apart by a single comparison.
            co_return QString::fromUtf8(error.what());
        }
        co_return u"finished"_s;
    };
    EXPECT_EQ(runAsync(render(), 60s), u"RenderException: Render cancelled");
    EXPECT_EQ(running.size(), 1) << "the encoder ran when cancelled";
    EXPECT_TRUE(childrenNamed("ffmpeg").isEmpty()) << "and is gone";
}
#endif

// A re-render speaks only what changed: narrations come from the scene cache, keyed by their
// words and voice, so an edited scene or another voice is spoken anew and never taken stale.
TEST_F(MotionRenderTest, ARerenderSpeaksOnlyWhatChanged)
{
    // Renders and returns the numbers of the scenes reported as being narrated, in the order of
    // the reports. A scene whose narration comes from the cache must not be among them.
    const auto render = [this](const char* payload, const QString& voice) {
        QStringList narrated;
        const RenderResult result =
            runAsync(client.render(test::renderJob(Json::parse(payload), u"motion"_s, voice),
                                   [&narrated](const RenderProgress& p) {
                                       if (p.phase == RenderPhase::narrating)
                                           narrated.append(QString::number(p.scene));
                                   }),
                     120s);
        // The narration is in the video either way.
        EXPECT_NEAR(test::probeMedia(result.path).audioDuration, result.seconds, 0.05);
        return narrated;
    };
    // Remembers how many calls it has already seen and returns just the newer ones, so it has to
    // be called exactly once after each render. A call is written as text and voice, such as
    // "One|Fred".
    auto spoken = [this, seen = qsizetype(0)]() mutable {
        const QList<QStringList> calls = test::recordedCalls(tools, u"say"_s);
        QStringList texts;
        for (qsizetype i = seen; i < calls.size(); ++i)
            texts.append(calls[i].last() + u'|' + calls[i].value(1));
        seen = calls.size();
        // Two scenes are spoken at once: what was said, in any order.
        texts.sort();
        return texts;
    };
    const char* first = R"([{"headline":"One","seconds":1.5},{"headline":"Two","seconds":1.5}])";
    const char* edited = R"([{"headline":"One","seconds":1.5},{"headline":"Deux","seconds":1.5}])";
    // The order of the rows matters, as each finds the cache the rows above have filled. Repeating
    // a render speaks nothing, changing "Two" to "Deux" speaks scene 1 alone, and another voice
    // speaks both again.
    const struct {
        const char* payload;
        QString voice;
        QStringList said;
        QStringList narrated;
    } renders[] = {
        {first, u"Fred"_s, {u"One|Fred"_s, u"Two|Fred"_s}, {u"0"_s, u"1"_s}},
        {first, u"Fred"_s, {}, {}},
        {edited, u"Fred"_s, {u"Deux|Fred"_s}, {u"1"_s}},
        {edited, u"Alex"_s, {u"Deux|Alex"_s, u"One|Alex"_s}, {u"0"_s, u"1"_s}},
        {edited, u"Alex"_s, {}, {}},
    };
    for (const auto& r : renders) {
        SCOPED_TRACE(std::string(r.payload) + " " + r.voice.toStdString());
        EXPECT_EQ(render(r.payload, r.voice), r.narrated);
        EXPECT_EQ(spoken(), r.said);
    }
}

TEST_F(MotionRenderTest, FastAndMotionMakeTheSameFramesAtTwentyFourScenes)
{
    // The sample project's kinds in rotation, 4 to 6 s, most of them not whole frames long.
    const char* const kinds[] = {
        R"({"title":"Hook","type":"hero_title","headline":"The World","subtitle":"In numbers"})",
        R"({"title":"Population","type":"stat_card","headline":"8.1B","subtitle":"People"})",
        R"({"title":"Megacities","type":"bar_chart","headline":"Largest","subtitle":"Millions",
            "chartData":[{"label":"Tokyo","value":37},{"label":"Delhi","value":32}]})",
        R"({"title":"Energy","type":"pie_chart","headline":"Energy mix","subtitle":"Share",
            "chartData":[{"label":"Gas","value":28},{"label":"Coal","value":25}]})",
        R"({"title":"Close","type":"text_card","headline":"Told in data","subtitle":"The end"})",
    };
    Json payload = Json::array();
    int expected = 0;
    for (int i = 0; i < 24; ++i) {
        Json scene = Json::parse(kinds[i % 5]);
        // The term 0.0137 * i shifts the lengths off whole frames. Scene 1 lasts 4.5137 s, or
        // 135.4 frames, and so needs 136. Errors in rounding would add up over 24 scenes and show
        // in the total.
        const double seconds = 4.0 + (i % 5) * 0.5 + 0.0137 * i;
        scene["seconds"] = seconds;
        payload.push_back(scene);
        // A clip has a frame for every 1/30 s that starts before its end; a join takes 15.
        expected += int(std::ceil(seconds * 30.0 - 1e-9)) - (i > 0 ? 15 : 0);
    }
    // Both runtimes are held to the one expected total, so they agree with each other as well as
    // with the arithmetic above.
    for (const char* runtime : {"ffmpeg", "motion"}) {
        SCOPED_TRACE(runtime);
        // A draft: the same frames at a lower cost.
        RenderJob job = test::renderJob(payload, QString::fromLatin1(runtime), u"Fred"_s);
        job.quality = RenderQuality::draft;
        const RenderResult result = runAsync(client.render(std::move(job)), 600s);
        const int frames = test::decodedFrameCount(result.path);
        EXPECT_EQ(frames, expected);
        // Compared exactly, not nearly: the reported length must be derived from the whole number
        // of frames, not from the sum of the scenes' seconds.
        EXPECT_EQ(result.seconds, frames / 30.0);
        const test::MediaInfo info = test::probeMedia(result.path);
        // A draft is 720 rows high instead of 1080; the frame count above must not depend on that.
        EXPECT_EQ(info.height, 720);
        EXPECT_NEAR(info.audioDuration, frames / 30.0, 0.05);
    }
}
