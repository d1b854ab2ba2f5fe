// afplay: plays an audio file and returns when it has finished, like the macOS tool:
//   afplay [-v VOLUME] [-t SECONDS] [--] FILE
// Players, in order: ffplay, paplay, aplay.
#include "tool_support.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

using namespace corvana::tools;
using namespace Qt::StringLiterals;

namespace {

const QString tool = u"afplay"_s;

// Returns the exit status, so main can end with it directly.
int usage(const QString& problem)
{
    printError(tool, problem);
    std::fputs("usage: afplay [-v volume 0..1] [-t seconds] audio-file\n", stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    // -1 marks an option that was not given. It cannot clash with a user's value, because the
    // parser refuses negative numbers.
    double volume = -1.0;
    double seconds = -1.0;
    QString file;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // The argument after -- is the file even when it begins with a dash, as in "afplay --
        // -take.wav".
        if (arg == u"--"_s) {
            if (i + 1 < args.size())
                file = args.at(i + 1);
            if (i + 2 < args.size())
                return usage(u"only one file can be played"_s);
            break;
        }
        if (arg == u"-v"_s || arg == u"--volume"_s || arg == u"-t"_s || arg == u"--time"_s) {
            bool ok = false;
            // With no argument left, ok stays false, so a trailing -v is refused just like "-v
            // abc".
            const double value = i + 1 < args.size() ? args.at(i + 1).toDouble(&ok) : 0.0;
            if (!ok || value < 0.0)
                return usage(u"option "_s + arg + u" needs a number"_s);
            const bool isVolume = arg == u"-v"_s || arg == u"--volume"_s;
            (isVolume ? volume : seconds) = value;
            // Steps over the value, which would otherwise be taken for the file.
            ++i;
        } else if (arg == u"-q"_s || arg == u"-r"_s) {
            ++i; // quality and rate: accepted for compatibility, playback is at normal speed
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            return usage(u"unknown option "_s + arg);
        } else if (file.isEmpty()) {
            // A lone "-" also lands here and is looked up as an ordinary file name.
            file = arg;
        } else {
            return usage(u"only one file can be played"_s);
        }
    }
    if (file.isEmpty())
        return usage(u"no file given"_s);

    const QFileInfo info(file);
    // A folder exists but is not a file, so it gets the "cannot read" message.
    if (!info.isFile() || !info.isReadable())
        return fail(tool,
                    file + (info.exists() ? u": cannot read the file"_s : u": no such file"_s));
    // An absolute path begins with a slash, so a name such as -take.wav cannot look like a
    // player's option.
    return playAudio(tool, info.absoluteFilePath(), volume, seconds);
}
