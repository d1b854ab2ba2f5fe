// The studio starts the bundled account service when it is pointed at the local default and
// nothing answers there.
#include "local_account_service.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace corvana;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QUrl local(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

} // namespace

TEST(LocalAccountService, StartsTheBundledServiceOnceWhenNothingAnswers)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit()); // the detached service's data folder
    const quint16 port = freePort();
    const QString program = QStringLiteral(CORVANA_ACCOUNTS_TEST_PROGRAM);

    qint64 pid = 0;
    EXPECT_EQ(ensureLocalAccountService(local(port), local(port), program, 5000, &pid),
              LocalServiceOutcome::Started);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ensureLocalAccountService(local(port), local(port), program),
              LocalServiceOutcome::AlreadyRunning);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(QFileInfo::exists(data.path() + QStringLiteral("/corvana-accounts/accounts.db")));
}

TEST(LocalAccountService, LeavesOtherServicesAlone)
{
    const quint16 port = freePort();
    const QString program = QStringLiteral(CORVANA_ACCOUNTS_TEST_PROGRAM);
    // Another address than the build's default (a test server, a deployment): never started.
    EXPECT_EQ(ensureLocalAccountService(local(port), local(freePort() + 1), program),
              LocalServiceOutcome::NotLocal);
    const QUrl remote(QStringLiteral("https://accounts.example.com"));
    EXPECT_EQ(ensureLocalAccountService(remote, remote, program), LocalServiceOutcome::NotLocal);
    EXPECT_EQ(ensureLocalAccountService(local(port), local(port),
                                        QStringLiteral("/nonexistent/corvana-accounts")),
              LocalServiceOutcome::NotInstalled);
}
