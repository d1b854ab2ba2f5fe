/*
 * Turns text into narration files by running the system's speech programs through the command
 * runner and reading what they print. A synthesis speaks into a numbered file in the media work
 * directory, then measures that file by handing the `afinfo` report to the duration parser; the
 * voice list comes from parsing the output of `say` in the same way. Both parsers are static and
 * work on plain text, so they need no installed tool. The file counter is the only state that
 * changes between calls.
 */
#include "services/media/tts_client.h"

#include "models/defaults.h"
#include "services/media/media_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace corvana {

using namespace Qt::StringLiterals;

QCoro::Task<TtsClip> TtsClient::synthesize(QString text, QString voice)
{
    const int number = m_counter++;
    QString work;
    try {
        work = mediaWorkDir();
    } catch (const MediaFolderError& error) {
        // A refused work folder surfaces as this client's own exception, before any program is
        // started.
        throw TtsException(QString::fromStdString(error.what()));
    }
    const QString path = work + u"/narration_"_s + QString::number(number) + u".aiff"_s;
    // The numbers start again with every program start: an earlier run's file must not pass for
    // this narration when `say` writes nothing.
    QFile::remove(path);
    // "--" keeps a text that begins with "-" from being read as an option.
    const QStringList arguments{u"-v"_s, voice, u"-o"_s, path, u"--"_s, text};
    const CommandResult result = co_await m_runner.run(u"say"_s, arguments);
    if (result.exitCode != 0)
        throw TtsException(u"say failed: "_s + result.stderrText.trimmed());
    const QFileInfo file(path);
    // A zero exit does not prove that a file was written: a missing one gives a clip of 0 bytes,
    // not an exception.
    TtsClip clip{path, voice, file.exists() ? file.size() : 0, 0.0};
    clip.seconds = co_await durationSeconds(m_runner, path);
    co_return clip;
}

QCoro::Task<QStringList> TtsClient::voices() const
{
    const QStringList arguments{u"-v"_s, u"?"_s};
    const CommandResult result = co_await m_runner.run(u"say"_s, arguments);
    if (result.exitCode != 0)
        co_return QStringList();
    co_return parseVoiceListing(result.stdoutText);
}

void TtsClient::play(const QString& path) const
{
    m_runner.spawn(u"afplay"_s, {path});
}

QCoro::Task<bool> TtsClient::health() const
{
    co_return co_await m_runner.exists(u"say"_s);
}

QCoro::Task<double> TtsClient::durationSeconds(const SystemCommandRunner& runner, QString path)
{
    try {
        const QStringList arguments{path};
        const CommandResult result = co_await runner.run(u"afinfo"_s, arguments);
        co_return parseDuration(result.stdoutText);
    } catch (const std::exception&) {
        co_return 0.0;
    }
}

QStringList TtsClient::parseVoiceListing(const QString& listing)
{
    static const QRegularExpression lineBreak(u"\\r?\\n"_s);
    // The lazy first group lets a name hold spaces: "Bad News   en_US   # Hello" gives "Bad News"
    // and "en_US". White space must follow the locale, so a line that ends right after it is
    // skipped.
    static const QRegularExpression voiceLine(u"^(.*?)\\s+([a-z]{2}[-_][A-Z]{2})\\s"_s);
    QStringList collected;
    for (const QString& line : listing.split(lineBreak)) {
        const QRegularExpressionMatch match = voiceLine.match(line);
        if (match.hasMatch() && match.capturedView(2).startsWith(u"en"))
            collected.append(match.captured(1).trimmed());
    }
    if (collected.isEmpty())
        return {defaultVoice()};

    QStringList ordered;
    // The default voice first, then macOS's other familiar English voices.
    const QStringList preferred{defaultVoice(), u"Alex"_s,  u"Daniel"_s,
                                u"Karen"_s,     u"Moira"_s, u"Tessa"_s};
    for (const QString& name : preferred) {
        if (collected.contains(name))
            ordered.append(name);
    }
    // The rest keep the listing's order, and a name listed twice is added once: Karen, Fred, Alex,
    // Fred becomes Alex, Karen, Fred when the default voice is not among them.
    for (const QString& name : std::as_const(collected)) {
        if (!ordered.contains(name))
            ordered.append(name);
    }
    return ordered;
}

double TtsClient::parseDuration(const QString& report)
{
    static const QRegularExpression pattern(u"estimated duration:\\s*([\\d.]+)"_s);
    const QRegularExpressionMatch match = pattern.match(report);
    if (!match.hasMatch())
        return 0.0;
    // The pattern accepts any run of digits and dots, so "1.2.3" matches but fails to convert and
    // counts as 0.
    bool ok = false;
    const double seconds = match.captured(1).toDouble(&ok);
    return ok ? seconds : 0.0;
}

} // namespace corvana
