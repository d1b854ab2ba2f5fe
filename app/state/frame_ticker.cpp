/*
 * Drives playback frames from a precise 16 ms timer; each callback receives the total time since
 * the latest start(), not a step.
 */
#include "state/frame_ticker.h"

namespace corvana {

TimerFrameTicker::TimerFrameTicker()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(16);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        if (m_callback)
            m_callback(std::chrono::microseconds(m_clock.nsecsElapsed() / 1000));
    });
}

void TimerFrameTicker::start()
{
    m_clock.start();
    m_timer.start();
}

} // namespace corvana
