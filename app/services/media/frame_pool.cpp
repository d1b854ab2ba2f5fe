/*
 * Frames are grouped into runs. Drawing threads claim the runs in order, draw and convert each
 * into a ring of slots and mark its slot filled; the consumer takes them in the same order with
 * peek() or wait() and gives the slot back with release(). Run n uses slot n % slots, so
 * m_nextHandout decides how far ahead the threads may draw. One mutex guards the counters and
 * flags, and one condition variable wakes both sides.
 */
#include "services/media/frame_pool.h"

#include "services/media/motion_renderer.h"

#include <algorithm>

namespace corvana::motion {

// Chroma width and height round up, so odd sizes keep their last column and row: 5 x 3 gives 15
// luma bytes and twice 3 x 2 chroma bytes, 27 in all.
qsizetype yuv420Bytes(QSize size)
{
    const qsizetype chroma = qsizetype((size.width() + 1) / 2) * ((size.height() + 1) / 2);
    return qsizetype(size.width()) * size.height() + 2 * chroma;
}

namespace {

int red(quint32 pixel)
{
    return int((pixel >> 16) & 0xFF);
}

int green(quint32 pixel)
{
    return int((pixel >> 8) & 0xFF);
}

int blue(quint32 pixel)
{
    return int(pixel & 0xFF);
}

} // namespace

// The planes follow each other without row padding: Y, U, V. For a 4 x 2 image U starts at byte 8
// and V at byte 10.
void toYuv420(const QImage& image, uchar* out)
{
    const int width = image.width();
    const int height = image.height();
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    uchar* const yPlane = out;
    uchar* const uPlane = yPlane + qsizetype(width) * height;
    uchar* const vPlane = uPlane + qsizetype(chromaWidth) * chromaHeight;

    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        uchar* luma = yPlane + qsizetype(y) * width;
#pragma omp simd
        for (int x = 0; x < width; ++x) {
            const quint32 p = line[x];
            // Fixed point with 8 fraction bits; 128 rounds and 16 is black. White sums to 220 *
            // 255 + 128 = 56228, shifts to 219 and ends at 235.
            luma[x] = uchar(((66 * red(p) + 129 * green(p) + 25 * blue(p) + 128) >> 8) + 16);
        }
    }
    // Loops over whole pairs, the odd last column apart, that the compiler vectorizes.
    const int pairs = width / 2;
    for (int cy = 0; cy < chromaHeight; ++cy) {
        const auto* top = reinterpret_cast<const quint32*>(image.constScanLine(2 * cy));
        // With an odd height the last row stands in for the missing one below it.
        const auto* bottom =
            reinterpret_cast<const quint32*>(image.constScanLine(std::min(2 * cy + 1, height - 1)));
        uchar* u = uPlane + qsizetype(cy) * chromaWidth;
        uchar* v = vPlane + qsizetype(cy) * chromaWidth;
        // Sums of four: the mean is taken by the final shift.
        const auto put = [&](int cx, quint32 a, quint32 b, quint32 c, quint32 d) {
            const int r = red(a) + red(b) + red(c) + red(d);
            const int g = green(a) + green(b) + green(c) + green(d);
            const int bl = blue(a) + blue(b) + blue(c) + blue(d);
            // The shift by 10 is 8 for the fixed point and 2 for the mean of four; 512 rounds. The
            // weights add up to 0, so grey stays at 128, while four pure blue pixels give 112 *
            // 1020 + 512, which shifts to 112 and makes U 240.
            u[cx] = uchar(((-38 * r - 74 * g + 112 * bl + 512) >> 10) + 128);
            v[cx] = uchar(((112 * r - 94 * g - 18 * bl + 512) >> 10) + 128);
        };
#pragma omp simd
        for (int cx = 0; cx < pairs; ++cx) {
            const qsizetype left = qsizetype(cx) * 2;
            put(cx, top[left], top[left + 1], bottom[left], bottom[left + 1]);
        }
        // The last column is counted twice, because put() divides by four in any case.
        if (width % 2 != 0)
            put(pairs, top[width - 1], top[width - 1], bottom[width - 1], bottom[width - 1]);
    }
}

