#pragma once

// The motion renderer's frames on their way to the encoder: drawn on a few threads at once,
// turned into the encoder's own pixel format there, and handed out in order. Internal to the
// render client's source files.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvana::motion {

class FrameDrawer;

// Bytes of one frame of `size` as planar 4:2:0 Y'CbCr (ffmpeg's "yuv420p").
qsizetype yuv420Bytes(QSize size);

// Writes `image` (Format_RGB32) into `out` (yuv420Bytes of its size) as limited-range BT.601
// planar 4:2:0, each chroma sample the mean of its 2 x 2 pixels: what ffmpeg would make of the
// RGB frame, at a fraction of its cost, on the drawing thread instead of the encoder's.
void toYuv420(const QImage& image, uchar* out);

// Draws the frames of `drawer` on `threads` threads and hands them out in order. A run of
// frames that cannot differ (a settled scene) is drawn once and handed out with its length.
// At most `capacity` drawn frames wait, so memory stays bounded at any video length.
class FramePool final {
public:
    struct Frame {
        const QByteArray* bytes = nullptr; // yuv420p; null when the next frame is not drawn yet
        int repeats = 0;                   // how many frames in a row show it
    };

    // `ready` is called on a drawing thread whenever a frame has been drawn.
    FramePool(const FrameDrawer& drawer, int threads, int capacity,
              std::function<void()> ready = {});
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    FramePool(FramePool&&) = delete;
    FramePool& operator=(FramePool&&) = delete;

    // The next frame in order if it is drawn; it stays valid until release().
    [[nodiscard]] Frame peek();
    // Blocks until the next frame is drawn; bytes null once every frame was handed out.
    [[nodiscard]] Frame wait();
    // Lets go of the frame peek() or wait() gave, so its slot is drawn into again.
    void release();
    // Ends the drawing threads (also done on destruction).
    void stop();

    // The drawing threads a render uses on this machine.
    static int defaultThreads();

private:
    struct Run {
        int frame = 0;
        int length = 1;
    };
    void draw(std::unique_ptr<FrameDrawer> drawer);

    std::vector<Run> m_runs;
    std::vector<QByteArray> m_slots;
    std::vector<bool> m_filled;
    std::size_t m_nextClaim = 0;   // the next run a thread draws
    std::size_t m_nextHandout = 0; // the next run handed out
    bool m_stopped = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_ready;
    std::vector<std::thread> m_threads;
};

} // namespace corvana::motion
