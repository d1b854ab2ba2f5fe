#pragma once

#include "models/studio_models.h"
#include "services/media/render_client.h"
#include "services/provider_manager.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvana {

// What a render run needs from the renderer, the provider status and the platform. The screen
// wires these to RenderClient, ProviderManager and the save dialog; tests hand in their own.
struct RenderJobs {
    std::function<QCoro::Task<RenderResult>(RenderJob job, RenderProgressCallback progress)> render;
    // Ends the running render; it then fails.
    std::function<void()> cancel;
    // Moves a finished render to the project's own render file, named after the project, and
    // returns that path, so the project never records a file a later render overwrites.
    std::function<QCoro::Task<QString>(QString projectName, QString renderedPath)> keep;
    // Whether a render is still under way (tools running, its folder not yet cleared away).
    std::function<bool()> busy;
    std::function<QCoro::Task<>()> probe;
    std::function<MediaPhase()> mediaPhase;
    std::function<void(const QString& path)> reveal;
    std::function<void(const QString& path)> play;
    std::function<std::optional<QString>(const QString& suggestedName)> chooseSavePath;
    // Copies without destroying a file (copyFileReplacing when empty).
    std::function<QCoro::Task<>(QString from, QString to)> copyFile;
};

// One render dialog's work: it renders at once, follows the progress, and ends done (with the
// result), failed (with the render's own message) or cancelled. A failure probes the media
// tools; only when they are not running does it offer "Start & retry", which probes again and
// renders again when they are up. Widget-free; the dialog paints it and calls its operations.
class RenderRun final : public QObject {
    Q_OBJECT

public:
    enum class Phase { rendering, done, error, cancelled };

    struct Request {
        RenderJob job;
        QString projectName;
    };

    RenderRun(RenderJobs jobs, Request request, std::function<void(const RenderResult&)> onRendered,
              QObject* parent = nullptr);
    ~RenderRun() override;
    Q_DISABLE_COPY_MOVE(RenderRun)

    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<RenderResult>& result() const { return m_result; }
    [[nodiscard]] bool starting() const { return m_starting; }
    // Why the render failed, in the renderer's words ("Narration failed for scene 3 (say: …)").
    [[nodiscard]] const QString& errorText() const { return m_errorText; }
    // The failed render found the media tools not running: "Start & retry" is on offer.
    [[nodiscard]] bool mediaDown() const { return m_mediaDown; }
    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] QString runtime() const { return runtimeName(m_request.job.runtime); }
    [[nodiscard]] int sceneCount() const;
    // The music bed rendered with, and whether another can be chosen now: while the render runs.
    [[nodiscard]] const std::optional<MusicBed>& music() const { return m_request.job.music; }
    [[nodiscard]] bool musicChoosable() const { return m_phase == Phase::rendering && !m_closed; }

    // The quality rendered at. The composer draws its frames itself and makes no drafts, so a
    // Cinematic run is always standard.
    [[nodiscard]] RenderQuality quality() const { return m_request.job.quality; }
    [[nodiscard]] bool draftsOffered() const;
    // Whether another quality can be chosen now: while the render runs.
    [[nodiscard]] bool qualityChoosable() const;
    // "1080p", "2160p", "720p" for a draft: the short side of the video this run makes.
    [[nodiscard]] QString frameText() const;
    // What "Save a copy" suggests: the project's name with the format and, for a draft,
    // "draft" ("My video (vertical, draft).mp4").
    [[nodiscard]] QString suggestedFileName() const;

    // Progress of the running render: steps done out of all (each scene, then the join).
    [[nodiscard]] int stepsDone() const { return m_stepsDone; }
    [[nodiscard]] int stepCount() const { return sceneCount() + 1; }
    // "Scene 2 of 5 · encoding", "All 5 scenes · joining"; empty before the first report.
    [[nodiscard]] const QString& progressLine() const { return m_progressLine; }

    // The Part's line under the bar: "Compositing 5 scenes with ffmpeg + narration…" or the
    // cinematic one.
    [[nodiscard]] QString renderingText() const;
    // "23s · 4180 KB".
    [[nodiscard]] static QString resultSummary(const RenderResult& result);
    [[nodiscard]] static QString fileName(const QString& path);

    QCoro::Task<> render();
    // Another music bed while the render runs: the running render is cancelled, and once its
    // tools have ended it starts again with `music`. Otherwise nothing.
    void chooseMusic(const std::optional<MusicBed>& music);
    // Another quality while the render runs: the running render is cancelled, and once its
    // tools have ended it starts again at `quality` (qualityChosen). Otherwise nothing.
    void chooseQuality(corvana::RenderQuality quality);
    QCoro::Task<> startAndRetry();
    QCoro::Task<> saveCopy();
    void reveal();
    void play();
    // The dialog is going away: a running render is cancelled, every later answer dropped.
    void close();

Q_SIGNALS:
    void changed();
    void notice(const QString& message);
    void qualityChosen(corvana::RenderQuality quality);

private:
    // Cancels a running render so that it starts again with the choice just made.
    void restartForChoice();
    void onProgress(const RenderProgress& progress);

    RenderJobs m_jobs;
    Request m_request;
    std::function<void(const RenderResult&)> m_onRendered;
    Phase m_phase = Phase::rendering;
    std::optional<RenderResult> m_result;
    bool m_starting = false;
    bool m_rendering = false;
    // The renderer (or the keeping of its file) is being awaited: another choice can be made.
    bool m_awaitingRenderer = false;
    // Another choice was made while rendering: render again once the running one has ended.
    bool m_restart = false;
    QString m_errorText;
    bool m_mediaDown = false;
    bool m_closed = false;
    int m_stepsDone = 0;
    QString m_progressLine;
};

} // namespace corvana