// What the threads read without the lock, m_runs and the number of slots, is complete before the
// first one starts.
FramePool::FramePool(const FrameDrawer& drawer, int threads, int capacity,
                     std::function<void()> ready)
    : m_ready(std::move(ready))
{
    const int count = drawer.timeline().frameCount;
    for (int i = 0; i < count; ++i) {
        // Frame 0 opens a run whatever the drawer says. If frames 2 and 3 repeat the one before,
        // frames 0 to 4 become the runs {0, 1}, {1, 3}, {4, 1}.
        if (!m_runs.empty() && drawer.sameAsPrevious(i))
            ++m_runs.back().length;
        else
            m_runs.push_back({i, 1});
    }
    const auto slots = std::size_t(std::max(capacity, 1));
    m_slots.resize(slots);
    m_filled.assign(slots, false);
    const int workers = std::clamp(threads, 1, std::max(1, int(m_runs.size())));
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back(&FramePool::draw, this, drawer.copyForThread());
}

FramePool::~FramePool()
{
    stop();
}

// hardware_concurrency() may return 0 when the number is unknown; the clamp makes that 1.
int FramePool::defaultThreads()
{
    // Beyond a few, threads only wait for the encoder.
    return int(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
}

// Must not be called from m_ready, which runs on a drawing thread, as a thread cannot join itself.
// A second call finds no threads left, so the destructor may follow an explicit stop().
void FramePool::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    m_threads.clear();
}

void FramePool::draw(std::unique_ptr<FrameDrawer> drawer)
{
    const std::size_t slots = m_slots.size();
    const qsizetype bytes = yuv420Bytes(drawer->size());
    for (;;) {
        std::size_t run = 0;
        {
            std::unique_lock lock(m_mutex);
            if (m_stopped || m_nextClaim >= m_runs.size())
                return;
            // Claims go out in order, so the run due next is not stuck behind later ones. With 4
            // slots and run 2 due, runs 2 to 5 may be drawn, while run 6 waits for run 2 to leave
            // their common slot.
            run = m_nextClaim++;
            // Its slot is free once every run `slots` before it has been handed out.
            m_changed.wait(lock, [&] { return m_stopped || run < m_nextHandout + slots; });
            if (m_stopped)
                return;
        }
        const QImage image = drawer->drawnFrame(m_runs[run].frame);
        // The slot belongs to this thread until it is marked filled, so no lock is needed.
        QByteArray& slot = m_slots[run % slots];
        if (slot.size() != bytes)
            slot.resize(bytes);
        toYuv420(image, reinterpret_cast<uchar*>(slot.data()));
        {
            const std::lock_guard lock(m_mutex);
            // The flag needs the lock although the slot does not: vector<bool> packs several flags
            // into one word. The lock also makes the finished bytes visible to the consumer.
            m_filled[run % slots] = true;
        }
        m_changed.notify_all();
        // Called without the lock, so the callback may itself call peek() or release().
        if (m_ready)
            m_ready();
    }
}

FramePool::Frame FramePool::peek()
{
    const std::lock_guard lock(m_mutex);
    if (m_nextHandout >= m_runs.size() || !m_filled[m_nextHandout % m_slots.size()])
        return {};
    return {&m_slots[m_nextHandout % m_slots.size()], m_runs[m_nextHandout].length};
}

// A stop also ends the wait, so null bytes mean either stopped or all handed out.
FramePool::Frame FramePool::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        return m_stopped || m_nextHandout >= m_runs.size() ||
               m_filled[m_nextHandout % m_slots.size()];
    });
    if (m_stopped || m_nextHandout >= m_runs.size())
        return {};
    return {&m_slots[m_nextHandout % m_slots.size()], m_runs[m_nextHandout].length};
}

void FramePool::release()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_nextHandout >= m_runs.size())
            return;
        // Cleared while the index still names this slot; otherwise the next run to use it would
        // look drawn already.
        m_filled[m_nextHandout % m_slots.size()] = false;
        ++m_nextHandout;
    }
    m_changed.notify_all();
}

} // namespace corvana::motion
