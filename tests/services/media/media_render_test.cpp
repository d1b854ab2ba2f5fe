// The user's pictures, clips and music in rendered videos, every runtime that draws its frames.

#include "services/media/media_library.h"
#include "services/media/render_client.h"

#include "async_test.h"
#include "fake_tools.h"
#include "media_test.h"
#include "render_test.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace corvana;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::runAsync;

namespace {

using test::ffmpeg;

// One decoded frame of the video at `seconds`.
QImage frameAt(const QString& video, double seconds)
{
    QProcess process;
    process.start(test::realFfmpeg(), {u"-v"_s, u"error"_s, u"-ss"_s, QString::number(seconds),
                                       u"-i"_s, video, u"-frames:v"_s, u"1"_s, u"-f"_s,
                                       u"rawvideo"_s, u"-pix_fmt"_s, u"rgb24"_s, u"-"_s});
    process.waitForFinished(60000);
    const QByteArray bytes = process.readAllStandardOutput();
    // Three bytes a pixel make 6220800 for a full frame. Anything else, such as no output for a
    // time past the end, gives a null image, which callers can test for.
    if (bytes.size() != 1920 * 1080 * 3)
        return {};
    // This constructor only wraps the buffer, which dies with the function; the copy gives the
    // returned image its own pixels.
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), 1920, 1080, 1920 * 3,
                  QImage::Format_RGB888)
        .copy();
}

// The mean colour of a frame's area.
QColor meanColour(const QImage& image, const QRect& area)
{
    double r = 0;
    double g = 0;
    double b = 0;
    // QRect's bottom and right are the last row and column inside it, so the loops include them.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
        }
    }
    const double n = double(area.width()) * area.height();
    return QColor(int(r / n), int(g / n), int(b / n));
}

double meanDifference(const QImage& a, const QImage& b, const QRect& area)
{
    // Differences are taken as absolute values for each channel, so a pixel growing brighter does
    // not cancel one growing darker.
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    // The 3 is for the channels: the result is the average change of one channel, from 0 for equal
    // areas to 255.
    return sum / (double(area.width()) * area.height() * 3);
}

// The mean level in dB of the video's sound from `from` for `seconds`, only the band around
// `frequency`: the narration stand-in speaks at 330 Hz, the music plays 1200 Hz.
double bandLevel(const QString& video, double from, double seconds, int frequency)
{
    // volumedetect reports on standard error at ffmpeg's info level, so the log level is not
    // lowered here as it is in frameAt. With a Q of 4 the band is a quarter of its centre wide:
    // about 300 Hz around 1200, which keeps 330 Hz well outside.
    QProcess process;
    process.start(test::realFfmpeg(),
                  {u"-hide_banner"_s, u"-ss"_s, QString::number(from), u"-t"_s,
                   QString::number(seconds), u"-i"_s, video, u"-vn"_s, u"-af"_s,
                   u"bandpass=f=%1:width_type=q:w=4,volumedetect"_s.arg(frequency), u"-f"_s,
                   u"null"_s, u"-"_s});
    process.waitForFinished(60000);
    static const QRegularExpression mean(u"mean_volume: (-?[0-9.]+|-inf) dB"_s);
    const QRegularExpressionMatch match =
        mean.match(QString::fromLocal8Bit(process.readAllStandardError()));
    // Comparisons with NaN are false, so a missing measurement fails the caller's expectation
    // instead of passing unnoticed.
    if (!match.hasMatch())
        return std::nan("");
    // Digital silence is reported as -inf; a finite, very low level keeps the differences between
    // two levels meaningful.
    return match.captured(1) == u"-inf" ? -200.0 : match.captured(1).toDouble();
}

// Columns 40 to 239 and rows 40 to 159, 24000 pixels near the top left.
const QRect corner{40, 40, 200, 120};

} // namespace

