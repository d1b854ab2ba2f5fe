#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs the real Linux tool stand-ins of the build tree, and the ffmpeg tools that check them.
namespace corvana::test {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The folder the build puts the stand-ins in: CORVANA_TOOLS_DIR, else the build tree's.
QString toolsDir();
QString toolPath(const QString& name);

struct ToolCall {
    QStringList arguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString workingDirectory;
    QByteArray input;
};

ToolRun runTool(const QString& name, const ToolCall& call);
ToolRun runTool(const QString& name, const QStringList& arguments);

// The environment with PATH replaced.
QProcessEnvironment withPath(const QString& path);

// A folder of symbolic links to the named programs of the system, to build a PATH that holds
// exactly those tools.
class ProgramLinks {
public:
    explicit ProgramLinks(const QString& folder)
        : m_folder(folder)
    {
    }
    void link(const QStringList& programs) const;
    [[nodiscard]] const QString& folder() const { return m_folder; }

private:
    QString m_folder;
};

struct Probe {
    QString formatName;
    QString codec;
    double seconds = -1.0;
};

// ffprobe's view of an audio file; seconds -1 when it cannot read it.
Probe probeAudio(const QString& path);

// A sine tone of the given length written by ffmpeg; the format follows the extension.
void writeTone(const QString& path, double seconds);

QByteArray fileBytes(const QString& path);

} // namespace corvana::test
