#pragma once

// The fast renderer at the cost of one encode; internal to the render client's source files.
//
// Each scene is drawn and encoded once, cut at its crossfade boundaries: the body (what plays
// outside the crossfades) and, from the second scene on, the half-second join into it, for
// which the scene before is drawn again for its last half second only, so no frame is
// encoded twice and no intermediate file is decoded again. The video is then a stream copy of first
// body, join, body, ..., last body, muxed with one sound track made from the narrations in one
// light pass. Bodies and joins live in the scene cache under keys of everything that shapes them,
// so a re-render encodes only what changed: a changed scene's body and join, and the join after it.

#include "services/media/command_runner.h"
#include "services/media/render_client.h"
#include "services/media/render_quality.h"
#include "services/media/render_steps.h"
#include "services/media/scene_cache.h"

#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

namespace corvana {

class SingleEncodeRender final {
public:
    // The video has `sceneCount` scenes; its tools run as part of `run`, its pieces are kept
    // in `cache`.
    SingleEncodeRender(const render_steps::RenderWorkspace& run, SceneCache& cache, QString font,
                       int sceneCount, RenderProgressCallback progress,
                       EncodeSettings settings = {});
    Q_DISABLE_COPY_MOVE(SingleEncodeRender)

    // Encodes scene `index` (given in order from 0) and its join with the scene before, or
    // finds them in the cache.
    // Throws RenderException when ffmpeg fails or the render is cancelled, ProcessError when
    // ffmpeg cannot run.
    QCoro::Task<> addScene(int index, render_steps::PreparedScene prepared);

    // Writes the video to `output`, a file of the run's folder.
    QCoro::Task<RenderResult> finish(QString output);

    // The cache keys of every piece this render used or made.
    [[nodiscard]] const QSet<QString>& usedKeys() const { return m_used; }

    // Whole frames at 30 per second that a clip of `seconds` has: the colour source makes a
    // frame for every 1/30 s that starts before the end.
    [[nodiscard]] static int clipFrames(double seconds);

private:
    struct Scene {
        render_steps::PreparedScene prepared;
        QString key;
        int frames = 0;
        SceneCacheEntry body;
        SceneCacheEntry join; // from the scene before into this one; none for the first
    };

    // Runs ffmpeg writing into a staged cache folder ("@/" in `arguments`) and commits it.
    QCoro::Task<SceneCacheEntry> build(QString key, QStringList arguments, QString failure);
    // The designed backdrop of `frame`'s size as one encoded picture in the run's folder, made
    // on first use.
    QCoro::Task<QString> backdropStill(QSize frame, QString failure);

    const render_steps::RenderWorkspace& m_run;
    SceneCache& m_cache;
    QString m_font;
    QString m_ffmpegIdentity;
    QString m_fontIdentity;
    int m_count;
    RenderProgressCallback m_progress;
    EncodeSettings m_settings;
    QList<Scene> m_scenes;
    QSet<QString> m_used;
    QString m_backdropStill;
};

} // namespace corvana