// The parameter is the name of the runtime that draws the video, handed to each job.
class MediaRenderTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite()
    {
        fixtures = new QTemporaryDir;
        const QString dir = fixtures->path();
        // An orange picture, a moving clip and a tone, each unlike the designed backdrop.
        ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=0xE06010:s=640x360"_s, u"-frames:v"_s,
                u"1"_s, dir + u"/orange.png"_s});
        // Its hue turns all the time, so every part of its frame changes.
        ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=0x2080F0:s=320x240:rate=30,hue=H=2*t"_s,
                u"-t"_s, u"3"_s, u"-pix_fmt"_s, u"yuv420p"_s, dir + u"/clip.mp4"_s});
        // Ten seconds outlast the 7.5 s video of the music test, so the bed does not have to
        // repeat there.
        ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=1200"_s, u"-t"_s, u"10"_s,
                dir + u"/tone.m4a"_s});
    }
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
    }
    static QString fixture(const char* name)
    {
        return fixtures->path() + u'/' + QString::fromLatin1(name);
    }

    void SetUp() override { test::addSpeechTools(tools, "2"); }

    RenderJob job(const char* payload) const
    {
        return test::renderJob(Json::parse(payload), QString::fromLatin1(GetParam()), u"Fred"_s);
    }

    static inline QTemporaryDir* fixtures = nullptr;
    test::FakeTools tools;
    test::ScopedTempDir temp{u"media-render"_s};
    QTemporaryDir libraryDir;
    SystemCommandRunner runner;
    // Members are initialised in the order of declaration, and the lambda is called at once, so
    // runner and libraryDir must stay above this one.
    RenderClient client{runner, [this] {
                            RenderOptions options;
                            options.libraryDirectory = libraryDir.path();
                            return options;
                        }()};
};

TEST_P(MediaRenderTest, APictureCoversTheFrameBehindTheTextAndAClipMoves)
{
    RenderJob request = job(R"([
      {"title":"Heat","headline":"Warm colours","subtitle":"behind the words","seconds":3},
      {"title":"Motion","headline":"A moving clip","subtitle":"","seconds":3},
      {"title":"Plain","headline":"The designed backdrop","subtitle":"","seconds":2}
    ])");
    // These are plain paths outside the library, so nothing has to be imported first.
    request.scenes[0].background = SceneBackground{u"image"_s, fixture("orange.png"), 0.0};
    request.scenes[1].background = SceneBackground{u"clip"_s, fixture("clip.mp4"), 0.5};
    const RenderResult result = runAsync(client.render(std::move(request)), 300s);

    // The picture, darkened: red well above green above blue, still clearly orange.
    const QColor picture = meanColour(frameAt(result.path, 1.5), corner);
    EXPECT_GT(picture.red(), picture.green() + 20) << picture.name().toStdString();
    EXPECT_GT(picture.green(), picture.blue()) << picture.name().toStdString();
    // The source's red is 0xE0, or 224. The two bounds therefore accept between roughly 27 and 80
    // percent of it: dimmed, but not lost.
    EXPECT_GT(picture.red(), 60) << picture.name().toStdString();
    EXPECT_LT(picture.red(), 180) << "darkened for the text: " << picture.name().toStdString();
    // The designed backdrop of the third scene is the dark blue it always was.
    const QColor plain = meanColour(frameAt(result.path, 6.2), corner);
    EXPECT_GT(plain.blue(), plain.red()) << plain.name().toStdString();

    // The clip plays behind the second scene: its frames differ where no text is drawn.
    const QImage early = frameAt(result.path, 3.6);
    // Neighbouring scenes overlap by half a second, so lengths of 3, 3 and 2 start at 0, 2.5 and 5
    // s. Both times lie inside the second scene, clear of the crossfades at 2.5-3 and 5-5.5 s.
    const QImage later = frameAt(result.path, 4.6);
    // Without a decoded frame there are no pixels to compare, so the test ends here.
    ASSERT_FALSE(early.isNull());
    ASSERT_FALSE(later.isNull());
    EXPECT_GT(meanDifference(early, later, QRect(0, 0, 1920, 200)), 2.0);
}

