/*
 * Moves a playhead through the scenes and keeps the selection in step. toggle() starts the ticker,
 * advance() turns its running total into steps, and stop() resets that total.
 */
#include "state/playback.h"

#include "state/scene_document.h"

#include <algorithm>

namespace corvana {

Playback::Playback(SceneDocument& document, std::unique_ptr<FrameTicker> ticker)
    : m_document(document)
    , m_ticker(std::move(ticker))
    , m_playhead(document.scene().startSeconds)
{
}

void Playback::onFrame(std::function<void(std::chrono::microseconds elapsed)> frame)
{
    m_ticker->setCallback(std::move(frame));
}

void Playback::scrub(double seconds)
{
    stop();
    m_playhead = seconds;
    selectUnderPlayhead();
}

void Playback::toggle()
{
    if (m_playing) {
        stop();
        return;
    }
    if (m_playhead >= m_document.total())
        m_playhead = 0.0;
    // The ticker counts from zero after each start, so the last total must be zero too.
    m_lastElapsed = {};
    m_ticker->start();
    m_playing = true;
}

void Playback::advance(std::chrono::microseconds elapsed)
{
    // Totals of 16 ms and then 33 ms give steps of 0.016 s and 0.017 s.
    const double dt = static_cast<double>((elapsed - m_lastElapsed).count()) / 1'000'000.0;
    m_lastElapsed = elapsed;
    m_playhead += dt;
    if (m_playhead >= m_document.total()) {
        m_playhead = m_document.total();
        stop();
    }
    selectUnderPlayhead();
}

void Playback::stop()
{
    if (m_ticker->isRunning())
        m_ticker->stop();
    m_lastElapsed = {};
    // After close() the flag is frozen, so a late stop() does not change what is shown.
    if (!m_closed)
        m_playing = false;
}

void Playback::close()
{
    m_ticker->stop();
    m_lastElapsed = {};
    m_closed = true;
}

void Playback::selectUnderPlayhead()
{
    const QList<Scene>& scenes = m_document.scenes();
    const auto it = std::find_if(scenes.cbegin(), scenes.cend(), [this](const Scene& s) {
        // The end is exclusive: at a shared boundary the later scene is selected, and where no
        // scene matches the selection stays.
        return s.startSeconds <= m_playhead && m_playhead < s.endSeconds;
    });
    if (it != scenes.cend())
        m_document.select(static_cast<int>(it - scenes.cbegin()));
}

} // namespace corvana
