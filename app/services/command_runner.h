#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace corvana {

struct CommandResult {
    int exitCode = 0;
    // Named so because stdout and stderr are macros of the C library.
    QString stdoutText;
    QString stderrText;
};

// Why a command did not complete: it could not be started, or it outlived its time limit.
class ProcessError final : public std::runtime_error {
public:
    enum class Kind { failedToStart, timedOut };
    ProcessError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct RunOptions {
    std::chrono::milliseconds timeout = std::chrono::seconds(180);
    QString workingDirectory; // empty: the program's own
};

// The only way the system starts external programs: argument vectors, never a shell. Every
// command sees the inherited PATH extended by the usual package-manager and system folders.
class SystemCommandRunner final {
public:
    SystemCommandRunner() = default;
    Q_DISABLE_COPY_MOVE(SystemCommandRunner)

    // Runs to completion and captures both streams. A non-zero exit is a result, not an error;
    // throws ProcessError when the program cannot start or outlives `options.timeout`, in which
    // case it is ended so it cannot go on writing the files a retry writes.
    QCoro::Task<CommandResult> run(QString executable, QStringList arguments,
                                   RunOptions options = {}) const;

    // Whether "/usr/bin/which" finds `name` on the extended PATH. Never fails.
    QCoro::Task<bool> exists(QString name) const;

    // Starts the program detached; the caller is never told whether it started.
    void spawn(const QString& executable, const QStringList& arguments) const;

    // The inherited PATH (nullopt: unset) with the standard folders appended where missing.
    [[nodiscard]] static QString extendedPath(const std::optional<QString>& inherited);
    [[nodiscard]] static QString extendedPath();
};

} // namespace corvana