TEST_P(MediaRenderTest, TheMusicBedDucksUnderTheNarrationAndPlaysBetween)
{
    // Two 4 s scenes whose narrations speak for 2 s each: the voice at 0-2 s and 3.5-5.5 s.
    RenderJob request = job(R"([
      {"title":"One","headline":"First","subtitle":"","seconds":4},
      {"title":"Two","headline":"Second","subtitle":"","seconds":4}
    ])");
    request.music = MusicBed{fixture("tone.m4a"), -6.0};
    const RenderResult result = runAsync(client.render(std::move(request)), 300s);
    const double videoSeconds = test::probeMedia(result.path).duration;
    // 4 + 4 s less the half second in which the scenes overlap.
    EXPECT_NEAR(videoSeconds, 7.5, 0.1);

    // From 1.2 to 1.8 s, well inside the first narration, past the music's fade-in.
    const double voiceWhileSpeaking = bandLevel(result.path, 1.2, 0.6, 330);
    const double bedWhileSpeaking = bandLevel(result.path, 1.2, 0.6, 1200);
    // From 2.7 to 3.3 s, in the gap between the voices at 2 and 3.5 s, leaving the bed 0.7 s to
    // come back up.
    const double bedBetween = bandLevel(result.path, 2.7, 0.6, 1200);
    EXPECT_GT(voiceWhileSpeaking, bedWhileSpeaking + 10) << "the narration is on top";
    EXPECT_GT(bedBetween, -40.0) << "the bed is heard between the narrations";
    EXPECT_GT(bedBetween - bedWhileSpeaking, 8.0) << "ducked under the voice";
    // Faded in over the first second and out over the last two.
    EXPECT_LT(bandLevel(result.path, 0.0, 0.15, 1200), bedBetween - 10);
    // Placed by the measured length, since the expected one has a tolerance: for 7.5 s the window
    // is 7.2 to 7.45 s.
    EXPECT_LT(bandLevel(result.path, videoSeconds - 0.3, 0.25, 1200), bedBetween - 10);
}

TEST_P(MediaRenderTest, AFileGoneFromTheLibraryFailsTheRenderWithItsName)
{
    // The same folder the client was given, so the client can resolve the item's stored name.
    MediaLibrary library(runner, libraryDir.path());
    const MediaItem item = runAsync(library.import(fixture("orange.png"), MediaKind::image));
    RenderJob request = job(R"([{"title":"A","headline":"B","subtitle":"","seconds":2},
                                {"title":"C","headline":"D","subtitle":"","seconds":2}])");
    request.scenes[1].background = SceneBackground{u"image"_s, item.file, 0.0};
    // Deletes only the stored copy. Going through the library's remove would drop its entry too,
    // and the message below needs the original name, which the stored name does not contain.
    QFile::remove(item.path);
    try {
        runAsync(client.render(std::move(request)), 120s);
        // Reached only if no exception came. It records the failure without ending the test, so
        // the music case still runs.
        ADD_FAILURE() << "rendered without its picture";
    } catch (const RenderException& error) {
        // Scenes count from 1 in the message, so index 1 is scene 2.
        EXPECT_EQ(error.message().toStdString(), "Scene 2's background is missing: orange.png");
    }
    EXPECT_EQ(test::recordedCalls(tools, u"say"_s).size(), 0) << "failed before any tool ran";

    RenderJob withMusic = job(R"([{"title":"A","headline":"B","subtitle":"","seconds":2}])");
    withMusic.music = MusicBed{u"gone.m4a"_s, 0.0};
    try {
        runAsync(client.render(std::move(withMusic)), 120s);
        ADD_FAILURE() << "rendered without its music";
    } catch (const RenderException& error) {
        // This file was not imported, so the message can only repeat the name the job gave.
        EXPECT_EQ(error.message().toStdString(), "The music is missing: gone.m4a");
    }
}

// Each of the three tests runs once for each runtime, six runs in all, with the same expectations
// for both.
INSTANTIATE_TEST_SUITE_P(Runtimes, MediaRenderTest, ::testing::Values("ffmpeg", "motion"));
