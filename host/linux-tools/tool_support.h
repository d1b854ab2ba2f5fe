#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// Shared plumbing of the Linux stand-ins for the macOS speech and file tools. Every program is
// started with an argument vector; nothing here ever goes through a shell.
namespace corvana::tools {

struct ProcessOutcome {
    bool started = false;  // false: not installed, or it could not be started
    bool timedOut = false; // ended by us after the time limit
    int exitCode = -1;     // -1 unless it exited normally
    QByteArray standardError;
    QByteArray standardOutput;

    [[nodiscard]] bool succeeded() const { return started && !timedOut && exitCode == 0; }
};

enum class Output { capture, forward, discard };

struct RunRequest {
    QString program; // a bare name looked up on PATH, or an absolute path
    QStringList arguments;
    Output output = Output::capture;
    std::chrono::milliseconds timeout = std::chrono::minutes(3);
};

// The absolute path of a program on PATH, empty when it is not installed.
[[nodiscard]] QString findProgram(const QString& name);

// Runs to completion (or the time limit, after which it is killed).
ProcessOutcome runProgram(const RunRequest& request);

// "tool: message" on standard error.
void printError(const QString& tool, const QString& message);
// "tool: message" on standard error and exit status 1, for main to return.
int fail(const QString& tool, const QString& message);

// The last non-empty line of a tool's error output, for a short message of our own.
[[nodiscard]] QString lastLine(const QByteArray& text);

// Plays an audio file and returns when it is done: ffplay, else paplay, else aplay (fed a WAV
// by ffmpeg when the file is not one). A player that fails hands over to the next one.
// Returns 0 on success; otherwise prints why and returns non-zero.
int playAudio(const QString& tool, const QString& absolutePath, double volume = -1.0,
              double seconds = -1.0);

} // namespace corvana::tools
