/*
 * Checks how BackgroundFrames fetches stills from pictures and clips and which of them it keeps:
 * frame() delivers a still asynchronously, and cached() looks up what is already held. The media
 * are made with ffmpeg in plain colours, so one pixel tells where a frame came from. The order of
 * the steps matters, because a new still can push out an older one.
 */
#include "services/media/background_frames.h"

#include "async_test.h"
#include "media_test.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

using test::ffmpeg;

QImage still(BackgroundFrames& frames, const QString& path, MediaKind kind, double seconds)
{
    return test::runAsync(frames.frame(path, kind, seconds));
}

} // namespace

TEST(BackgroundFrames, PicturesAndClipFramesAreTakenOffTheUiThreadAndKept)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(u"picture.png"_s);
    const QString clip = dir.filePath(u"clip.mp4"_s);
    ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=0xC82828:s=1600x900"_s, u"-frames:v"_s, u"1"_s,
            picture});
    // Red for a second, then blue: a frame tells which second it came from.
    ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=red:s=320x180:rate=30:d=1"_s, u"-f"_s,
            u"lavfi"_s, u"-i"_s, u"color=c=blue:s=320x180:rate=30:d=2"_s, u"-filter_complex"_s,
            u"[0:v][1:v]concat=n=2:v=1[v]"_s, u"-map"_s, u"[v]"_s, u"-pix_fmt"_s, u"yuv420p"_s,
            clip});
    SystemCommandRunner runner;
    BackgroundFrames frames(runner, QSize(800, 800), 3);

    // 1600x900 has to fit into 800x800, so it is halved to 800x450.
    const QImage image = still(frames, picture, MediaKind::image, 0);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(800, 450)) << "scaled down to fit, its shape kept";
    EXPECT_NEAR(image.pixelColor(10, 10).red(), 0xC8, 4);
    // Equal cache keys mean the very same image data, not just a second still that looks alike.
    EXPECT_EQ(frames.cached(picture, MediaKind::image, 5).cacheKey(), image.cacheKey())
        << "a picture has one still, whatever the time";

    const QImage early = still(frames, clip, MediaKind::clip, 0.5);
    const QImage late = still(frames, clip, MediaKind::clip, 2.0);
    ASSERT_FALSE(early.isNull());
    ASSERT_FALSE(late.isNull());
    EXPECT_GT(early.pixelColor(160, 90).red(), 200);
    EXPECT_GT(late.pixelColor(160, 90).blue(), 200) << "the frame at its time";
    // 2.04 falls into the same tenth as 2.0 and finds that still, while 1.5 below was never
    // fetched.
    EXPECT_EQ(frames.cached(clip, MediaKind::clip, 2.04).cacheKey(), late.cacheKey())
        << "kept to a tenth of a second";
    EXPECT_TRUE(frames.cached(clip, MediaKind::clip, 1.5).isNull());

    // Only the last three are kept.
    still(frames, clip, MediaKind::clip, 1.2);
    // The picture, 0.5 and 2.0 filled the three places, so fetching 1.2 drops the picture, the
    // oldest.
    EXPECT_TRUE(frames.cached(picture, MediaKind::image, 0).isNull());
    EXPECT_FALSE(frames.cached(clip, MediaKind::clip, 1.2).isNull());

    // What cannot be read is a null still, never an exception; and is tried again later.
    const QString text = dir.filePath(u"text.png"_s);
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    EXPECT_TRUE(still(frames, text, MediaKind::image, 0).isNull());
    EXPECT_TRUE(still(frames, dir.filePath(u"gone.mp4"_s), MediaKind::clip, 1).isNull());
    EXPECT_TRUE(still(frames, text, MediaKind::clip, 1).isNull());
    QFile::remove(text);
    ASSERT_TRUE(QFile::copy(picture, text));
    EXPECT_FALSE(still(frames, text, MediaKind::image, 0).isNull()) << "put back: read again";
}
