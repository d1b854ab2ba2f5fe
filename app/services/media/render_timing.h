#pragma once

// The step every runtime starts with: each scene narrated (through the scene cache, so a scene
// whose words, voice and speech program did not change is not spoken again), measured, and
// given its clip's length and start. A runtime then only turns the timed scenes into a video.
// Internal to the render client's source files.

#include "services/media/captions.h"
#include "services/media/render_client.h"
#include "services/media/render_job.h"
#include "services/media/scene_cache.h"

#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

namespace corvana {

namespace render_steps {
class RenderWorkspace;
}

// Every runtime makes 30 frames a second and rounds each clip to whole frames the same way, so
// the same scenes make the same number of frames whichever runtime draws them.
inline constexpr int videoFrameRate = 30;

// Whole frames a clip of `seconds` has: one for every 1/30 s that starts before its end.
int clipFrames(double seconds);
// The length of `frames` frames; a video's length in seconds is always this.
double framesSeconds(int frames);

struct TimedScene {
    RenderScene scene;
    QString narration;    // the narration in the render's folder; empty for a silent scene
    double seconds = 0.0; // the clip's length (render_forms::clipDuration) in whole frames
    double start = 0.0;   // where the clip starts in the video, crossfades taken off
    // With captions: the captions of the narration in the clip's own time, each sentence's
    // exactly as long as its spoken audio, none running into the crossfade to the next scene.
    QList<captions::Cue> cues;
};

struct SceneTiming {
    QList<TimedScene> scenes;
    double fadeSeconds = 0.0;  // the crossfade between neighbouring clips; 0 for one scene
    double videoSeconds = 0.0; // framesSeconds(frameCount)
    int frameCount = 0;        // every clip's frames, less the frames of each crossfade

    [[nodiscard]] QList<double> durations() const;
};

// Times the scenes of one render in order: one at a time, so a runtime may start on a scene
// before the next is spoken, or two at a time when it needs them all first.
class SceneTimer final {
public:
    // Narrations are written to <workspace>/<narrationStem><index>.aiff and kept in `cache`
    // (nothing is kept when it is disabled). `progress` hears "narrating" for each scene that
    // is spoken, never for one taken from the cache.
    SceneTimer(const render_steps::RenderWorkspace& workspace, SceneCache& cache,
               QList<RenderScene> scenes, QString voice, QString narrationStem,
               RenderProgressCallback progress);
    Q_DISABLE_COPY_MOVE(SceneTimer)

    [[nodiscard]] int sceneCount() const { return static_cast<int>(m_scenes.size()); }
    [[nodiscard]] bool done() const { return m_timed.size() == m_scenes.size(); }

    // Speaks each sentence on its own and joins them, so every caption's times are those of
    // its sentence in the audio. Off: the narration is spoken in one piece, as without captions.
    void setCaptioned(bool captioned) { m_captioned = captioned; }

    // Narrates and times the next scene (its start is set by timing()). Throws RenderException
    // "Narration failed for scene N (…)" when `say` fails, and as the workspace's tools do.
    QCoro::Task<TimedScene> next();
    // Times the next two scenes at once (the last one alone): the speech program keeps one core
    // busy, so two narrations take about the time of one. Throws as next() does, once both
    // have ended.
    QCoro::Task<> nextTwo();

    // Every scene timed, with the starts of the crossfaded video.
    [[nodiscard]] SceneTiming timing() const;

    // The cache keys of the narrations this render used or made.
    [[nodiscard]] const QSet<QString>& usedKeys() const { return m_usedKeys; }

private:
    // Narrates and times scene `index`; its start is left to timing().
    QCoro::Task<TimedScene> timeScene(int index);
    QCoro::Task<double> narrate(QString text, QString path, int index);
    QCoro::Task<double> narrateSentences(QString text, QString path, int index,
                                         QList<captions::Cue>* cues);

    const render_steps::RenderWorkspace& m_workspace;
    SceneCache& m_cache;
    QList<RenderScene> m_scenes;
    QString m_voice;
    QString m_narrationStem;
    RenderProgressCallback m_progress;
    QList<TimedScene> m_timed;
    QSet<QString> m_usedKeys;
    bool m_captioned = false;
};

// Every scene of `timer` timed, for runtimes that need the whole timing before they start.
QCoro::Task<SceneTiming> timeAllScenes(SceneTimer& timer);

} // namespace corvana
