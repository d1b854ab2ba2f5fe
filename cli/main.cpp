// corvana: the studio's services on the command line, without a window.
#include "cli.h"

#include "build_info.h"
#include "services/media/tool_path.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <memory>

namespace corvana::cli {

QTextStream& out()
{
    // One stream, built at the first call and shared by the whole program. It buffers, and err()
    // has a buffer of its own, so text appears in order across the two only where callers flush;
    // runAndQuit flushes what is left.
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

QString singleText(const QStringList& arguments, const char* what)
{
    // An unquoted text arrives split: `corvana chat hello there` gives two arguments and is
    // refused with the hint to quote it.
    if (arguments.size() != 1)
        throw UsageError(std::string("takes one ") + what + " (quote it)");
    QString text = arguments.first().trimmed();
    if (text.isEmpty())
        throw UsageError(std::string("the ") + what + " is empty");
    return text;
}

std::string quoted(const QString& text)
{
    return "\"" + text.toStdString() + "\"";
}

bool ArgumentReader::next()
{
    // The index starts at -1, so the first call lands on argument 0. value() may have moved it
    // onto an option's value, which this step then passes over.
    if (++m_index >= m_arguments.size())
        return false;
    m_current = m_arguments[m_index];
    m_inlineValue.reset();
    // "--out=a=b" becomes "--out" with the value "a=b", since the split is at the first "=".
    // "--out=" keeps an empty inline value, which value() returns rather than taking the next
    // argument. "-o=x" and a positional "a=b" stay whole.
    if (m_current.startsWith(u"--") && m_current.contains(u'=')) {
        m_inlineValue = m_current.section(u'=', 1);
        m_current = m_current.section(u'=', 0, 0);
    }
    return true;
}

QString ArgumentReader::value()
{
    if (m_inlineValue)
        return *m_inlineValue;
    if (m_index + 1 >= m_arguments.size())
        throw UsageError(m_current.toStdString() + " needs a value");
    return m_arguments[++m_index];
}

QString runtimeOption(const QString& value)
{
    if (value != u"ffmpeg" && value != u"motion" && value != u"remotion")
        throw UsageError("unknown runtime " + quoted(value) + " (use ffmpeg, motion or remotion)");
    return value;
}

VideoAspect aspectOption(const QString& value)
{
    // Rethrown as a UsageError, a mistyped value ends in dispatch with status 2.
    try {
        return aspectFromName(value);
    } catch (const VideoFormatError&) {
        throw UsageError("unknown format " + quoted(value) + " (use 16:9, 9:16 or 1:1)");
    }
}

VideoSize sizeOption(const QString& value)
{
    try {
        return sizeFromName(value);
    } catch (const VideoFormatError&) {
        throw UsageError("unknown size " + quoted(value) + " (use 720p, 1080p or 2160p)");
    }
}

namespace {

struct Command {
    const char* name;
    const char* usage;
    QCoro::Task<int> (*run)(QStringList arguments);
};

// Both the lookup in dispatch and the usage text walk this table, so a new row makes a command
// runnable and listed.
const Command commands[] = {
    // agent
    {"plan", "corvana plan \"BRIEF\" | --script FILE.md", planCommand},
    {"chat", "corvana chat \"LINE\"", chatCommand},
    // media
    {"render",
     "corvana render PAYLOAD.json [-o OUT.mp4] [--runtime ffmpeg|motion|remotion] "
     "[--voice NAME] [--format 16:9|9:16|1:1] [--size 720p|1080p|2160p] "
     "[--captions burn|files|both|none] [--quality draft|standard] "
     "[--music FILE [--music-volume DB]]",
     renderCommand},
    {"batch",
     "corvana batch LIST --out DIR [--script] [--runtime ffmpeg|motion|remotion] "
     "[--voice NAME]",
     batchCommand},
    {"voices", "corvana voices", voicesCommand},
    {"doctor", "corvana doctor", doctorCommand},
    // accounts (the password is read from standard input)
    {"account",
     "corvana account register EMAIL [--name NAME] [--consent] | login EMAIL | status | logout",
     accountCommand},
};

void printUsage(QTextStream& stream)
{
    stream << "usage:\n";
    for (const Command& command : commands)
        stream << "  " << command.usage << '\n';
    stream.flush();
}

QCoro::Task<int> dispatch(QStringList arguments)
{
    if (arguments.isEmpty() || arguments.first() == u"--help" || arguments.first() == u"-h") {
        // Help that was asked for goes to standard output with status 0; a bare `corvana` is bad
        // input, so the same text goes to standard error with status 2.
        printUsage(arguments.isEmpty() ? err() : out());
        co_return arguments.isEmpty() ? badInput : ok;
    }
    if (arguments.first() == u"--version") {
        out() << "corvana " << build::version << '\n';
        co_return ok;
    }
    const QString name = arguments.takeFirst();
    for (const Command& command : commands) {
        if (name != QLatin1String(command.name))
            continue;
        if (arguments.contains(u"--help") || arguments.contains(u"-h")) {
            out() << "usage: " << command.usage << '\n';
            co_return ok;
        }
        try {
            // Awaited inside the try because a task's exception is rethrown at the co_await.
            // UsageError is caught first: it is a std::exception too and would otherwise end with
            // status 1.
            co_return co_await command.run(arguments);
        } catch (const UsageError& error) {
            err() << "corvana " << name << ": " << error.what() << '\n';
            co_return badInput;
        } catch (const std::exception& error) {
            err() << error.what() << '\n';
            co_return failed;
        }
    }
    err() << "corvana: unknown command \"" << name << "\"\n";
    printUsage(err());
    co_return badInput;
}

QCoro::Task<> runAndQuit(QStringList arguments)
{
    const int status = co_await dispatch(std::move(arguments));
    out().flush();
    err().flush();
    QCoreApplication::exit(status);
}

} // namespace

} // namespace corvana::cli

int main(int argc, char** argv)
{
    QStringList early;
    for (int i = 1; i < argc; ++i)
        early.append(QString::fromLocal8Bit(argv[i]));
    // Drawing frames needs QtGui's fonts and painting, never a display: the offscreen platform.
    std::unique_ptr<QCoreApplication> application;
    // The platform variable is read while QGuiApplication is constructed, so it is set first. The
    // choice is made from argv because no application object exists yet to ask.
    if (corvana::cli::drawsScenes(early)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("corvana"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(corvana::build::version));
    corvana::useBundledTools();
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    // Queued until the event loop runs: a command such as --version finishes without suspending,
    // and an exit() called before exec() would have no effect, leaving the program waiting.
    QTimer::singleShot(0, &app, [arguments] { corvana::cli::runAndQuit(arguments); });
    return QCoreApplication::exec();
}
