/*
 * Runs external programs through QProcess with an environment whose PATH has extra folders
 * appended. The environment is built afresh for each call, so a changed PATH counts from the next
 * command on. run and spawn look the program up on that PATH themselves, while exists leaves the
 * search to /usr/bin/which.
 */
#include "services/command_runner.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

// Long enough for ffmpeg to finish the file it is writing, short enough not to stall a retry.
constexpr auto terminateGrace = 2s;

QProcessEnvironment commandEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PATH"_s, SystemCommandRunner::extendedPath());
    return environment;
}

// Looked up first: QProcess reports a missing program only after its whole start time-out.
QString resolveExecutable(const QString& executable, const QProcessEnvironment& environment)
{
    // A name with a slash is taken as a path and not searched for; an empty result means not
    // found.
    if (executable.contains(u'/'))
        return QFileInfo(executable).isExecutable() ? executable : QString();
    return QStandardPaths::findExecutable(
        executable, environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts));
}

} // namespace

// Missing folders go after the inherited ones, so the user's own order wins. The test looks only
// at the inherited text: "/usr/bin" alone gains /opt/homebrew/bin, /usr/local/bin, /usr/sbin and
// /sbin.
QString SystemCommandRunner::extendedPath(const std::optional<QString>& inherited)
{
    const QString whole = inherited.value_or(QString());
    QStringList pieces = whole.split(u':', Qt::SkipEmptyParts);
    for (const char* folder :
         {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const QString candidate = QString::fromLatin1(folder);
        // A substring test, so "/bin" is not added where "/usr/bin" stands.
        if (!whole.contains(candidate))
            pieces.append(candidate);
    }
    return pieces.join(u':');
}

QString SystemCommandRunner::extendedPath()
{
    if (!qEnvironmentVariableIsSet("PATH"))
        return extendedPath(std::nullopt);
    return extendedPath(qEnvironmentVariable("PATH"));
}

// The parameters are taken by value because the coroutine still needs them after it suspends, when
// a caller's temporaries may be gone.
QCoro::Task<CommandResult> SystemCommandRunner::run(QString executable, QStringList arguments,
                                                    RunOptions options) const
{
    const QProcessEnvironment environment = commandEnvironment();
    const QString program = resolveExecutable(executable, environment);
    if (program.isEmpty())
        throw ProcessError(ProcessError::Kind::failedToStart,
                           "could not start " + executable.toStdString() + ": not found");

    QProcess process;
    process.setProcessEnvironment(environment);
    // With the null device as input, a program that tries to read gets end of file instead of
    // waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);

    auto coProcess = qCoro(process);
    if (!co_await coProcess.start(program, arguments)) {
        throw ProcessError(ProcessError::Kind::failedToStart,
                           "could not start " + executable.toStdString() + ": " +
                               process.errorString().toStdString());
    }
    if (!co_await coProcess.waitForFinished(options.timeout)) {
        // A polite request comes first, then a forced kill after the grace period. The error is
        // thrown only after these waits, so it can arrive about 4 s past the limit.
        process.terminate();
        if (!co_await coProcess.waitForFinished(terminateGrace)) {
            process.kill();
            co_await coProcess.waitForFinished(terminateGrace);
        }
        throw ProcessError(ProcessError::Kind::timedOut,
                           executable.toStdString() + " timed out after " +
                               std::to_string(options.timeout.count() / 1000) + " s");
    }

    CommandResult result;
    // The exit code means nothing after a crash, so -1 stands in and callers testing for zero see
    // a failure.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.stdoutText = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.stderrText = QString::fromLocal8Bit(process.readAllStandardError());
    co_return result;
}

QCoro::Task<bool> SystemCommandRunner::exists(QString name) const
{
    const QString which = u"/usr/bin/which"_s;
    if (!QFileInfo(which).isExecutable())
        co_return false;
    QProcess process;
    process.setProcessEnvironment(commandEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    auto coProcess = qCoro(process);
    const QStringList arguments{name};
    if (!co_await coProcess.start(which, arguments))
        co_return false;
    // -1 waits without a time limit.
    if (!co_await coProcess.waitForFinished(-1))
        co_return false;
    co_return process.exitStatus() == QProcess::NormalExit&& process.exitCode() == 0;
}

void SystemCommandRunner::spawn(const QString& executable, const QStringList& arguments) const
{
    QProcess process;
    const QProcessEnvironment environment = commandEnvironment();
    const QString program = resolveExecutable(executable, environment);
    // An unresolved name is still passed on, so that the start fails and the warning below is
    // logged.
    process.setProgram(program.isEmpty() ? executable : program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        qWarning("could not start %s", qUtf8Printable(executable));
}

} // namespace corvana
