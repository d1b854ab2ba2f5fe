#include "services/media/frame_pool.h"

#include "services/media/motion_renderer.h"

#include <QCryptographicHash>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

// A picture of 16 x 16 blocks of many colours, dark and bright. Inside a block the chroma is
// the block's own however it is subsampled (ffmpeg's filter reaches a few pixels across).
QImage blocks(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int bx = x / 16;
            const int by = y / 16;
            image.setPixel(x, y,
                           qRgb((bx * 37 + by * 11) % 256, (bx * 13 + by * 71) % 256,
                                (bx * 91 + by * 29 + 15) % 256));
        }
    }
    return image;
}

QByteArray ffmpegYuv420(const QImage& image)
{
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s,
                 {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"rawvideo"_s,
                  u"-pix_fmt"_s, u"bgr0"_s, u"-s"_s,
                  u"%1x%2"_s.arg(image.width()).arg(image.height()), u"-i"_s, u"pipe:0"_s,
                  u"-pix_fmt"_s, u"yuv420p"_s, u"-f"_s, u"rawvideo"_s, u"pipe:1"_s});
    EXPECT_TRUE(ffmpeg.waitForStarted());
    ffmpeg.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    ffmpeg.closeWriteChannel();
    EXPECT_TRUE(ffmpeg.waitForFinished(30000));
    return ffmpeg.readAllStandardOutput();
}

Scene scene(const QString& type, const QString& headline, Argb accent)
{
    Scene s;
    s.type = type;
    s.title = u"Kicker"_s;
    s.headline = headline;
    s.subtitle = u"Population, millions"_s;
    s.accent = accent;
    if (type == u"bar_chart")
        s.chartData = {{u"Tokyo"_s, 37}, {u"Delhi"_s, 32}, {u"Shanghai"_s, 29}};
    return s;
}

// Every frame of the pool's video in order, each as its bytes' digest.
QList<QByteArray> drain(motion::FramePool& pool)
{
    QList<QByteArray> frames;
    for (motion::FramePool::Frame frame = pool.wait(); frame.bytes; frame = pool.wait()) {
        const QByteArray digest =
            QCryptographicHash::hash(*frame.bytes, QCryptographicHash::Sha256);
        for (int i = 0; i < frame.repeats; ++i)
            frames.append(digest);
        pool.release();
    }
    return frames;
}

} // namespace

TEST(FramePool, ConvertsAsFfmpegDoes)
{
    for (const QSize size : {QSize(64, 48), QSize(96, 160)}) {
        const QImage image = blocks(size);
        const QByteArray expected = ffmpegYuv420(image);
        QByteArray ours(motion::yuv420Bytes(size), '\0');
        motion::toYuv420(image, reinterpret_cast<uchar*>(ours.data()));
        ASSERT_EQ(expected.size(), ours.size());
        int worstLuma = 0;
        int worstChroma = 0;
        const qsizetype luma = qsizetype(size.width()) * size.height();
        const int chromaWidth = size.width() / 2;
        const auto difference = [&](qsizetype i) {
            return std::abs(int(uchar(ours[i])) - int(uchar(expected[i])));
        };
        for (qsizetype i = 0; i < luma; ++i)
            worstLuma = std::max(worstLuma, difference(i));
        for (qsizetype i = luma; i < ours.size(); ++i) {
            // The middle of each block's chroma, away from its neighbours.
            const qsizetype at = (i - luma) % (luma / 4);
            const auto cx = int(at % chromaWidth);
            const auto cy = int(at / chromaWidth);
            if (cx % 8 >= 2 && cx % 8 <= 5 && cy % 8 >= 2 && cy % 8 <= 5)
                worstChroma = std::max(worstChroma, difference(i));
        }
        EXPECT_LE(worstLuma, 2) << size.width() << "x" << size.height();
        EXPECT_LE(worstChroma, 2) << size.width() << "x" << size.height();
    }
}

TEST(FramePool, AnyNumberOfThreadsHandsOutTheSameFramesInOrder)
{
    // Three scenes with crossfades, fades at both ends, settled stretches and a caption that
    // changes inside one: every kind of frame, at a small size to keep the test quick.
    const QSize size(320, 180);
    const motion::Timeline timeline = motion::timeline({2.0, 2.5, 2.0});
    motion::FrameDrawer drawer({scene(u"hero_title"_s, u"One"_s, palette::cyan),
                                scene(u"bar_chart"_s, u"Two"_s, palette::violet),
                                scene(u"text_card"_s, u"Three"_s, palette::amber)},
                               timeline, size);
    drawer.setCaptions({{0.2, 1.0, u"First words"_s}, {1.0, 3.1, u"Then more"_s}});

    // What the renderer drew before, one frame after the other on one thread.
    motion::FrameDrawer sequential({scene(u"hero_title"_s, u"One"_s, palette::cyan),
                                    scene(u"bar_chart"_s, u"Two"_s, palette::violet),
                                    scene(u"text_card"_s, u"Three"_s, palette::amber)},
                                   timeline, size);
    sequential.setCaptions({{0.2, 1.0, u"First words"_s}, {1.0, 3.1, u"Then more"_s}});
    QList<QByteArray> expected;
    QByteArray bytes(motion::yuv420Bytes(size), '\0');
    for (int i = 0; i < timeline.frameCount; ++i) {
        motion::toYuv420(sequential.frame(i), reinterpret_cast<uchar*>(bytes.data()));
        expected.append(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
    ASSERT_EQ(expected.size(), timeline.frameCount);

    for (const int threads : {1, 2, 4}) {
        // Two slots: threads wait for the consumer, which finds out-of-order faults.
        motion::FramePool pool(drawer, threads, 2);
        const QList<QByteArray> frames = drain(pool);
        ASSERT_EQ(frames.size(), expected.size()) << threads << " threads";
        for (qsizetype i = 0; i < frames.size(); ++i)
            ASSERT_EQ(frames[i], expected[i]) << "frame " << i << ", " << threads << " threads";
    }
}

TEST(FramePool, StopsWhileFramesWait)
{
    const motion::Timeline timeline = motion::timeline({3.0, 3.0});
    motion::FrameDrawer drawer({scene(u"hero_title"_s, u"One"_s, palette::cyan),
                                scene(u"bar_chart"_s, u"Two"_s, palette::violet)},
                               timeline, QSize(160, 90));
    auto pool = std::make_unique<motion::FramePool>(drawer, 3, 2);
    ASSERT_NE(pool->wait().bytes, nullptr);
    // The threads are blocked on full slots; ending the pool must not wait for a consumer.
    pool.reset();
    SUCCEED();
}
