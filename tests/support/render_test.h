#pragma once

#include "services/media/render_job.h"

#include <QString>

namespace corvana::test {

// A render job read from a payload, as the command line reads one.
inline RenderJob renderJob(const Json& payload, const QString& runtime, const QString& voice)
{
    return RenderJob::fromPayload(payload, runtimeFromName(runtime), voice);
}

} // namespace corvana::test
