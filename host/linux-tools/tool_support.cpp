/*
 * Runs external programs, reports errors on standard error and plays audio files. runProgram finds
 * the program, sets up its streams and starts it; finish then waits for it and gathers the result.
 * A missing program, a timeout and a failed exit are all reported through ProcessOutcome rather
 * than thrown. playAudio builds on this by trying one player after another until one succeeds. No
 * state is kept between calls.
 */
#include "tool_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

namespace corvana::tools {

using namespace Qt::StringLiterals;

QString findProgram(const QString& name)
{
    // An absolute path skips the PATH search and is returned unchanged if it can be executed.
    if (QFileInfo(name).isAbsolute())
        return QFileInfo(name).isExecutable() ? name : QString();
    return QStandardPaths::findExecutable(name);
}

namespace {

// Has to be called before the process starts. With forward or discard nothing is captured, so both
// output fields of the outcome stay empty.
void applyOutput(QProcess& process, Output output)
{
    switch (output) {
    case Output::capture:
        process.setProcessChannelMode(QProcess::SeparateChannels);
        break;
    case Output::forward:
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        break;
    case Output::discard:
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        break;
    }
}

// Expects a process on which start() has been called.
ProcessOutcome finish(QProcess& process, std::chrono::milliseconds timeout)
{
    ProcessOutcome outcome;
    if (!process.waitForStarted(10000)) {
        outcome.standardError = process.errorString().toLocal8Bit();
        return outcome;
    }
    outcome.started = true;
    // The longest limit used here, 12 hours, is 43,200,000 milliseconds and fits in an int.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        // Kill it so that a stuck engine never keeps writing after we have given up.
        process.kill();
        // Gives the killed process up to two seconds to end, so that it can be collected.
        process.waitForFinished(2000);
        outcome.timedOut = true;
    }
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = process.readAllStandardError();
    // A crash or a timeout leaves the code at -1, so it can't be mistaken for an exit status of
    // the program.
    if (!outcome.timedOut && process.exitStatus() == QProcess::NormalExit)
        outcome.exitCode = process.exitCode();
    return outcome;
}

} // namespace

ProcessOutcome runProgram(const RunRequest& request)
{
    const QString program = findProgram(request.program);
    if (program.isEmpty()) {
        ProcessOutcome missing;
        missing.standardError = request.program.toLocal8Bit() + " is not installed";
        return missing;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(request.arguments);
    // A program that reads standard input meets its end at once instead of waiting or taking input
    // meant for the tool.
    process.setStandardInputFile(QProcess::nullDevice());
    applyOutput(process, request.output);
    // The engine ends with the tool: a cancelled or killed `say` leaves nothing writing behind.
    process.setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the tool died before prctl took effect, the signal would never come; a changed parent
        // id shows this. _exit ends the child without running the exit handlers copied from the
        // tool.
        if (::getppid() != parent)
            ::_exit(127);
    });
    process.start();
    return finish(process, request.timeout);
}

void printError(const QString& tool, const QString& message)
{
    // The line is built whole and written in one call, in the encoding of the user's locale.
    const QByteArray line = (tool + u": "_s + message + u'\n').toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

int fail(const QString& tool, const QString& message)
{
    printError(tool, message);
    return 1;
}

QString lastLine(const QByteArray& text)
{
    const QStringList lines = QString::fromLocal8Bit(text).split(u'\n', Qt::SkipEmptyParts);
    // Searches from the end; trimming also removes a carriage return and passes over lines of
    // blanks. "a\nno file\r\n  \n" gives "no file".
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

namespace {

// aplay reads WAV only, so anything else is decoded by ffmpeg into aplay's standard input.
ProcessOutcome playThroughAplay(const QString& path)
{
    const bool isWav = path.endsWith(u".wav"_s, Qt::CaseInsensitive);
    const QString ffmpeg = findProgram(u"ffmpeg"_s);
    if (isWav || ffmpeg.isEmpty())
        return runProgram({u"aplay"_s, {u"-q"_s, path}, Output::forward, std::chrono::hours(12)});

    QProcess decoder;
    QProcess player;
    // The pipe between the two must be set up before either of them starts.
    decoder.setStandardOutputProcess(&player);
    decoder.setStandardInputFile(QProcess::nullDevice());
    decoder.setStandardErrorFile(QProcess::nullDevice());
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.setProgram(findProgram(u"aplay"_s));
    player.setArguments({u"-q"_s, u"-"_s});
    decoder.setProgram(ffmpeg);
    decoder.setArguments({u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-nostdin"_s, u"-i"_s,
                          path, u"-f"_s, u"wav"_s, u"-"_s});
    player.start();
    decoder.start();
    // Waits for decoding without a limit; the player may still have sound to finish, which finish
    // then waits for.
    decoder.waitForFinished(-1);
    return finish(player, std::chrono::hours(12));
}

} // namespace

int playAudio(const QString& tool, const QString& absolutePath, double volume, double seconds)
{
    bool anyPlayer = false;
    QString reason;

    if (!findProgram(u"ffplay"_s).isEmpty()) {
        anyPlayer = true;
        QStringList arguments{u"-nodisp"_s, u"-autoexit"_s, u"-loglevel"_s, u"quiet"_s};
        // A negative volume leaves the player at its own level, and anything above 1 is capped.
        // Half volume is 50 here and 32768 for paplay.
        if (volume >= 0.0)
            arguments << u"-volume"_s << QString::number(qRound(qMin(volume, 1.0) * 100.0));
        if (seconds > 0.0)
            arguments << u"-t"_s << QString::number(seconds, 'f', 3);
        arguments << absolutePath;
        // The default limit of three minutes would cut off long speech, hence 12 hours.
        const ProcessOutcome outcome =
            runProgram({u"ffplay"_s, arguments, Output::forward, std::chrono::hours(12)});
        if (outcome.succeeded())
            return 0;
        // Each later failure replaces this, so the final message names the last player tried.
        reason = u"ffplay failed"_s;
    }
    if (!findProgram(u"paplay"_s).isEmpty()) {
        anyPlayer = true;
        QStringList arguments;
        if (volume >= 0.0)
            arguments << u"--volume=%1"_s.arg(qRound(qMin(volume, 1.0) * 65536.0));
        arguments << absolutePath;
        const ProcessOutcome outcome =
            runProgram({u"paplay"_s, arguments, Output::forward, std::chrono::hours(12)});
        if (outcome.succeeded())
            return 0;
        reason = u"paplay failed"_s;
    }
    if (!findProgram(u"aplay"_s).isEmpty()) {
        anyPlayer = true;
        if (playThroughAplay(absolutePath).succeeded())
            return 0;
        reason = u"aplay failed"_s;
    }
    // Tells a machine without a player from one where each player found has failed.
    if (!anyPlayer)
        return fail(tool,
                    u"no audio player found (install ffmpeg, pulseaudio-utils or alsa-utils)"_s);
    return fail(tool, u"could not play "_s + absolutePath + u" ("_s + reason + u')');
}

} // namespace corvana::tools
