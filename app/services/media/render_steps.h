#pragma once

// Steps the renderers share; internal to the render client's source files.

#include "services/media/command_runner.h"
#include "services/media/render_client.h"
#include "services/media/render_forms.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace corvana::render_steps {

void report(const RenderProgressCallback& progress, RenderPhase phase, int scene, int count);

// Writes a new file; throws RenderException when it cannot be written.
void writeFile(const QString& path, const QByteArray& bytes);

// The size of the file at `path`, 0 when there is none.
qint64 fileSize(const QString& path);

// One scene once its narration and text files exist, as both ffmpeg paths read it.
struct PreparedScene {
    RenderScene scene;
    render_forms::SceneTextFiles files;
    QString narration;       // the narration file; empty when the scene is silent
    double seconds = 0.0;    // the clip duration
    QSize frame{1920, 1080}; // the video's frame in pixels
};

// "path:size:modified" of a file, so a replaced font or tool changes every key built on it.
QString fileIdentity(const QString& path);
// The same for a program as the command runner finds it; "name:missing" when it does not.
QString toolIdentity(const QString& name);

// What a failed tool said: "say: <last lines of its error output>", or its exit status.
QString toolFailure(const QString& tool, const CommandResult& result);

// One render's working state: a fresh private folder (made inside the media work folder, so no
// file of an earlier or a concurrent render is ever read or returned, and nothing planted is
// followed) and the cancellation every tool of the render runs with.
class RenderWorkspace final {
public:
    // Throws RenderException when no private folder can be made.
    RenderWorkspace(const SystemCommandRunner& runner,
                    std::shared_ptr<CommandCancellation> cancellation);
    // Removes the folder unless finish() moved it into place.
    ~RenderWorkspace();
    Q_DISABLE_COPY_MOVE(RenderWorkspace)

    [[nodiscard]] const QString& directory() const { return m_directory; }
    // directory/<stem><index><suffix>, such as narr_0.aiff.
    [[nodiscard]] QString file(const QString& stem, int index, const QString& suffix) const;
    [[nodiscard]] QString file(const QString& name) const;

    // Runs a tool of this render; a cancelled render throws RenderException "Render cancelled".
    QCoro::Task<CommandResult> run(QString executable, QStringList arguments,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(180),
                                   QString workingDirectory = {}) const;
    // Like run, and a non-zero exit fails the render with `failure` whose first free
    // placeholder becomes "<tool>: <the last lines of its error output>".
    QCoro::Task<> step(QString executable, QStringList arguments, QString failure,
                       std::chrono::milliseconds timeout = std::chrono::seconds(180),
                       QString workingDirectory = {}) const;
    void throwIfCancelled() const;

    // Speaks `text` into `path` for the scene `index` (from 0) and measures it. Throws
    // "Narration failed for scene N (say: …)" when `say` fails or writes no audio.
    QCoro::Task<double> narrate(QString text, QString voice, QString path, int index) const;

    // Checks that `output` (a file of this run) holds a video, then makes this run's folder the
    // render folder (mediaRenderDir()) in place of the previous one and returns the output's path
    // there. `failure` (with a placeholder, as for step) names the step that wrote it, for the
    // error when it is missing.
    QString finish(const QString& output, const QString& failure);

private:
    const SystemCommandRunner& m_runner;
    std::shared_ptr<CommandCancellation> m_cancellation;
    QString m_directory;
    bool m_finished = false;
};

} // namespace corvana::render_steps
