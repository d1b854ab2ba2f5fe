#pragma once

#include "services/media/render_client.h"
#include "services/media/render_job.h"

#include <QString>

#include <QCoro/QCoroTask>

namespace corvana {
class SystemCommandRunner;
}

namespace corvana::cli {

// The one way the command line renders: `render` and `batch` both come through here.
QCoro::Task<RenderResult> renderVideo(RenderClient& client, RenderJob job,
                                      RenderProgressCallback progress);

// The first installed speech voice; throws when there is none.
QCoro::Task<QString> firstVoice(const SystemCommandRunner& runner);

// "scene 2 of 5: encoding" on standard error, after `prefix`.
void printRenderProgress(const QString& prefix, const RenderProgress& progress);

} // namespace corvana::cli
