#pragma once

#include "state/frame_ticker.h"

#include <chrono>
#include <memory>

namespace corvana {

class SceneDocument;

// The playhead over a scene document and the ticker that moves it while playing. Wherever the
// playhead goes by playing or scrubbing, the scene under it becomes the selected one.
class Playback final {
public:
    Playback(SceneDocument& document, std::unique_ptr<FrameTicker> ticker);
    Q_DISABLE_COPY_MOVE(Playback)

    [[nodiscard]] double playhead() const { return m_playhead; }
    [[nodiscard]] bool playing() const { return m_playing; }

    // Called on every frame while playing, after the playhead moved.
    void onFrame(std::function<void(std::chrono::microseconds elapsed)> frame);

    // Puts the playhead at `seconds` without selecting (the start of a scene just selected).
    void moveTo(double seconds) { m_playhead = seconds; }
    // Stops and puts the playhead at `seconds`, selecting the scene there.
    void scrub(double seconds);
    void toggle();
    // Moves by the time elapsed since the last frame; at the end it stops.
    void advance(std::chrono::microseconds elapsed);
    void stop();
    // Stops the ticker for good; what the playback shows stays as it was.
    void close();

private:
    void selectUnderPlayhead();

    SceneDocument& m_document;
    std::unique_ptr<FrameTicker> m_ticker;
    double m_playhead = 0.0;
    bool m_playing = false;
    bool m_closed = false;
    std::chrono::microseconds m_lastElapsed{0};
};

} // namespace corvana
