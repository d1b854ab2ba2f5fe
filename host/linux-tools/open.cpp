// open: opens files, folders and URLs with the desktop's default application, like the macOS
// tool:
//   open PATH|URL ...      open each with its default application (xdg-open)
//   open -R PATH ...       show each in the file manager, selected where the file manager can
//                          (org.freedesktop.FileManager1.ShowItems), else open its folder
#include "tool_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>

using namespace corvana::tools;
using namespace Qt::StringLiterals;

namespace {

const QString tool = u"open"_s;

bool looksLikeUrl(const QString& text)
{
    static const QRegularExpression scheme(u"^[A-Za-z][A-Za-z0-9+.-]+:"_s);
    return scheme.match(text).hasMatch();
}

int xdgOpen(const QString& target)
{
    // Paths are absolute and URLs begin with their scheme, so the target can never be read as
    // an option of xdg-open.
    const ProcessOutcome outcome =
        runProgram({u"xdg-open"_s, {target}, Output::forward, std::chrono::seconds(60)});
    if (!outcome.started)
        return fail(tool, u"xdg-open is not installed (install xdg-utils)"_s);
    if (!outcome.succeeded())
        return fail(tool, u"could not open "_s + target);
    return 0;
}

// Only our own percent-encoded URI goes into the GVariant text, so quotes in a file name can
// never break out of it.
QString fileUri(const QString& absolutePath)
{
    return u"file://"_s + QString::fromLatin1(QUrl::toPercentEncoding(absolutePath, "/"));
}

bool sessionBusAvailable()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + u"/bus"_s);
}

bool showInFileManager(const QString& absolutePath)
{
    if (!sessionBusAvailable() || findProgram(u"gdbus"_s).isEmpty())
        return false;
    const ProcessOutcome outcome = runProgram(
        {u"gdbus"_s,
         {u"call"_s, u"--session"_s, u"--timeout"_s, u"5"_s, u"--dest"_s,
          u"org.freedesktop.FileManager1"_s, u"--object-path"_s, u"/org/freedesktop/FileManager1"_s,
          u"--method"_s, u"org.freedesktop.FileManager1.ShowItems"_s,
          u"['"_s + fileUri(absolutePath) + u"']"_s, u""_s},
         Output::discard,
         std::chrono::seconds(10)});
    return outcome.succeeded();
}

int reveal(const QString& argument)
{
    QString path = argument;
    if (path.startsWith(u"file:"_s, Qt::CaseInsensitive))
        path = QUrl(argument).toLocalFile();
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists())
        return fail(tool, u"The file "_s + QDir(QDir::currentPath()).absoluteFilePath(path) +
                              u" does not exist."_s);
    const QString absolute = QDir::cleanPath(file.absoluteFilePath());
    if (showInFileManager(absolute))
        return 0;
    return xdgOpen(QFileInfo(absolute).absolutePath());
}

int openOne(const QString& argument)
{
    const QFileInfo file(argument);
    if (!argument.isEmpty() && file.exists())
        return xdgOpen(QDir::cleanPath(file.absoluteFilePath()));
    if (looksLikeUrl(argument))
        return xdgOpen(argument);
    return fail(tool, u"The file "_s + QDir(QDir::currentPath()).absoluteFilePath(argument) +
                          u" does not exist."_s);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    bool revealMode = false;
    QStringList targets;
    bool optionsEnded = false;
    for (const QString& arg : std::as_const(args)) {
        if (!optionsEnded && arg == u"--"_s)
            optionsEnded = true;
        else if (!optionsEnded && arg == u"-R"_s)
            revealMode = true;
        else if (!optionsEnded && arg.startsWith(u'-') && arg.size() > 1) {
            printError(tool, u"unsupported option "_s + arg);
            std::fputs("usage: open [-R] path-or-url ...\n", stderr);
            return 1;
        } else
            targets.append(arg);
    }
    if (targets.isEmpty()) {
        std::fputs("usage: open [-R] path-or-url ...\n", stderr);
        return 1;
    }
    int status = 0;
    for (const QString& target : std::as_const(targets)) {
        if ((revealMode ? reveal(target) : openOne(target)) != 0)
            status = 1;
    }
    return status;
}
