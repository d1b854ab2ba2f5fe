#pragma once

#include "models/studio_models.h"
#include "services/command_runner.h"
#include "services/service_exception.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvana {

CORVANA_SERVICE_EXCEPTION(RenderException);

// A finished video: where it is, how long it plays, how large it is (0 when missing).
struct RenderResult {
    QString path;
    double seconds = 0.0;
    qint64 bytes = 0;

    // {"path", "seconds", "bytes"}, the form the command-line program prints.
    [[nodiscard]] Json toJson() const;
};

// What a render is busy with. `scene` is 0-based and -1 for the steps that span the video.
enum class RenderPhase { narrating, encoding, joining, composing };

struct RenderProgress {
    RenderPhase phase = RenderPhase::narrating;
    int scene = -1;
    int sceneCount = 0;
};

using RenderProgressCallback = std::function<void(const RenderProgress&)>;

// "narrating", "encoding", "joining", "composing".
QString renderPhaseName(RenderPhase phase);

// The render payload for the studio's scenes, in timeline order: one scene map per scene with
// "title", "type", "headline", "subtitle", "seconds", "accent" (RRGGBB, lower case) and
// "chartData" only where the scene has chart data.
Json renderPayload(const QList<Scene>& scenes);

// Turns a render payload into one 1920 x 1080 MP4 in the render directory: with the fast
// ffmpeg renderer (text cards), the motion renderer (every scene kind drawn by the studio's
// scene painter, charts included) or, when a composer project is installed, the cinematic one.
// One render at a time; each writes into a fresh private folder that becomes the render
// directory only when the render succeeds, so a failed, cancelled or concurrent render never
// hands back another render's file.
class RenderClient final {
public:
    explicit RenderClient(const SystemCommandRunner& runner)
        : m_runner(runner)
    {
    }
    Q_DISABLE_COPY_MOVE(RenderClient)

    // `scenes` is a render payload. "motion" draws the frames itself and needs a
    // QGuiApplication; "remotion" renders through the composer project when one is available
    // and silently falls back to ffmpeg otherwise; any other runtime is ffmpeg.
    // Before any tool runs, throws nlohmann::json::type_error for a payload field of the wrong
    // kind, and RenderException for a payload beyond the limits of scene_limits.h or when a
    // render is already running ("A render is already running"). Then throws RenderException
    // naming the step (and scene) when a step fails, "Render cancelled" after cancel(), and
    // ProcessError when a tool cannot run or times out.
    QCoro::Task<RenderResult> render(Json scenes, QString runtime, QString voice,
                                     RenderProgressCallback progress = {});

    // Ends every tool the running render started (terminate, then kill after a short grace);
    // the render fails with "Render cancelled". Does nothing when no render runs.
    void cancel();
    [[nodiscard]] bool isRendering() const { return m_rendering; }

    // Keeps a finished render for a project: copies `renderedPath` to
    // studioDataDir()/renders/<project id made safe as a file name>.mp4 (a temporary file in
    // that folder, then a rename, on a worker thread) and returns that path, which survives the
    // next render and a reboot. Throws RenderException when the copy fails; the previous kept
    // file then stays as it was.
    QCoro::Task<QString> keepRender(QString projectId, QString renderedPath) const;

    // The kept render's file name for a project id: letters, digits, "-" and "_" kept, anything
    // else replaced, plus a hash of the id when something was replaced (so distinct ids never
    // share a file), ".mp4".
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
    QCoro::Task<RenderResult> renderFfmpeg(Json scenes, QString voice,
                                           RenderProgressCallback progress) const;
    QCoro::Task<RenderResult> renderRemotion(Json scenes, QString voice,
                                             RenderProgressCallback progress) const;
    QCoro::Task<RenderResult> renderMotion(Json scenes, QString voice,
                                           RenderProgressCallback progress) const;

    const SystemCommandRunner& m_runner;
    bool m_rendering = false;
    // The running render's; every tool it starts runs with it.
    std::shared_ptr<CommandCancellation> m_cancellation;
};

} // namespace corvana
