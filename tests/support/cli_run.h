#pragma once

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

namespace corvana::test {

// What one run of a command-line program gave back; exitCode is -1 when it did not exit normally.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs `program` with `input` on its standard input while this process's event loop keeps
// serving (a test server in the same process answers it); killed and reported as a failure
// after `limitMs`.
inline CliRun runProgram(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment, const QByteArray& input = {},
                         int limitMs = 20'000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    watchdog.start(limitMs);
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not finish in time";
    }
    return CliRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                  QString::fromUtf8(process.readAllStandardOutput()),
                  QString::fromUtf8(process.readAllStandardError())};
}

} // namespace corvana::test
