// Imports one large clip into a fresh media library while the event loop runs a 16 ms timer,
// and prints how long the import took and the longest the loop went without serving it: the
// window's frames wait as long as that timer does. Makes its own clip of about the asked size
// by copying the packets of a short high-bitrate clip in a loop (no re-encode), so no large
// fixture is needed.
//
//   build/bench/import_bench [megabytes]    (default 1024)
//
// Needs ffmpeg and ffprobe.

#include "services/media/command_runner.h"
#include "services/media/media_library.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace corvana;

namespace {

QCoro::Task<QString> makeClip(const SystemCommandRunner& runner, const QString& folder,
                              qint64 megabytes)
{
    // Three seconds of noise at a high bitrate: about 20 MB that x264 cannot shrink.
    const QString seed = folder + u"/seed.mp4"_s;
    // Named before the co_await: GCC 12 rejects an initializer list's temporaries across it.
    const QStringList makeSeed{u"-v"_s,
                               u"error"_s,
                               u"-y"_s,
                               u"-f"_s,
                               u"lavfi"_s,
                               u"-i"_s,
                               u"nullsrc=s=1280x720:r=30,geq=random(1)*255:128:128"_s,
                               u"-t"_s,
                               u"3"_s,
                               u"-c:v"_s,
                               u"libx264"_s,
                               u"-preset"_s,
                               u"ultrafast"_s,
                               u"-b:v"_s,
                               u"60M"_s,
                               u"-pix_fmt"_s,
                               u"yuv420p"_s,
                               seed};
    CommandResult made = co_await runner.run(u"ffmpeg"_s, makeSeed);
    if (made.exitCode != 0)
        qFatal("import_bench: ffmpeg could not make the seed clip: %s",
               qPrintable(made.stderrText));
    const qint64 seedBytes = std::max<qint64>(1, QFileInfo(seed).size());
    const qint64 loops = std::max<qint64>(0, (megabytes << 20) / seedBytes - 1);
    const QString clip = folder + u"/large.mp4"_s;
    RunOptions options;
    options.timeout = std::chrono::minutes(10);
    const QStringList makeClip{
        u"-v"_s, u"error"_s, u"-y"_s, u"-stream_loop"_s, QString::number(loops),
        u"-i"_s, seed,       u"-c"_s, u"copy"_s,         clip};
    made = co_await runner.run(u"ffmpeg"_s, makeClip, options);
    if (made.exitCode != 0)
        qFatal("import_bench: ffmpeg could not make the clip: %s", qPrintable(made.stderrText));
    co_return clip;
}

QCoro::Task<> run(qint64 megabytes)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        qFatal("import_bench: no temporary folder");
    const SystemCommandRunner runner;
    const QString clip = co_await makeClip(runner, folder.path(), megabytes);
    std::printf("clip: %.0f MB\n", double(QFileInfo(clip).size()) / 1e6);

    // The loop's gaps: the time between one tick of a 16 ms timer and the next.
    std::vector<double> gaps;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(16);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        gaps.push_back(double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    int progressCalls = 0;
    MediaLibrary library(runner, folder.path() + u"/library"_s);
    QElapsedTimer took;
    took.start();
    sinceTick.start();
    ticker.start();
    const MediaItem item =
        co_await library.import(clip, MediaKind::clip, [&](double) { ++progressCalls; });
    ticker.stop();
    const double seconds = double(took.nsecsElapsed()) / 1e9;

    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double q) {
        return gaps.empty() ? 0.0
                            : gaps[std::min(gaps.size() - 1, size_t(q * double(gaps.size())))];
    };
    std::printf("import: %.2f s (%.0f MB/s), %d progress reports, %.1f s of video\n", seconds,
                double(QFileInfo(clip).size()) / 1e6 / seconds, progressCalls, item.seconds);
    std::printf(
        "event loop, 16 ms timer: %zu ticks, gap median %.1f ms, p99 %.1f ms, max %.1f ms\n",
        gaps.size(), at(0.5), at(0.99), gaps.empty() ? 0.0 : gaps.back());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1024;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: import_bench [megabytes]\n");
        return 2;
    }
    QTimer::singleShot(0, [megabytes] {
        [](qint64 size) -> QCoro::Task<> {
            try {
                co_await run(size);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "import_bench: %s\n", error.what());
                QCoreApplication::exit(1);
                co_return;
            }
            QCoreApplication::quit();
        }(megabytes);
    });
    return app.exec();
}
