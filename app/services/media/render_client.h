#pragma once

#include "models/studio_models.h"
#include "services/media/captions.h"
#include "services/media/command_runner.h"
#include "services/media/media_library.h"
#include "services/media/render_job.h"
#include "services/media/render_quality.h"
#include "services/media/scene_cache.h"
#include "services/service_exception.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvana {

CORVANA_SERVICE_EXCEPTION(RenderException);

namespace render_steps {
struct PreparedScene;
class RenderWorkspace;
} // namespace render_steps

// A finished video: where it is, how long it plays, how large it is (0 when missing).
struct RenderResult {
    QString path;
    double seconds = 0.0;
    qint64 bytes = 0;
    // The video's captions when the job asked for them (burned in or timed), else none.
    QList<captions::Cue> captions;
    RenderQuality quality = RenderQuality::standard;
    // The job's format (a draft is made smaller in its shape); not part of toJson().
    std::optional<VideoFormat> format;

    // {"path", "seconds", "bytes"}, and "quality": "draft" for a draft; the form the
    // command-line program prints.
    [[nodiscard]] Json toJson() const;
};

// What a render is busy with. `scene` is 0-based and -1 for the steps that span the video.
// `cached`: the scene's pictures were found in the scene cache and are not encoded again.
enum class RenderPhase { narrating, encoding, cached, joining, composing };

struct RenderProgress {
    RenderPhase phase = RenderPhase::narrating;
    int scene = -1;
    int sceneCount = 0;
};

using RenderProgressCallback = std::function<void(const RenderProgress&)>;

// "narrating", "encoding", "cached", "joining", "composing".
QString renderPhaseName(RenderPhase phase);

// The studio's scenes as a render payload file holds them, in timeline order: one scene map per
// scene with "title", "type", "headline", "subtitle", "seconds", "accent" (RRGGBB, lower case)
// and "chartData" only where the scene has chart data. What renderInputsFingerprint hashes; a
// render reads the scenes typed (RenderJob::fromScenes), never through this form.
Json renderPayload(const QList<Scene>& scenes);

// What a video is made from, as one fingerprint: a hash of the render payload, the voice and the
// runtime. Equal inputs give equal fingerprints, so a project can tell whether its last render
// still shows what it holds. Further inputs (a format) join as further keys of the hashed map.
// A format other than widescreen 1080p is part of the inputs, and captions add a key when on;
// without either the fingerprint is as earlier versions made it, so their renders stay current.
// A music bed joins as a key of its own when there is one.
QString renderInputsFingerprint(const Json& payload, const QString& runtime, const QString& voice,
                                const VideoFormat& format = {}, bool captions = false,
                                const std::optional<MusicBed>& music = std::nullopt);

struct RenderOptions {
    // Where narrations and encoded scene pieces are kept between renders; empty keeps
    // nothing (pieces then live in the render's own folder for that render only).
    QString cacheDirectory = SceneCache::defaultDirectory();
    qint64 cacheLimitBytes = SceneCache::defaultLimitBytes;
    // Encode every frame once (scene pieces joined by stream copy); off: always the
    // two-pass render that encodes each clip and then the crossfade join. The two-pass
    // render also takes over whenever the single-encode render fails.
    bool singleEncode = true;
    // Where keepRender keeps a project's render; empty: studioDataDir()/renders.
    QString keptDirectory;
    // Where a library file name of a job (a background, the music) is found.
    QString libraryDirectory = MediaLibrary::defaultDirectory();
};

// Turns a render job into one MP4 of the job's format in the render directory: with the fast
// ffmpeg renderer (text cards), the motion renderer (every scene kind drawn by the studio's
// scene painter, charts included) or, when a composer project is installed, the cinematic one.
// One render at a time; each writes into a fresh private folder that becomes the render
// directory only when the render succeeds, so a failed, cancelled or concurrent render never
// hands back another render's file.
class RenderClient final {
public:
    explicit RenderClient(const SystemCommandRunner& runner, RenderOptions options = {});
    ~RenderClient();
    Q_DISABLE_COPY_MOVE(RenderClient)

