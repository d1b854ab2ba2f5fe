// say: speaks text with the best offline speech engine installed, or writes it to an audio
// file, accepting the macOS tool's options:
//   say [-v VOICE] [-r RATE] [-o OUT.aiff] [-f FILE | [--] TEXT...]
//   say -v ?            lists the English voices, best first, one "Name  locale  # sample" a line
#include "say_voices.h"
#include "tool_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>

using namespace corvana::tools;
using namespace Qt::StringLiterals;

namespace {

const QString tool = u"say"_s;

// Filled by parse and read by run. An empty voice means the best one, an empty output means play
// aloud, and an unset rate leaves the engine at its own speed.
struct Options {
    QString voice;
    QString output;
    QString inputFile;
    std::optional<double> rate;
    QStringList words;
    bool listVoices = false;
};

// Thrown by takeValue and parse and caught in run, which prints the message with the usage text
// and returns 1.
struct UsageError {
    QString message;
};

// An option's value: "-v NAME", "-vNAME", "--voice NAME" or "--voice=NAME".
QString takeValue(const QStringList& args, qsizetype& i, const QString& flag)
{
    const QString& arg = args.at(i);
    // "--voice=Kate" has its first '=' at index 7, so the value is "Kate"; "--voice=" gives an
    // empty value rather than an error.
    const qsizetype equals = arg.indexOf(u'=');
    if (arg.startsWith(u"--"_s) && equals > 0)
        return arg.mid(equals + 1);
    // The value is joined to a short option: "-r180" gives "180".
    if (!arg.startsWith(u"--"_s) && arg.size() > 2)
        return arg.mid(2);
    if (i + 1 >= args.size())
        throw UsageError{u"option "_s + flag + u" needs a value"_s};
    // Moving the caller's index on keeps parse from taking the value for the first word of the
    // text. The next argument is taken whatever it looks like, so "-o -f" names a file "-f".
    return args.at(++i);
}

// Reads the arguments from left to right until the text begins. A repeated option replaces its
// earlier value. Throws UsageError for an unknown option, a missing value or a rate out of range.
Options parse(const QStringList& args)
{
    Options options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // Matches each spelling that takeValue can split, so the two must change together. A short
        // option claims whatever is joined to it: "-version" is -v with the value "ersion". Long
        // names must be complete.
        const auto is = [&](const char16_t* shortFlag, const char16_t* longFlag) {
            const QString s = QString::fromUtf16(shortFlag);
            const QString l = QString::fromUtf16(longFlag);
            return arg == s || arg == l ||
                   (arg.startsWith(s) && arg.size() > 2 && arg.at(1) != u'-') ||
                   arg.startsWith(l + u'=');
        };
        // Has to come before the tests for a dash, which would reject "--" as an unknown option.
        // What follows is text even when it starts with a dash.
        if (arg == u"--"_s) {
            options.words += args.mid(i + 1);
            break;
        }
        // "say hello -v Kate" therefore speaks all three words.
        if (!arg.startsWith(u'-') || arg == u"-"_s) {
            // The first word ends the options, as with macOS.
            options.words += args.mid(i);
            break;
        }
        if (is(u"-v", u"--voice")) {
            options.voice = takeValue(args, i, u"-v"_s);
            if (options.voice == u"?"_s)
                options.listVoices = true;
        } else if (is(u"-o", u"--output-file")) {
            options.output = takeValue(args, i, u"-o"_s);
        } else if (is(u"-f", u"--input-file")) {
            options.inputFile = takeValue(args, i, u"-f"_s);
        } else if (is(u"-r", u"--rate")) {
            const QString value = takeValue(args, i, u"-r"_s);
            bool ok = false;
            const double rate = value.toDouble(&ok);
            // Both bounds are allowed. The lower one also keeps zero away from the division by the
            // rate in synthesizeWav.
            if (!ok || rate < 30.0 || rate > 1000.0)
                throw UsageError{u"rate must be a number of words per minute (30 to 1000)"_s};
            options.rate = rate;
        } else {
            throw UsageError{u"unknown option "_s + arg};
        }
    }
    return options;
}

// An input file wins over words, and words win over standard input. No value means that the source
// could not be opened; an empty text is a valid result.
std::optional<QString> readText(const Options& options)
{
    if (!options.inputFile.isEmpty()) {
        QFile file;
        // The comma expression sets a file name only when a real file is meant; "-" reads the
        // standard input that is already open.
        const bool opened = options.inputFile == u"-"_s ? file.open(stdin, QIODevice::ReadOnly)
                                                        : (file.setFileName(options.inputFile),
                                                           file.open(QIODevice::ReadOnly));
        if (!opened)
            return std::nullopt;
        return QString::fromUtf8(file.readAll());
    }
    if (!options.words.isEmpty())
        return options.words.join(u' ');
    // With neither file nor words this reads to the end of standard input, so at a terminal it
    // waits for the user to end the input.
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(input.readAll());
}

