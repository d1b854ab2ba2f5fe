#pragma once

// The "motion" runtime: every scene drawn by the studio's own scene painter, frame by frame on
// a worker thread, and piped raw into one ffmpeg process that encodes video and narration once.

#include "models/studio_models.h"
#include "scenes/scene_painter.h"
#include "services/media/captions.h"
#include "services/media/frame_pool.h"
#include "services/media/render_forms.h"
#include "services/media/render_quality.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QProcess;

namespace corvana {
class CommandCancellation;
}

namespace corvana::motion {

inline constexpr int frameRate = 30;
inline constexpr QSize frameSize{1920, 1080};

// When each scene plays: the fast renderer's timing, with its crossfades between scenes.
struct Timeline {
    QList<double> starts;    // seconds into the video
    QList<double> durations; // each scene's clip duration
    double fadeSeconds = 0.0;
    double videoSeconds = 0.0;
    int frameCount = 0;
};
Timeline timeline(const QList<double>& durations);

// What one frame shows: one scene, or two mixed during a crossfade, and how far the video has
// faded in from black or out to it (1: not at all).
struct FrameLayer {
    int scene = -1;
    double seconds = 0.0; // time into that scene
};
struct FrameState {
    FrameLayer base;
    FrameLayer incoming; // scene -1 outside a crossfade
    double mix = 0.0;    // the incoming scene's weight
    double brightness = 1.0;
};
FrameState frameState(const Timeline& timeline, int frame);

// A scene of the render payload as the painter draws it: the payload's chart data when present,
// else the chart the composer would derive from the subtitle; a chart with neither is a text
// card. The accent comes from the normalised "0xRRGGBB".
Scene sceneForFrames(const RenderScene& payload, int index);

// What a scene with a background shows behind its texts: its picture covered to the frame, or
// its clip's frames as numbered files: framePrefix + "00001.jpg" and on.
struct BackdropMedia {
    QImage cover;
    QString framePrefix;
    int frameCount = 0;

    [[nodiscard]] bool isEmpty() const { return cover.isNull() && frameCount == 0; }
};

// Draws the frames of a video. Each scene's still backdrop is drawn once and kept while the
// scene is on screen; a frame that cannot differ from the one before is the same image.
class FrameDrawer final {
public:
    // `size`: the video's frame, any shape, the painter laying the scenes out for it (a draft's
    // smaller size is drawn, not scaled).
    FrameDrawer(QList<Scene> scenes, Timeline timeline, QSize size = frameSize);
    Q_DISABLE_COPY_MOVE(FrameDrawer)

    [[nodiscard]] const Timeline& timeline() const { return m_timeline; }
    // Frames must be asked for in order for the reuse of settled frames; any order is correct.
    QImage frame(int index);
    // Frame `index` drawn with its caption, whatever was drawn before.
    QImage drawnFrame(int index);
    // Whether frame `index` is bound to look exactly as frame `index` - 1: the same settled
    // scene under the same caption.
    [[nodiscard]] bool sameAsPrevious(int index) const;
    // A drawer of the same frames for another thread: its own buffers and scratch, the still
    // backdrops shared (drawn once, under a lock).
    [[nodiscard]] std::unique_ptr<FrameDrawer> copyForThread() const;
    // Always draws, for measuring and for tests.
    QImage drawFrame(const FrameState& state);
    // Captions burned into the frames, in the video's time.
    void setCaptions(QList<captions::Cue> cues) { m_cues = std::move(cues); }

    [[nodiscard]] QSize size() const { return m_size; }
    static SceneCardStyle videoStyle(QSize size = frameSize);

    // One per scene (an empty one keeps the designed backdrop); set before the first frame.
    void setBackdropMedia(QList<BackdropMedia> media) { m_media = std::move(media); }

private:
    struct Backdrops;
    QImage backdrop(int scene);
    [[nodiscard]] bool settled(const FrameState& state) const;
    QImage freeBuffer();
    void drawScene(QImage& target, const FrameLayer& layer);
    void paintMedia(QPainter& p, const BackdropMedia& media, const FrameLayer& layer);

