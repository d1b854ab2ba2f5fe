#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace corvana::test {

// A temporary folder of scripted stand-in programs, put first on PATH while it lives. Each
// tool records its argument vector, one argument a line, in <dir>/<name>.args.
class FakeTools {
public:
    FakeTools();
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // `body` is POSIX sh run after the arguments are recorded. `recording` runs before it,
    // under the same lock as the recording, so two runs at once keep their records apart.
    void add(const QString& name, const QByteArray& body, const QByteArray& recording = {});
    [[nodiscard]] QStringList recordedArguments(const QString& name) const;
    [[nodiscard]] QString path() const { return m_dir.path(); }
    // Replace PATH with only this folder (plus the given extra), to hide real tools.
    void isolate(const QString& extra = QString());

private:
    QTemporaryDir m_dir;
    QByteArray m_savedPath;
    bool m_hadPath = false;
};

// The process id a tool wrote into `pidFile`; 0 when there is none.
qint64 readPid(const QString& pidFile);
// Whether `pid` runs, and is not a zombie waiting for its parent.
bool processRunning(qint64 pid);
bool processRunning(const QString& pidFile);

} // namespace corvana::test
