#pragma once

// Steps both renderers share; internal to the render client's source files.

#include "services/command_runner.h"
#include "services/render_client.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace corvana::render_steps {

void report(const RenderProgressCallback& progress, RenderPhase phase, int scene, int count);

// Replaces the file; throws RenderException when it cannot be written.
void writeFile(const QString& path, const QByteArray& bytes);

// The size of the file at `path`, 0 when there is none.
qint64 fileSize(const QString& path);

// Speaks `text` into `path` with `say`; the narration's length, 0 when `say` failed.
QCoro::Task<double> narrate(const SystemCommandRunner& runner, QString text, QString voice,
                            QString path);

} // namespace corvana::render_steps
