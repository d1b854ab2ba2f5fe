#pragma once

#include "services/service_exception.h"

#include <QString>

#include <QCoro/QCoroTask>

namespace corvana {

CORVANA_SERVICE_EXCEPTION(FileCopyException);

// Copies `source` to `target` without ever destroying a file. Choosing the source itself as the
// target succeeds without copying. Otherwise the bytes go to a temporary file in the target's
// folder, which is then renamed over the target: an existing target is replaced only by a
// complete copy, and a failed copy leaves it as it was. The copy runs on a worker thread, so a
// large video never freezes the window. Throws FileCopyException with the reason.
QCoro::Task<> copyFileReplacing(QString source, QString target);

// The same, on the calling thread.
void copyFileReplacingNow(const QString& source, const QString& target);

} // namespace corvana
