/*
 * Probes the account service's port and, when nothing answers, launches the given program detached
 * and polls until it accepts a connection or time runs out. The URL check comes first, so other
 * addresses are not even probed, and the port is probed before the program is looked for, so a
 * running service needs no installed program. It all blocks the calling thread.
 */
#include "local_account_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

namespace corvana {

namespace {

// A completed TCP connect is the whole test: nothing is sent, so any listener on the port counts.
bool answers(const QString& host, quint16 port, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    return socket.waitForConnected(timeoutMs);
}

bool isLoopback(const QString& host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("::1");
}

} // namespace

LocalServiceOutcome ensureLocalAccountService(const QUrl& accountUrl, const QUrl& localDefault,
                                              const QString& program, int waitMs,
                                              qint64* startedPid)
{
    if (accountUrl.adjusted(QUrl::StripTrailingSlash) !=
            localDefault.adjusted(QUrl::StripTrailingSlash) ||
        accountUrl.scheme() != QLatin1String("http") || !isLoopback(accountUrl.host()))
        return LocalServiceOutcome::NotLocal;
    const QString host = accountUrl.host();
    const auto port = static_cast<quint16>(accountUrl.port(80));
    if (answers(host, port, 300))
        return LocalServiceOutcome::AlreadyRunning;
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return LocalServiceOutcome::NotInstalled;

    QProcess service;
    service.setProgram(program);
    // QUrl gives an IPv6 host without brackets. They are put back to set the port apart: ::1 with
    // port 8470 becomes [::1]:8470.
    const QString listen = host == QLatin1String("::1") ? QStringLiteral("[::1]") : host;
    service.setArguments(
        {QStringLiteral("--listen"), listen + QLatin1Char(':') + QString::number(port)});
    service.setStandardInputFile(QProcess::nullDevice());
    service.setStandardOutputFile(QProcess::nullDevice());
    service.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!service.startDetached(&pid))
        return LocalServiceOutcome::NotInstalled;
    // Written only after a successful launch, so it is also set when the outcome is NotAnswering.
    if (startedPid)
        *startedPid = pid;
    // A fresh service answers within milliseconds; this runs before the window is shown.
    const QDeadlineTimer deadline(waitMs);
    // A refused connect returns at once, so the sleep prevents a busy loop. The last pass can
    // overrun the deadline by about 150 ms.
    while (!deadline.hasExpired()) {
        if (answers(host, port, 100))
            return LocalServiceOutcome::Started;
        QThread::msleep(50);
    }
    return LocalServiceOutcome::NotAnswering;
}

QString bundledAccountServiceProgram()
{
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/corvana-accounts");
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef CORVANA_ACCOUNTS_BUILD_PROGRAM
    const QString built = QStringLiteral(CORVANA_ACCOUNTS_BUILD_PROGRAM);
    if (QFileInfo(built).isExecutable())
        return built;
#endif
    return {};
}

} // namespace corvana
