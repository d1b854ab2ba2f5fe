/*
 * Starts the programs under test and the ffmpeg helpers as child processes and turns what they
 * print into plain values for the tests. A tool call runs start, input, end of input, wait and
 * read in that order, and any failure to start or finish is reported to gtest while the caller
 * still gets a result with exit code -1. The audio helpers look up ffprobe and ffmpeg through the
 * PATH of the test process instead of the tools folder.
 */
#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace corvana::test {

QString toolsDir()
{
    QString dir = qEnvironmentVariable("CORVANA_TOOLS_DIR");
    // A variable that is set but empty counts as unset.
    if (dir.isEmpty())
        dir = QString::fromUtf8(CORVANA_TEST_TOOLS_DIR);
    return dir;
}

QString toolPath(const QString& name)
{
    return QDir(toolsDir()).filePath(name);
}

ToolRun runTool(const QString& name, const ToolCall& call)
{
    QProcess process;
    // A name with a slash is taken as a path; a bare name is looked up in the tools folder, not on
    // PATH.
    process.setProgram(name.contains(u'/') ? name : toolPath(name));
    process.setArguments(call.arguments);
    process.setProcessEnvironment(call.environment);
    if (!call.workingDirectory.isEmpty())
        process.setWorkingDirectory(call.workingDirectory);
    process.start();
    ToolRun run;
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << name.toStdString();
        return run;
    }
    process.write(call.input);
    // Ends the child's standard input after the pending bytes; a tool that reads to the end would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed.
        process.waitForFinished();
        ADD_FAILURE() << name.toStdString() << " did not finish";
        return run;
    }
    // The exit code means nothing after a crash, so a crash gives -1 too.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

ToolRun runTool(const QString& name, const QStringList& arguments)
{
    // The other ToolCall members keep their defaults: the system environment, the current folder
    // and no input.
    return runTool(name, ToolCall{arguments});
}

QProcessEnvironment withPath(const QString& path)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), path);
    return environment;
}

void ProgramLinks::link(const QStringList& programs) const
{
    QDir().mkpath(m_folder);
    for (const QString& program : programs) {
        const QString target = QStandardPaths::findExecutable(program);
        // The assertion leaves only this function: links made so far stay, and the calling test
        // goes on.
        ASSERT_FALSE(target.isEmpty()) << program.toStdString() << " is not installed";
        QFile::link(target, QDir(m_folder).filePath(program));
    }
}

Probe probeAudio(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                   QStringLiteral("json"), QStringLiteral("-show_format"),
                   QStringLiteral("-show_streams"), path});
    process.waitForFinished(60000);
    // Output that is not JSON becomes an empty object, so the lookups below give empty texts and
    // seconds stays -1.
    const QJsonObject info = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    Probe probe;
    const QJsonObject format = info.value(QStringLiteral("format")).toObject();
    probe.formatName = format.value(QStringLiteral("format_name")).toString();
    const QJsonObject stream = info.value(QStringLiteral("streams")).toArray().first().toObject();
    probe.codec = stream.value(QStringLiteral("codec_name")).toString();
    // A file without samples has no container duration, only its stream's.
    for (const QJsonObject& object : {format, stream}) {
        bool ok = false;
        // ffprobe writes durations as JSON strings; a missing one is an empty text, which fails to
        // convert and moves on to the stream.
        const double seconds = object.value(QStringLiteral("duration")).toString().toDouble(&ok);
        if (ok) {
            probe.seconds = seconds;
            break;
        }
    }
    return probe;
}

void writeTone(const QString& path, double seconds)
{
    QProcess process;
    process.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=22050:duration=%1").arg(seconds), path});
    process.waitForFinished(60000);
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace corvana::test
