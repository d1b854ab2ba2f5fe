#pragma once

// Steps both renderers share; internal to the render client's source files.

#include "services/command_runner.h"
#include "services/render_client.h"
#include "services/render_forms.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace corvana::render_steps {

void report(const RenderProgressCallback& progress, RenderPhase phase, int scene, int count);

// Replaces the file; throws RenderException when it cannot be written.
void writeFile(const QString& path, const QByteArray& bytes);

// The size of the file at `path`, 0 when there is none.
qint64 fileSize(const QString& path);

// One scene once its narration and text files exist, as both ffmpeg paths read it.
struct PreparedScene {
    render_forms::PayloadScene scene;
    render_forms::SceneTextFiles files;
    QString narration;    // the narration file, named even when `say` failed; empty when silent
    double seconds = 0.0; // the clip duration
};

// "path:size:modified" of a file, so a replaced font or tool changes every key built on it.
QString fileIdentity(const QString& path);
// The same for a program as the command runner finds it; "name:missing" when it does not.
QString toolIdentity(const QString& name);

// Speaks `text` into `path` with `say`; the narration's length, 0 when `say` failed.
QCoro::Task<double> narrate(const SystemCommandRunner& runner, QString text, QString voice,
                            QString path);

} // namespace corvana::render_steps
