/*
 * Runs real programs, mostly small sh scripts, through the command runner and checks what comes
 * back: output and exit code on a normal end, a ProcessError with its kind when a command cannot
 * start, times out or is cancelled. The tests that stop a command have its script write process
 * ids to a file, wait for them or read them afterwards, and then ask the system whether those
 * processes are gone. Waiting loops run the Qt event loop where the runner needs it to make
 * progress.
 */
#include "services/media/command_runner.h"

#include "async_test.h"
#include "fake_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

using namespace corvana;
using namespace std::chrono_literals;
using test::processRunning;
using test::readPid;
using test::runAsync;

TEST(ExtendedPath, AppendsMissingStandardFoldersBySubstring)
{
    // A folder counts as present if its name occurs anywhere in the inherited path. In the last
    // case "/bin" is found inside "/opt/homebrew/bin" and is not added, while "/usr/bin" is. The
    // comparison is with the inherited text, not the growing result: the third case gains
    // "/opt/homebrew/bin" and still gets "/bin". Empty entries are dropped.
    const struct {
        std::optional<QString> inherited;
        const char* expected;
    } cases[] = {
        {std::nullopt, "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
        {QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"),
         "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin"},
        {QStringLiteral("/a::/b:"),
         "/a:/b:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
        {QStringLiteral("/opt/homebrew/bin"),
         "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/usr/sbin:/sbin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemCommandRunner::extendedPath(c.inherited), QString::fromLatin1(c.expected));
}

TEST(CommandRunner, CapturesOutputsAndExitStatusWithoutAShell)
{
    const SystemCommandRunner runner;
    const CommandResult silent = runAsync(runner.run(QStringLiteral("true"), {}));
    EXPECT_EQ(silent.exitCode, 0);
    EXPECT_TRUE(silent.stdoutText.isEmpty());
    EXPECT_TRUE(silent.stderrText.isEmpty());

    // Arguments reach the program verbatim: no globbing, no expansion, no word splitting.
    const QStringList tricky{QStringLiteral("$HOME; rm -rf *"), QStringLiteral("a b"),
                             QStringLiteral("-n"), QStringLiteral("ünï")};
    // sh takes the first argument after the script as $0, so the extra "sh" fills that place and
    // "$@" starts with the first tricky argument.
    const QStringList script{QStringLiteral("-c"),
                             QStringLiteral("printf '%s|' \"$@\"; echo oops >&2; exit 3"),
                             QStringLiteral("sh")};
    const CommandResult echoed = runAsync(runner.run(QStringLiteral("sh"), script + tricky));
    // A non-zero exit is an ordinary result; only a command that could not run to its end throws.
    EXPECT_EQ(echoed.exitCode, 3);
    // printf repeats its format for each argument, so a bar follows the last one too.
    EXPECT_EQ(echoed.stdoutText, tricky.join(u'|') + u'|');
    EXPECT_EQ(echoed.stderrText, u"oops\n");
}

TEST(CommandRunner, RunsInTheWorkingDirectoryWithTheExtendedPath)
{
    const SystemCommandRunner runner;
    QTemporaryDir dir;
    const CommandResult result = runAsync(runner.run(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("pwd; printf %s \"$PATH\"")},
        RunOptions{.workingDirectory = dir.path()}));
    const QStringList lines = result.stdoutText.split(u'\n');
    // Both sides are resolved because the temporary folder may be reached through a symbolic link,
    // as on macOS, where pwd can print the other name.
    EXPECT_EQ(QDir(lines[0]).canonicalPath(), QDir(dir.path()).canonicalPath());
    EXPECT_EQ(lines[1], SystemCommandRunner::extendedPath());
}

TEST(CommandRunner, MissingProgramFailsToStart)
{
    const SystemCommandRunner runner;
    try {
        // The 3 s limit makes the test fail instead of hang if the failed start is never reported.
        runAsync(runner.run(QStringLiteral("corvana-no-such-tool"), {}), 3s);
        FAIL() << "expected a process error";
    } catch (const ProcessError& error) {
        EXPECT_EQ(error.kind(), ProcessError::Kind::failedToStart);
    }
}

TEST(CommandRunner, TimeOutFailsAndEndsTheProcess)
{
    const SystemCommandRunner runner;
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    try {
        // exec replaces the shell with sleep under the same process id, so the id in the file is
        // that of the process the time-out has to end. The 300 ms belong to the command; the 10 s
        // only bound the test's own wait.
        runAsync(
            runner.run(QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$1\"; exec sleep 30"),
                        QStringLiteral("sh"), pidFile},
                       RunOptions{.timeout = 300ms}),
            10s);
        FAIL() << "expected a time-out";
    } catch (const ProcessError& error) {
        EXPECT_EQ(error.kind(), ProcessError::Kind::timedOut);
    }
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    // An id of 0 would make the kill below address the test's own process group.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only asks whether the id exists. A process that ended but was not
    // yet reaped still counts, so the runner must have collected it before it threw.
    EXPECT_NE(::kill(pid, 0), 0) << "the timed-out process is still running";
}

TEST(CommandRunner, CancelEndsTheCommandAndWhatItStarted)
{
    const SystemCommandRunner runner;
    QTemporaryDir dir;
    const QString pids = dir.filePath(QStringLiteral("pids"));
    // The first script writes its child's id before its own, so once the main file can be read the
    // child's file is there too.
    const struct {
        const char* what;
        const char* script;
    } cases[] = {
        // A child of the command, as npx starts node.
        {"a child", "sleep 30 & echo $! > \"$1.child\"; echo $$ > \"$1\"; wait"},
        // Only the kill after the grace ends it.
        {"a command ignoring SIGTERM", "trap '' TERM; echo $$ > \"$1\"; exec sleep 30"},
    };
    for (const auto& c : cases) {
        // Ids left from the case before would end the wait below at once and name the wrong
        // processes.
        QFile::remove(pids);
        QFile::remove(pids + QStringLiteral(".child"));
        const auto cancellation = std::make_shared<CommandCancellation>();
        auto task = runner.run(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QString::fromLatin1(c.script), QStringLiteral("sh"), pids},
            RunOptions{.cancellation = cancellation});
        // The command is cancelled only once its script has reported its id; for the second case
        // this also means that the trap is already set.
        for (int i = 0; i < 500 && readPid(pids) == 0; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        const qint64 pid = readPid(pids);
        ASSERT_GT(pid, 0) << c.what;
        cancellation->cancel();
        try {
            runAsync(std::move(task), 10s);
            // Unlike FAIL, this does not leave the test, so the remaining checks and cases still
            // run.
            ADD_FAILURE() << c.what << ": not cancelled";
        } catch (const ProcessError& error) {
            EXPECT_EQ(error.kind(), ProcessError::Kind::cancelled) << c.what;
        }
        EXPECT_FALSE(processRunning(pid)) << c.what;
        const qint64 child = readPid(pids + QStringLiteral(".child"));
        // Only the first case writes a child file.
        if (child > 0) {
            // The child is not the runner's own process, and the system may take a moment to clear
            // it away after its parent has gone, so it gets up to 2 s.
            for (int i = 0; i < 100 && processRunning(child); ++i)
                QThread::msleep(20);
            EXPECT_FALSE(processRunning(child)) << c.what << ": its child still runs";
        }
    }
    // A run with a cancelled cancellation never starts.
    const auto cancelled = std::make_shared<CommandCancellation>();
    // Cancelling comes before run here, and the missing marker file shows that touch was not
    // started at all.
    cancelled->cancel();
    const QString marker = dir.filePath(QStringLiteral("ran"));
    EXPECT_THROW(runAsync(runner.run(QStringLiteral("touch"), {marker},
                                     RunOptions{.cancellation = cancelled})),
                 ProcessError);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(CommandRunner, ExistsAsksWhich)
{
    const SystemCommandRunner runner;
    EXPECT_TRUE(runAsync(runner.exists(QStringLiteral("sh"))));
    EXPECT_FALSE(runAsync(runner.exists(QStringLiteral("corvana-no-such-tool"))));

    // This tool appears only after the runner was made and must still be found.
    test::FakeTools tools;
    tools.add(QStringLiteral("corvana-fake-tool"), "exit 0");
    EXPECT_TRUE(runAsync(runner.exists(QStringLiteral("corvana-fake-tool"))));
}

// What the program does at its end: commands nobody awaits any more (a probe of a closed
// window) end, with what they started, and their coroutines are not resumed.
TEST(CommandRunner, EndAllEndsEveryCommandLeftRunning)
{
    const SystemCommandRunner runner;
    QTemporaryDir dir;
    const QString pids = dir.filePath(QStringLiteral("pids"));
    bool resumed = false;
    // The coroutine uses the captures through the lambda object, so the lambda is kept in a
    // variable that outlives the task. The script and file are taken by value and live in the
    // coroutine itself.
    const auto left = [&runner, &resumed](QString script, QString file) -> QCoro::Task<> {
        const QStringList arguments{QStringLiteral("-c"), script, QStringLiteral("sh"), file};
        try {
            co_await runner.run(QStringLiteral("sh"), arguments);
        } catch (...) {
        }
        // Reached after a result as well as after an exception, so a false flag later means that
        // the coroutine was not continued in either way.
        resumed = true;
    };
    // A child that takes SIGTERM, one that ignores it, and a leader that ignores it too.
    auto task = left(QStringLiteral("sleep 30 & echo $! >> \"$1\"; "
                                    "(trap '' TERM; exec sleep 31) & echo $! >> \"$1\"; "
                                    "trap '' TERM; echo $$ >> \"$1\"; wait"),
                     pids);
    QList<qint64> started;
    for (int i = 0; i < 500 && started.size() < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
        QFile file(pids);
        // The whole file is read again in each round, so the ids of the round before must go or
        // they would be counted twice.
        started.clear();
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.trimmed().toLongLong() > 0)
                    started.append(line.trimmed().toLongLong());
            }
        }
    }
    ASSERT_EQ(started.size(), 3);

    // Two of the three processes ignore SIGTERM, so they can end only by the kill that follows the
    // 300 ms grace.
    SystemCommandRunner::endAll(300ms);
    for (const qint64 pid : std::as_const(started)) {
        for (int i = 0; i < 100 && processRunning(pid); ++i)
            QThread::msleep(20);
        EXPECT_FALSE(processRunning(pid)) << pid;
    }
    // A resumption that was merely queued would run here; without this step the flag could be
    // false just because the event loop had not turned.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_FALSE(resumed);
    EXPECT_FALSE(task.isReady());

    // Later commands run as before.
    EXPECT_TRUE(runAsync(runner.exists(QStringLiteral("sh"))));
}

TEST(CommandRunner, SpawnStartsDetachedWithTheArguments)
{
    test::FakeTools tools;
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("done"));
    // The marker is the second argument. If "first arg" were split at its space, $2 would be "arg"
    // and the marker would not appear.
    tools.add(QStringLiteral("corvana-detached"), "touch \"$2\"");
    const SystemCommandRunner runner;
    runner.spawn(QStringLiteral("corvana-detached"), {QStringLiteral("first arg"), marker});
    // spawn gives nothing to await, so the marker is polled for about 2 s.
    for (int i = 0; i < 100 && !QFile::exists(marker); ++i)
        QThread::msleep(20);
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_EQ(tools.recordedArguments(QStringLiteral("corvana-detached")),
              (QStringList{QStringLiteral("first arg"), marker}));
}
