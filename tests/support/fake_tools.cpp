/*
 * Writes shell scripts into a temporary folder that leads PATH, and reads back what they recorded
 * and whether processes they started still run. Construction saves PATH and destruction puts it
 * back, also after isolate has replaced it. A script records its arguments under a lock and then
 * runs its body.
 */
#include "fake_tools.h"

#include <QFile>

#include <cstdlib>

namespace corvana::test {

FakeTools::FakeTools()
{
    // Kept apart from the value because qgetenv gives an empty array for an unset variable too.
    m_hadPath = qEnvironmentVariableIsSet("PATH");
    m_savedPath = qgetenv("PATH");
    qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + m_savedPath);
}

FakeTools::~FakeTools()
{
    if (m_hadPath)
        qputenv("PATH", m_savedPath);
    else
        qunsetenv("PATH");
}

void FakeTools::add(const QString& name, const QByteArray& body, const QByteArray& recording)
{
    QFile file(m_dir.filePath(name));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // mkdir is atomic: the lock of every shell, macOS's too. One left by a killed run is
    // given up on after five seconds.
    file.write(
        "#!/bin/sh\nfake_wait=0\nuntil mkdir \"$0.lock\" 2>/dev/null || [ $fake_wait -ge 500 ]; do "
        "fake_wait=$((fake_wait + 1)); sleep 0.01; done\n"
        ": > \"$0.args\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> "
        "\"$0.args\"; done\n");
    file.write(recording);
    // The lock goes before the body runs, so a tool that takes long does not hold up another call
    // of the same tool.
    file.write("\nrmdir \"$0.lock\" 2>/dev/null\n");
    file.write(body);
    file.write("\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QStringList FakeTools::recordedArguments(const QString& name) const
{
    QFile file(m_dir.filePath(name + QStringLiteral(".args")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void FakeTools::isolate(const QString& extra)
{
    QByteArray value = m_dir.path().toLocal8Bit();
    if (!extra.isEmpty())
        value += ':' + extra.toLocal8Bit();
    qputenv("PATH", value);
}

qint64 readPid(const QString& pidFile)
{
    QFile file(pidFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

bool processRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may hold a ')' itself, so the last one counts: in
    // "42 (a) b) S 1" it is at 8 and the state letter at 10.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

bool processRunning(const QString& pidFile)
{
    return processRunning(readPid(pidFile));
}

} // namespace corvana::test
