/*
 * Runs external programs as coroutines and ends them, with whatever they started, on a time-out, a
 * cancellation or the end of the program. A run looks its program up on the extended PATH, starts
 * it as the leader of a process group, and enters it in a list shared by the whole program and, if
 * given one, in its cancellation's list. Those lists are how endAll and cancel reach a process
 * whose coroutine is suspended. The group set up in the child is what lets one signal reach a
 * command's helpers.
 */
#include "services/media/command_runner.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <QTimer>

#include <QCoro/QCoroProcess>

#include <mutex>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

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
    // A name with a slash is not searched for on PATH. An empty result means not found.
    if (executable.contains(u'/'))
        return QFileInfo(executable).isExecutable() ? executable : QString();
    return QStandardPaths::findExecutable(
        executable, environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts));
}

enum class Stop { terminate, kill };

// Signals the command's whole process group, so the tools a command starts (npx's node, a
// speech engine behind `say`) end with it.
void stop(QProcess& process, Stop how)
{
    if (process.state() == QProcess::NotRunning)
        return;
#ifdef Q_OS_UNIX
    const auto pid = static_cast<pid_t>(process.processId());
    const int signal = how == Stop::terminate ? SIGTERM : SIGKILL;
    // A negative pid names the group: for 4321 the signal goes to group 4321, then to the process
    // alone if that fails. The test for a positive pid matters because kill(0) would signal this
    // program's own group.
    if (pid > 0 && (::kill(-pid, signal) == 0 || ::kill(pid, signal) == 0))
        return;
#endif
    if (how == Stop::terminate)
        process.terminate();
    else
        process.kill();
}

// Kills, after the grace, whichever of `processes` still runs.
void killAfterGrace(const QList<QPointer<QProcess>>& processes)
{
    // The lambda holds its own list of QPointers, so a process destroyed during the grace reads as
    // null, and one that has ended is skipped by `stop`.
    QTimer::singleShot(terminateGrace, [processes] {
        for (const QPointer<QProcess>& process : processes) {
            if (process)
                stop(*process, Stop::kill);
        }
    });
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void prepareChild(QProcess& process)
{
#ifdef Q_OS_UNIX
    // setpgid(0, 0) makes the child's pid its group's id, which `stop` and `endAll` rely on. The
    // parent's pid is taken before the fork so the child can notice that it already has another
    // parent.
    process.setChildProcessModifier([parent = ::getpid()] {
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent died before the line above took effect.
        if (::getppid() != parent)
            ::_exit(127);
#else
        Q_UNUSED(parent);
#endif
    });
#else
    Q_UNUSED(process);
#endif
}

// Every command of `run` from before its start to its end. A coroutine the program stops
// waiting for is never resumed nor destroyed, so without this list its process, and what that
// started, would outlive the program.
class RunningCommands {
public:
    static RunningCommands& instance()
    {
        static RunningCommands running;
        return running;
    }

    void add(QProcess* process)
    {
        const std::lock_guard lock(m_mutex);
        m_processes.append(process);
    }
    void remove(QProcess* process)
    {
        const std::lock_guard lock(m_mutex);
        m_processes.removeIf([process](const QPointer<QProcess>& p) { return !p || p == process; });
    }
    // Limited to this thread because a QProcess may be used only from the thread it lives in.
    // Returns a copy, so the lock is not held while the caller waits for processes to end.
    QList<QPointer<QProcess>> ofThisThread()
    {
        const std::lock_guard lock(m_mutex);
        QList<QPointer<QProcess>> found;
        for (const QPointer<QProcess>& process : std::as_const(m_processes)) {
            if (process && process->thread() == QThread::currentThread())
                found.append(process);
        }
        return found;
    }

private:
    std::mutex m_mutex;
    QList<QPointer<QProcess>> m_processes;
};

// Keeps a process listed for exactly the life of this object, so a run that throws leaves the list
// too.
class TrackedCommand {
public:
    explicit TrackedCommand(QProcess& process)
        : m_process(process)
    {
        RunningCommands::instance().add(&m_process);
    }
    ~TrackedCommand() { RunningCommands::instance().remove(&m_process); }
    Q_DISABLE_COPY_MOVE(TrackedCommand)

private:
    QProcess& m_process;
};

ProcessError cancelledError(const QString& executable)
{
    return ProcessError(ProcessError::Kind::cancelled, executable.toStdString() + " was cancelled");
}

} // namespace

void CommandCancellation::cancel()
{
    if (m_cancelled)
        return;
    // Set before any signal goes out, so a run that wakes because its process ended reports a
    // cancellation and not an ordinary exit.
    m_cancelled = true;
    for (const QPointer<QProcess>& process : std::as_const(m_running)) {
        if (process)
            stop(*process, Stop::terminate);
    }
    killAfterGrace(m_running);
}

void CommandCancellation::add(QProcess* process)
{
    m_running.append(process);
    // Covers a process that was still starting when cancel() went through the list.
    if (m_cancelled) {
        stop(*process, Stop::terminate);
        killAfterGrace({process});
    }
}

void CommandCancellation::remove(QProcess* process)
{
    m_running.removeIf([process](const QPointer<QProcess>& p) { return !p || p == process; });
}

