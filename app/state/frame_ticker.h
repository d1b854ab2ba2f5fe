#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace corvana {

// Calls back once per display frame while running, with the time since it was started.
// Playback advances by elapsed time, not by a fixed step, so it keeps real time at any rate.
class FrameTicker {
public:
    using Callback = std::function<void(std::chrono::microseconds elapsed)>;

    virtual ~FrameTicker() = default;
    virtual void setCallback(Callback callback) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
};

// The on-screen ticker: a precise ~60 Hz timer measured by a monotonic clock.
class TimerFrameTicker final : public FrameTicker {
public:
    TimerFrameTicker();
    Q_DISABLE_COPY_MOVE(TimerFrameTicker)

    void setCallback(Callback callback) override { m_callback = std::move(callback); }
    void start() override;
    void stop() override { m_timer.stop(); }
    [[nodiscard]] bool isRunning() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    Callback m_callback;
};

// A ticker driven by hand, for tests and headless use.
class ManualFrameTicker final : public FrameTicker {
public:
    void setCallback(Callback callback) override { m_callback = std::move(callback); }
    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    [[nodiscard]] bool isRunning() const override { return m_running; }

    // Delivers one frame at `elapsed` since start, if running.
    void frame(std::chrono::microseconds elapsed)
    {
        if (m_running && m_callback)
            m_callback(elapsed);
    }

private:
    Callback m_callback;
    bool m_running = false;
};

} // namespace corvana