    // Renders `job`: "motion" draws the frames itself and needs a QGuiApplication; "remotion"
    // renders through the composer project when one is available and silently falls back to
    // ffmpeg otherwise. Before any tool runs, throws RenderException when a render is already
    // running ("A render is already running"), for scenes beyond the limits of scene_limits.h
    // (worded as readRenderScenes words them), for a job without scenes, and for a format or
    // captions no runtime makes yet. Then throws RenderException naming the step (and scene)
    // when a step fails, "Render cancelled" after cancel(), and ProcessError when a tool cannot
    // run or times out.
    QCoro::Task<RenderResult> render(RenderJob job, RenderProgressCallback progress = {});

    // Ends every tool the running render started (terminate, then kill after a short grace);
    // the render fails with "Render cancelled". Does nothing when no render runs.
    void cancel();
    [[nodiscard]] bool isRendering() const { return m_rendering; }

    // Keeps a finished render for a project: copies `renderedPath` to keptRenderPath() (a
    // temporary file in that folder, then a rename, on a worker thread) and returns that path,
    // which survives the next render and a reboot. The project's earlier kept files (under an
    // earlier name, or in the flat layout of earlier versions) are removed once the copy is in
    // place. The render's caption files (captions::sidecarPaths) are kept beside it, and kept
    // ones removed when the render has none. Throws RenderException when the copy fails; the
    // previous kept file then stays as it was.
    QCoro::Task<QString> keepRender(QString projectId, QString projectName,
                                    QString renderedPath) const;

    // Where a project's render is kept: the kept folder (RenderOptions)/<the project id's
    // folder>/<the project's name as a file name>.mp4, so the file carries the name the user
    // gave and projects of the same name never share one.
    [[nodiscard]] QString keptRenderPath(const QString& projectId,
                                         const QString& projectName) const;

    // The kept render's file name for a project id in the flat layout of earlier versions, whose
    // stem is now the project's folder: letters, digits, "-" and "_" kept, anything else
    // replaced, plus a hash of the id when something was replaced (so distinct ids never share
    // a file), ".mp4".
    [[nodiscard]] static QString keptRenderName(const QString& projectId);

    // Copies `source` to `target` without ever destroying `target` first: a temporary file beside
    // it (beside the final file when `target` is a symbolic link), then a rename, on a worker
    // thread. Throws RenderException with the reason when it fails.
    static QCoro::Task<> copyVideo(QString source, QString target);

    // "ffmpeg", "motion", then "remotion" when a composer project and npx are available.
    QCoro::Task<QStringList> runtimes() const;

    // Opens the file with its default application / shows it in the file manager; detached.
    void open(const QString& path) const;
    void reveal(const QString& path) const;

    // The font file the fast renderer draws with (the first that exists of the macOS and the
    // common Linux sans fonts; the first candidate when none does).
    [[nodiscard]] static QString fastRenderFont();

    // The composer project directory ("remotion-composer" with node_modules, its own remotion
    // program and src/index.tsx) beside the executable or one of its ancestors, or in the
    // studio's data folder; only one that no other user could have put or changed.
    [[nodiscard]] static std::optional<QString> findComposer();

    // A composer project is found and npx is installed. Never fails.
    QCoro::Task<bool> remotionAvailable() const;

private:
    // The folder that holds every project's kept render.
    [[nodiscard]] QString keptRoot() const;
    QCoro::Task<RenderResult> renderFfmpeg(RenderJob job, RenderProgressCallback progress) const;
    // One clip of the two-pass render; its path.
    QCoro::Task<QString> encodeClip(const render_steps::RenderWorkspace& run,
                                    const render_steps::PreparedScene& prepared, int index,
                                    int count, RenderProgressCallback progress,
                                    EncodeSettings settings) const;
    QCoro::Task<RenderResult> renderRemotion(RenderJob job, RenderProgressCallback progress) const;
    QCoro::Task<RenderResult> renderMotion(RenderJob job, RenderProgressCallback progress) const;

    const SystemCommandRunner& m_runner;
    RenderOptions m_options;
    // Rendering is const to callers; the cache is its private working state.
    std::unique_ptr<SceneCache> m_cache;
    bool m_rendering = false;
    // The running render's; every tool it starts runs with it.
    std::shared_ptr<CommandCancellation> m_cancellation;
};

} // namespace corvana