QString SystemCommandRunner::extendedPath(const std::optional<QString>& inherited)
{
    const QString whole = inherited.value_or(QString());
    QStringList pieces = whole.split(u':', Qt::SkipEmptyParts);
    for (const char* folder :
         {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        // Tested against the inherited text only, whose folders stay in front. "/usr/bin" alone
        // becomes "/usr/bin:/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin"; an unset PATH gets
        // all six folders.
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

QCoro::Task<CommandResult> SystemCommandRunner::run(QString executable, QStringList arguments,
                                                    RunOptions options) const
{
    const std::shared_ptr<CommandCancellation> cancellation = options.cancellation;
    if (cancellation && cancellation->isCancelled())
        throw cancelledError(executable);
    const QProcessEnvironment environment = commandEnvironment();
    const QString program = resolveExecutable(executable, environment);
    if (program.isEmpty())
        throw ProcessError(ProcessError::Kind::failedToStart,
                           "could not start " + executable.toStdString() + ": not found");

    QProcess process;
    // Declared after `process` and so destroyed before it: the shared list never keeps a process
    // that is being destroyed.
    const TrackedCommand tracked(process);
    process.setProcessEnvironment(environment);
    // A tool that reads its input gets end of file instead of waiting for someone to type.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    prepareChild(process);

    auto coProcess = qCoro(process);
    if (!co_await coProcess.start(program, arguments)) {
        throw ProcessError(ProcessError::Kind::failedToStart,
                           "could not start " + executable.toStdString() + ": " +
                               process.errorString().toStdString());
    }
    // Only a started process is added, since cancelling has to signal something; a cancel() during
    // the start is caught up inside add().
    if (cancellation)
        cancellation->add(&process);
    const auto unregister = qScopeGuard([&cancellation, &process] {
        if (cancellation)
            cancellation->remove(&process);
    });
    if (!co_await coProcess.waitForFinished(options.timeout)) {
        stop(process, Stop::terminate);
        // The second wait lets the killed process be reaped before the error is thrown. With both
        // graces used up, a limit of 180 s can take about 184 s to report.
        if (!co_await coProcess.waitForFinished(terminateGrace)) {
            stop(process, Stop::kill);
            co_await coProcess.waitForFinished(terminateGrace);
        }
        if (cancellation && cancellation->isCancelled())
            throw cancelledError(executable);
        throw ProcessError(ProcessError::Kind::timedOut,
                           executable.toStdString() + " timed out after " +
                               std::to_string(options.timeout.count() / 1000) + " s");
    }
    // A process ended by cancel() finishes like any other, so without this test its exit would
    // pass for a result.
    if (cancellation && cancellation->isCancelled())
        throw cancelledError(executable);

    CommandResult result;
    // The exit code means nothing after a crash or a fatal signal; -1 makes such an end look like
    // a failure to callers that test for 0.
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
    // Through `run`, so the probe is ended with the program like any other command.
    const QStringList arguments{name};
    RunOptions options;
    options.timeout = 10s;
    bool found = false;
    // A probe that cannot start or runs past its 10 s counts as not found.
    try {
        const CommandResult result = co_await run(which, arguments, options);
        found = result.exitCode == 0;
    } catch (const ProcessError&) {
    }
    co_return found;
}

void SystemCommandRunner::endAll(std::chrono::milliseconds grace)
{
    struct Ending {
        QPointer<QProcess> process;
        // Kept apart because processId() no longer gives the pid once the process has ended, while
        // its group may still have members.
        qint64 group;
    };
    QList<Ending> ending;
    for (const QPointer<QProcess>& process : RunningCommands::instance().ofThisThread()) {
        // Nobody may be resumed now: the objects those coroutines use are going away.
        process->blockSignals(true);
        // A process still starting may have no pid to signal yet, so its start is awaited first.
        if (process->state() == QProcess::Starting)
            process->waitForStarted(static_cast<int>(grace.count()));
        if (process->state() == QProcess::NotRunning)
            continue;
        ending.append({process, process->processId()});
        stop(*process, Stop::terminate);
    }
    // One deadline for all: if the first process takes 700 ms of a 1 s grace, the others share the
    // remaining 300 ms.
    const QDeadlineTimer deadline(grace);
    for (const Ending& e : std::as_const(ending)) {
        if (e.process && e.process->state() != QProcess::NotRunning)
            e.process->waitForFinished(
                static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    for (const Ending& e : std::as_const(ending)) {
#ifdef Q_OS_UNIX
        // The group too, when its leader has gone but something it started ignored SIGTERM.
        if (e.group > 0)
            ::kill(-static_cast<pid_t>(e.group), SIGKILL);
#endif
        if (e.process && e.process->state() != QProcess::NotRunning) {
            stop(*e.process, Stop::kill);
            // Reaps the killed process, waiting at most a second so that quitting cannot hang
            // here.
            e.process->waitForFinished(1000);
        }
    }
}

// Unlike `run`, it neither lists the process nor ties it to this program's life, so endAll leaves
// it running.
void SystemCommandRunner::spawn(const QString& executable, const QStringList& arguments) const
{
    QProcess process;
    const QProcessEnvironment environment = commandEnvironment();
    const QString program = resolveExecutable(executable, environment);
    // A program that was not found keeps its bare name, so the start fails below and is logged.
    process.setProgram(program.isEmpty() ? executable : program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        qWarning("could not start %s", qUtf8Printable(executable));
}

} // namespace corvana
