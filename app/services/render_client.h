#pragma once

#include "models/studio_models.h"
#include "services/command_runner.h"
#include "services/scene_cache.h"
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
}

// A finished video: where it is, how long it plays, how large it is (0 when missing).
struct RenderResult {
    QString path;
    double seconds = 0.0;
    qint64 bytes = 0;

    // {"path", "seconds", "bytes"}, the form the command-line program prints.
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

// The render payload for the studio's scenes, in timeline order: one scene map per scene with
// "title", "type", "headline", "subtitle", "seconds", "accent" (RRGGBB, lower case) and
// "chartData" only where the scene has chart data.
Json renderPayload(const QList<Scene>& scenes);

struct RenderOptions {
    // Where narrations and encoded scene pieces are kept between renders; empty keeps
    // nothing (pieces then live in the render directory for one render only).
    QString cacheDirectory = SceneCache::defaultDirectory();
    qint64 cacheLimitBytes = SceneCache::defaultLimitBytes;
    // Encode every frame once (scene pieces joined by stream copy); off: always the
    // two-pass render that encodes each clip and then the crossfade join. The two-pass
    // render also takes over whenever the single-encode render fails.
    bool singleEncode = true;
};

// Turns a render payload into one 1920 x 1080 MP4 in the render directory, with the fast
// ffmpeg renderer or, when a composer project is installed, the cinematic one.
class RenderClient final {
public:
    explicit RenderClient(const SystemCommandRunner& runner, RenderOptions options = {});
    ~RenderClient();
    Q_DISABLE_COPY_MOVE(RenderClient)

    // `scenes` is a render payload. "remotion" renders through the composer project when one is
    // available and silently falls back to ffmpeg otherwise; any other runtime is ffmpeg.
    // Throws nlohmann::json::type_error for a payload field of the wrong kind (before any tool
    // runs), RenderException when a tool fails, ProcessError when one cannot run.
    QCoro::Task<RenderResult> render(Json scenes, QString runtime, QString voice,
                                     RenderProgressCallback progress = {}) const;

    // "ffmpeg", then "remotion" when a composer project and npx are available.
    QCoro::Task<QStringList> runtimes() const;

    // Opens the file with its default application / shows it in the file manager; detached.
    void open(const QString& path) const;
    void reveal(const QString& path) const;

    // The font file the fast renderer draws with (the first that exists of the macOS and the
    // common Linux sans fonts; the first candidate when none does).
    [[nodiscard]] static QString fastRenderFont();

    // The composer project directory ("remotion-composer" with node_modules, its own remotion
    // program and src/index.tsx) beside the working directory or the executable, if any.
    [[nodiscard]] static std::optional<QString> findComposer();

    // A composer project is found and npx is installed. Never fails.
    QCoro::Task<bool> remotionAvailable() const;

private:
    QCoro::Task<RenderResult> renderFfmpeg(Json scenes, QString voice,
                                           RenderProgressCallback progress) const;
    // The narration's length, 0 when `say` failed; from the cache when it has it, else
    // `narrating` is called before `say` runs.
    QCoro::Task<double> narrateScene(QString text, QString voice, QString path,
                                     QSet<QString>* usedKeys,
                                     std::function<void()> narrating) const;
    // One clip of the two-pass render; its path.
    QCoro::Task<QString> encodeClip(const render_steps::PreparedScene& scene, int index, int count,
                                    QString directory, RenderProgressCallback progress) const;
    QCoro::Task<RenderResult> renderRemotion(Json scenes, QString voice,
                                             RenderProgressCallback progress) const;

    const SystemCommandRunner& m_runner;
    RenderOptions m_options;
    // Rendering is const to callers; the cache is its private working state.
    std::unique_ptr<SceneCache> m_cache;
};

} // namespace corvana