// Converts the engine's WAV into the output file; the format follows the extension: WAV for
// ".wav", otherwise big-endian 16-bit AIFF. Written beside the target and renamed into place,
// so a failed run never leaves half a file under the final name.
std::optional<QString> writeOutput(const QString& wav, const QString& output)
{
    // The absolute path puts the temporary file in the target's own folder, and so normally on the
    // same file system, which the rename below needs.
    const QFileInfo target(output);
    const bool wantWav = target.suffix().compare(u"wav"_s, Qt::CaseInsensitive) == 0;
    QTemporaryFile partial(target.absolutePath() + u"/.say-XXXXXX"_s +
                           (wantWav ? u".wav"_s : u".aiff"_s));
    if (!partial.open())
        return u"cannot write "_s + output + u": "_s + partial.errorString();
    // Closing keeps the file on disk under its unique name, for the converter to open by path. It
    // is deleted when partial goes out of scope, which cleans up after each early return.
    partial.close();
    const QString partialPath = partial.fileName();

    // sox first: it starts in a tenth of ffmpeg's time. No comment chunk, so the same speech
    // always gives the same file.
    ProcessOutcome outcome;
    if (!findProgram(u"sox"_s).isEmpty()) {
        // sox applies these options to the file name that follows them, hence --no-glob twice: it
        // stops a '*' or '[' in a folder name from acting as a wildcard.
        outcome = runProgram({u"sox"_s,
                              {u"--no-glob"_s, wav, u"--comment"_s, QString(), u"-t"_s,
                               wantWav ? u"wav"_s : u"aiff"_s, u"-e"_s, u"signed-integer"_s,
                               u"-b"_s, u"16"_s, u"--no-glob"_s, partialPath}});
    } else if (!findProgram(u"ffmpeg"_s).isEmpty()) {
        // -y is needed because the temporary file already exists. AIFF stores its samples
        // big-endian and WAV little-endian, hence the two codecs.
        outcome = runProgram(
            {u"ffmpeg"_s,
             {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-nostdin"_s, u"-y"_s, u"-i"_s, wav,
              u"-map_metadata"_s, u"-1"_s, u"-f"_s, wantWav ? u"wav"_s : u"aiff"_s, u"-c:a"_s,
              wantWav ? u"pcm_s16le"_s : u"pcm_s16be"_s, partialPath}});
    } else {
        return u"cannot write audio files: install sox or ffmpeg"_s;
    }
    if (!outcome.succeeded()) {
        const QString detail = lastLine(outcome.standardError);
        return u"cannot convert the speech to "_s + output +
               (detail.isEmpty() ? QString() : u": "_s + detail);
    }

    std::error_code error;
    // Replaces an existing target in one step. The error_code form reports a failure instead of
    // throwing.
    std::filesystem::rename(QFile::encodeName(partialPath).toStdString(),
                            QFile::encodeName(target.absoluteFilePath()).toStdString(), error);
    if (error)
        return u"cannot write "_s + output + u": "_s + QString::fromStdString(error.message());
    // The rename has used up the temporary name, so partial has nothing left to delete.
    partial.setAutoRemove(false);
    // Temporary files are private; the result gets the permissions of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(target.absoluteFilePath()).constData(), 0666 & ~mask);
    return std::nullopt;
}

// With no engine installed the listing is empty and the status is still 0.
int listVoices()
{
    QByteArray listing;
    for (const Voice& voice : installedVoices())
        listing += listingLine(voice).toUtf8() + '\n';
    std::fwrite(listing.constData(), 1, static_cast<size_t>(listing.size()), stdout);
    return 0;
}

int run(const QStringList& args)
{
    Options options;
    try {
        options = parse(args);
    } catch (const UsageError& error) {
        printError(tool, error.message);
        std::fputs("usage: say [-v voice] [-r rate] [-o out.aiff] [-f file | [--] text ...]\n"
                   "       say -v '?'   (list the voices)\n",
                   stderr);
        return 1;
    }
    // Comes before readText, so that listing the voices never waits for standard input.
    if (options.listVoices)
        return listVoices();

    const std::optional<QString> text = readText(options);
    if (!text)
        return fail(tool, u"cannot read the text from "_s + options.inputFile);

    const QList<Voice> voices = installedVoices();
    const std::optional<VoiceChoice> choice = chooseVoice(voices, options.voice);
    if (!choice)
        return fail(tool, u"no speech engine is installed (install flite or espeak-ng)"_s);
    // The note is only a warning: speech goes on with the substitute voice and the exit status is
    // unaffected.
    if (!choice->note.isEmpty())
        printError(tool, choice->note);

    // Deleted with its contents when run returns, so the WAV lasts through playback or conversion.
    QTemporaryDir scratch(QDir::tempPath() + u"/corvana-say-XXXXXX"_s);
    if (!scratch.isValid())
        return fail(tool, u"cannot create a temporary folder"_s);
    const QString wav = scratch.filePath(u"speech.wav"_s);
    // A value here is the reason for a failure; an empty optional means success. writeOutput
    // follows the same rule.
    if (const auto problem = synthesizeWav({choice->voice, *text, wav, options.rate}))
        return fail(tool, *problem);

    if (options.output.isEmpty())
        return playAudio(tool, wav);
    if (const auto problem = writeOutput(wav, options.output))
        return fail(tool, *problem);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before arguments() is called; the first entry there is the program's own name.
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return run(args);
}
