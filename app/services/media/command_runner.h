#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QProcess;

namespace corvana {

struct CommandResult {
    int exitCode = 0;
    // Named so because stdout and stderr are macros of the C library.
    QString stdoutText;
    QString stderrText;
};

// Why a command did not complete: it could not be started, it outlived its time limit, or it
// was cancelled.
class ProcessError final : public std::runtime_error {
public:
    enum class Kind { failedToStart, timedOut, cancelled };
    ProcessError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Ends the commands run with it, on request: one per piece of work that can be cancelled (a
// render), handed to each of its runs through RunOptions. Used on the UI thread only.
class CommandCancellation final {
public:
    CommandCancellation() = default;
    Q_DISABLE_COPY_MOVE(CommandCancellation)

    // Terminates every command running with this object (and what it started in turn), kills
    // those still alive after a short grace, and makes every later run with it fail at once
    // with ProcessError::Kind::cancelled.
    void cancel();
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }

    // For a process the runner does not start itself (an encoder fed through its standard
    // input): ended with the others on cancel(), at once when added after it.
    void add(QProcess* process);
    void remove(QProcess* process);

private:
    QList<QPointer<QProcess>> m_running;
    bool m_cancelled = false;
};

struct RunOptions {
    std::chrono::milliseconds timeout = std::chrono::seconds(180);
    QString workingDirectory;                          // empty: the program's own
    std::shared_ptr<CommandCancellation> cancellation; // none: the run cannot be cancelled
};

// The only way the system starts external programs: argument vectors, never a shell. Every
// command sees the inherited PATH extended by the usual package-manager and system folders.
// A command of `run` leads its own process group, so a time-out or a cancellation ends what it
// started too; on Linux it is also killed when the thread that started it dies (a crash, a
// SIGKILL), so no tool outlives the program and goes on writing files.
class SystemCommandRunner final {
public:
    SystemCommandRunner() = default;
    Q_DISABLE_COPY_MOVE(SystemCommandRunner)

    // Runs to completion and captures both streams. A non-zero exit is a result, not an error;
    // throws ProcessError when the program cannot start, outlives `options.timeout` or is
    // cancelled through `options.cancellation`; in the last two cases it is ended (terminated,
    // then killed) so it cannot go on writing the files a retry writes.
    QCoro::Task<CommandResult> run(QString executable, QStringList arguments,
                                   RunOptions options = {}) const;

    // Whether "/usr/bin/which" finds `name` on the extended PATH. Never fails.
    QCoro::Task<bool> exists(QString name) const;

    // For the end of the program: ends every command of `run` and `exists` still running on
    // this thread (a probe nobody waits for any more, whatever is left at quit) and what each
    // started, so nothing outlives the program. Each is terminated, killed if still there after
    // `grace`, and reaped. The coroutines waiting on them are never resumed.
    static void endAll(std::chrono::milliseconds grace = std::chrono::seconds(1));

    // Starts the program detached; the caller is never told whether it started.
    void spawn(const QString& executable, const QStringList& arguments) const;

    // The inherited PATH (nullopt: unset) with the standard folders appended where missing.
    [[nodiscard]] static QString extendedPath(const std::optional<QString>& inherited);
    [[nodiscard]] static QString extendedPath();
};

} // namespace corvana
