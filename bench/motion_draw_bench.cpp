// Frame drawing of the motion renderer alone, on one core: every frame of the sample project
// drawn at 1920 x 1080, as the renderer's drawing thread does, without the encoder.
//
// usage: motion_draw_bench              (pins itself to one CPU on Linux; prints the figures)
//        motion_draw_bench SECONDS OUT.png   (writes the sample project's frame at SECONDS)
//        motion_draw_bench --pool WxH        (every frame as the renderer hands them to the
//                                             encoder: drawn on its threads, converted to
//                                             yuv420p; all CPUs; frames per second)
#include "models/studio_models.h"
#include "services/media/frame_pool.h"
#include "services/media/motion_renderer.h"
#include "services/media/render_client.h"
#include "services/media/render_forms.h"
#include "services/media/render_job.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using namespace corvana;

namespace {

// The renderer's drawing threads alone, as fast as they go, for a frame of `size`.
int poolBench(const QList<Scene>& scenes, const motion::Timeline& timeline, QSize size)
{
    const motion::FrameDrawer drawer(scenes, timeline, size);
    QElapsedTimer clock;
    clock.start();
    motion::FramePool pool(drawer, motion::FramePool::defaultThreads(), 6);
    int frames = 0;
    int drawn = 0;
    for (motion::FramePool::Frame frame = pool.wait(); frame.bytes; frame = pool.wait()) {
        frames += frame.repeats;
        ++drawn;
        pool.release();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("frames (sample project, %dx%d):   %d (%d drawn, the rest settled repeats)\n",
                size.width(), size.height(), frames, drawn);
    std::printf("drawing threads:                      %d\n", motion::FramePool::defaultThreads());
    std::printf("frames handed to the encoder per second: %.1f\n", frames / seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool poolMode = argc == 3 && qstrcmp(argv[1], "--pool") == 0;
#ifdef Q_OS_LINUX
    if (!poolMode) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof(one), &one);
    }
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QList<RenderScene> payload = readRenderScenes(renderPayload(sampleScenes()));
    QList<Scene> scenes;
    QList<double> durations;
    for (int i = 0; i < payload.size(); ++i) {
        scenes.append(motion::sceneForFrames(payload[i], i));
        durations.append(render_forms::clipDuration(payload[i].seconds, 0.0));
    }
    const motion::Timeline timeline = motion::timeline(durations);
    if (poolMode) {
        const QStringList wh = QString::fromLocal8Bit(argv[2]).split(u'x');
        return poolBench(scenes, timeline, QSize(wh.value(0).toInt(), wh.value(1).toInt()));
    }
    motion::FrameDrawer drawer(scenes, timeline);
    if (argc == 3) {
        const int frame = int(std::lround(std::atof(argv[1]) * motion::frameRate));
        return drawer.drawFrame(motion::frameState(timeline, frame))
                       .save(QString::fromLocal8Bit(argv[2]))
                   ? 0
                   : 1;
    }
    drawer.drawFrame(motion::frameState(timeline, 0)); // fonts and glyph caches warm

    std::vector<double> drawMs;
    QElapsedTimer clock;
    clock.start();
    for (int frame = 0; frame < timeline.frameCount; ++frame) {
        const qint64 start = clock.nsecsElapsed();
        const QImage image = drawer.drawFrame(motion::frameState(timeline, frame));
        drawMs.push_back(double(clock.nsecsElapsed() - start) / 1e6);
    }
    const double allDrawnSeconds = double(clock.nsecsElapsed()) / 1e9;

    // As the renderer runs: a settled scene's frames reuse the image before.
    motion::FrameDrawer reusing(scenes, timeline);
    clock.restart();
    for (int frame = 0; frame < timeline.frameCount; ++frame)
        reusing.frame(frame);
    const double reusingSeconds = double(clock.nsecsElapsed()) / 1e9;

    std::vector<double> sorted = drawMs;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double p95 = sorted[sorted.size() * 95 / 100];
    std::printf("frames (sample project, 1920x1080):   %d\n", timeline.frameCount);
    std::printf("median draw ms / frame:               %.2f\n", median);
    std::printf("median frames per second (one core):  %.0f\n", 1000.0 / median);
    std::printf("95th percentile draw ms / frame:      %.2f\n", p95);
    std::printf("all frames drawn, frames per second:  %.0f\n",
                timeline.frameCount / allDrawnSeconds);
    std::printf("as rendered (settled frames reused):  %.0f frames per second\n",
                timeline.frameCount / reusingSeconds);
    return 0;
}