    QList<Scene> m_scenes;
    Timeline m_timeline;
    QSize m_size;
    SceneCardStyle m_style;
    std::shared_ptr<Backdrops> m_backdrops; // the last few scenes' backdrops
    // Frame buffers handed out before; one is drawn into again once the encoder has let go of
    // it, which spares the page faults of a fresh 8 MB image per frame.
    struct Buffer;
    std::vector<std::shared_ptr<Buffer>> m_buffers;
    QImage m_scratch;
    QImage m_previous;
    int m_previousSettledScene = -1;
    QList<captions::Cue> m_cues;
    const captions::Cue* m_previousCue = nullptr;
    QList<BackdropMedia> m_media;
};

// The narration reaches the encoder as one track, so the encoder has two inputs whatever the
// number of scenes (with one input per scene its memory grew with them): each scene's narration
// is first decoded to a raw segment exactly as long as its scene, then the segments are
// crossfaded like the pictures into the track. Raw audio: 16-bit little-endian stereo samples.
inline constexpr int narrationSampleRate = 44100;
inline constexpr int narrationFrameBytes = 4; // two channels of 16 bits

// A duration in samples (per channel) of the narration track.
qint64 narrationSamples(double seconds);

// A scene's narration file and the raw segment it becomes, `seconds` long.
struct NarrationSegment {
    QString narration;
    double seconds = 0.0;
    QString segment;
};

// ffmpeg's command line that decodes every narration into its raw segment, resampled, and padded
// or cut to exactly its length: one run for the whole video, not one a scene.
QStringList narrationSegmentArguments(const QList<NarrationSegment>& segments);

// Writes the narration track of `timeline` to `track`: the scenes' raw segments (an empty path
// is a silent scene), each taken as exactly its scene's length (a short one padded with
// silence), one after the other with a linear crossfade of timeline.fadeSeconds between
// neighbours. Reads and writes in small blocks. Throws RenderException when a segment cannot be
// read or the track cannot be written.
void mixNarrationTrack(const Timeline& timeline, const QStringList& segments, const QString& track);

// The encoder's command line: raw yuv420p frames of settings.size() on standard input, the raw
// narration track, one H.264 CRF 20 + AAC encode with the settings' preset.
QStringList encoderArguments(const QString& track, const QString& output,
                             const EncodeSettings& settings = {});

// Runs ffmpeg with `arguments` and feeds it the frames drawn by `drawer` on worker threads.
// At most a few frames wait at any time; the encoder is fed as fast as it reads. Throws
// RenderException when ffmpeg fails or the run is cancelled (through cancel() or
// `cancellation`, which ends the encoder with the render's other tools), ProcessError when
// ffmpeg cannot start.
class FrameEncoder final : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(int frame)>;

    explicit FrameEncoder(QObject* parent = nullptr);
    ~FrameEncoder() override;
    Q_DISABLE_COPY_MOVE(FrameEncoder)

    QCoro::Task<void> run(std::shared_ptr<FrameDrawer> drawer, QStringList arguments,
                          Progress progress = {},
                          std::shared_ptr<CommandCancellation> cancellation = {});

    // Ends the encoder and the drawing; run() then throws "Render cancelled".
    void cancel();
    // The running ffmpeg's process id, 0 when none runs.
    [[nodiscard]] qint64 processId() const;

Q_SIGNALS:
    void frameReady();

private:
    void pump();
    std::unique_ptr<FramePool> m_pool;
    FramePool::Frame m_current; // being written, m_currentWritten times so far
    int m_currentWritten = 0;
    QProcess* m_process = nullptr;
    Progress m_progress;
    std::shared_ptr<CommandCancellation> m_cancellation;
    int m_nextFrame = 0;
    int m_frameCount = 0;
    qsizetype m_frameBytes = 0;
    bool m_cancelled = false;
};

} // namespace corvana::motion
