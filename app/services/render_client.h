#pragma once

#include "models/studio_models.h"
#include "services/command_runner.h"
#include "services/service_exception.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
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

namespace motion {
class FrameEncoder;
}

// Turns a render payload into one 1920 x 1080 MP4 in the render directory: with the fast
// ffmpeg renderer (text cards), the motion renderer (every scene kind drawn by the studio's
// scene painter, charts included) or, when a composer project is installed, the cinematic one.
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
    // Throws nlohmann::json::type_error for a payload field of the wrong kind (before any tool
    // runs), RenderException when a tool fails, ProcessError when one cannot run.
    QCoro::Task<RenderResult> render(Json scenes, QString runtime, QString voice,
                                     RenderProgressCallback progress = {}) const;

    // "ffmpeg", "motion", then "remotion" when a composer project and npx are available.
    QCoro::Task<QStringList> runtimes() const;

    // Stops a running motion render: its encoder is ended at once and render() throws
    // RenderException "render cancelled".
    void cancel() const;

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
    QCoro::Task<RenderResult> renderRemotion(Json scenes, QString voice,
                                             RenderProgressCallback progress) const;
    QCoro::Task<RenderResult> renderMotion(Json scenes, QString voice,
                                           RenderProgressCallback progress) const;

    const SystemCommandRunner& m_runner;
    // The motion render in progress, and whether it was asked to stop.
    mutable QPointer<motion::FrameEncoder> m_motionEncoder;
    mutable bool m_motionCancelled = false;
};

} // namespace corvana
