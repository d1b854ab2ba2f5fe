#pragma once

#include <QString>
#include <QUrl>

namespace corvana {

// What ensureLocalAccountService found or did.
enum class LocalServiceOutcome {
    NotLocal,       // the account URL is not this machine's default service: nothing to do
    AlreadyRunning, // something answers there
    Started,        // the bundled corvana-accounts was started and answers
    NotInstalled,   // no corvana-accounts beside the studio
    NotAnswering,   // started, but it did not answer in time (for example the port is taken)
};

// The build's default account service runs on this machine (plain http on 127.0.0.1). When the
// studio is pointed at exactly that address and nothing answers there, it starts the bundled
// corvana-accounts detached, so that sign-in works without another step; the service then keeps
// running for later starts. Waits at most `waitMs` for it to answer. `startedPid` receives the
// process id of a started service.
LocalServiceOutcome ensureLocalAccountService(const QUrl& accountUrl, const QUrl& localDefault,
                                              const QString& program, int waitMs = 3000,
                                              qint64* startedPid = nullptr);

// corvana-accounts beside this program, else the one of the build tree; empty when neither.
QString bundledAccountServiceProgram();

} // namespace corvana
