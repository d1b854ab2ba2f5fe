/*
 * Turns narration into timed captions and writes them as SRT and WebVTT files beside the video.
 * Text is split into sentences, each sentence into cue texts of one or two lines, and the
 * sentence's time is shared among them by length. The cues of each scene are then moved onto the
 * video's timeline and trimmed so that they do not overlap, which the lookup by time and the two
 * writers build on. The functions share no state; each works from its arguments.
 */
#include "services/media/captions.h"

#include "models/scene_limits.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace corvana::captions {

using namespace Qt::StringLiterals;

namespace {

bool endsSentence(QChar ch)
{
    return ch == u'.' || ch == u'!' || ch == u'?' || ch == QChar(0x2026);
}

// Closing quotes and brackets stay with the sentence they close.
bool closesSentence(QChar ch)
{
    static constexpr QStringView closers = u"\"')]\u201D\u2019\u00BB";
    return closers.contains(ch);
}

bool breaksLine(QChar ch)
{
    return ch == u'\n' || ch == u'\r' || ch == QChar(0x2028) || ch == QChar(0x2029);
}

// Line widths and shares of time both use this count, so they agree on what a character is.
qsizetype length(QStringView text)
{
    return scene_limits::characterCount(text);
}

// The text's lines with their white space made single spaces; empty lines left out, so a cue
// never holds the blank line that would end it.
QStringList cueLines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        const QString simple = line.simplified();
        if (!simple.isEmpty())
            lines.append(simple);
    }
    return lines;
}

// Puts an invisible word joiner (U+2060) after a character that could open markup, so "<b>" shows
// as typed instead of turning the text bold.
QString srtLine(const QString& line)
{
    QString escaped;
    escaped.reserve(line.size() + 8);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar ch = line[i];
        escaped.append(ch);
        // ffmpeg and most players read HTML-like tags, ASS overrides and ASS escapes in SRT.
        const bool opensMarkup = ch == u'<' || ch == u'{' || ch == u'\\';
        // Matches at the first dash of "-->" only; the joiner lands between the dashes and the
        // text can't be taken for a timing line.
        const bool opensArrow = ch == u'-' && QStringView(line).mid(i).startsWith(u"-->");
        if ((opensMarkup || opensArrow) && i + 1 < line.size())
            escaped.append(QChar(0x2060));
    }
    return escaped;
}

// Escapes in a single pass over the source characters, so the "&" of a new "&lt;" is not escaped
// again. Replacing ">" also breaks up any "-->".
QString vttLine(const QString& line)
{
    QString escaped;
    escaped.reserve(line.size() + 8);
    for (const QChar ch : line) {
        if (ch == u'&')
            escaped.append(u"&amp;"_s);
        else if (ch == u'<')
            escaped.append(u"&lt;"_s);
        else if (ch == u'>')
            escaped.append(u"&gt;"_s);
        else
            escaped.append(ch);
    }
    return escaped;
}

} // namespace

// Splits at end marks followed by white space and at line breaks: 'He said "Go." Then 3.14 left'
// gives 'He said "Go."' and 'Then 3.14 left'.
QStringList sentences(const QString& narration)
{
    QStringList found;
    QString current;
    const auto flush = [&] {
        const QString sentence = current.simplified();
        if (!sentence.isEmpty())
            found.append(sentence);
        current.clear();
    };
    for (qsizetype i = 0; i < narration.size(); ++i) {
        const QChar ch = narration[i];
        if (breaksLine(ch)) {
            // A line break ends the sentence even without a full stop; the empty piece between
            // "\r" and "\n" is dropped by flush.
            flush();
            continue;
        }
        current.append(ch);
        if (!endsSentence(ch))
            continue;
        // Takes the whole run of end marks and closers, such as '?!"', before deciding whether the
        // sentence is over.
        qsizetype next = i + 1;
        while (next < narration.size() &&
               (endsSentence(narration[next]) || closesSentence(narration[next])))
            current.append(narration[next++]);
        // "8.1B" or "3.14" goes on; a sentence ends where white space (or the text) follows.
        if (next == narration.size() || narration[next].isSpace())
            flush();
        // Steps back one because the loop's own increment follows; the characters taken above are
        // not read twice.
        i = next - 1;
    }
    // Keeps a last sentence that has no end mark.
    flush();
    return found;
}

QStringList captionTexts(const QString& sentence, int lineLength)
{
    const QStringList words = sentence.simplified().split(u' ', Qt::SkipEmptyParts);
    QStringList lines;
    QString line;
    for (const QString& word : words) {
        // The extra 1 is the joining space. A word longer than lineLength is not cut but gets a
        // line that exceeds the limit.
        if (!line.isEmpty() && length(line) + 1 + length(word) > lineLength) {
            lines.append(line);
            line.clear();
        }
        line = line.isEmpty() ? word : line + u' ' + word;
        const bool pause = word.endsWith(u',') || word.endsWith(u';') || word.endsWith(u':');
        // Breaks early after a pause once the line is at least half full: with a lineLength of 40,
        // a comma ending 20 characters breaks the line and one ending 19 does not.
        if (pause && length(line) * 2 >= lineLength) {
            lines.append(line);
            line.clear();
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    QStringList texts;
    // Lines are paired in order, so five lines make texts of two, two and one.
    for (qsizetype i = 0; i < lines.size(); i += 2)
        texts.append(i + 1 < lines.size() ? lines[i] + u'\n' + lines[i + 1] : lines[i]);
    return texts;
}

// Shares the time by text length: texts of 40 and 20 characters between 10 s and 16 s get 10 to 14
// and 14 to 16. A sentence without words yields no cues, and the division is never reached.
QList<Cue> sentenceCues(const QString& sentence, double start, double end)
{
    const QStringList texts = captionTexts(sentence);
    qsizetype total = 0;
    for (const QString& text : texts)
        total += std::max<qsizetype>(1, length(text));
    QList<Cue> cues;
    qsizetype done = 0;
    for (const QString& text : texts) {
        const double from = start + (end - start) * double(done) / double(total);
        done += std::max<qsizetype>(1, length(text));
        // The last cue takes `end` itself, so rounding cannot leave it short or long.
        const double to =
            done == total ? end : start + (end - start) * double(done) / double(total);
        cues.append(Cue{from, to, text});
    }
    return cues;
}

QList<Cue> videoCues(const QList<QList<Cue>>& sceneCues, const QList<double>& starts)
{
    QList<Cue> cues;
    // A scene without a matching start is left out.
    for (qsizetype i = 0; i < sceneCues.size() && i < starts.size(); ++i) {
        for (Cue cue : sceneCues[i]) {
            cue.start += starts[i];
            cue.end += starts[i];
            cues.append(cue);
        }
    }
    std::stable_sort(cues.begin(), cues.end(),
                     [](const Cue& a, const Cue& b) { return a.start < b.start; });
    // Cuts a cue where the next begins: 3 to 5 followed by 4 to 6 becomes 3 to 4. Of two cues with
    // the same start, the earlier is left with no duration and removed below. This relies on the
    // sort above.
    for (qsizetype i = 0; i + 1 < cues.size(); ++i)
        cues[i].end = std::min(cues[i].end, cues[i + 1].start);
    cues.removeIf([](const Cue& cue) { return cue.end <= cue.start; });
    return cues;
}

// The end is exclusive, so at the moment two cues meet the later one is found. The pointer refers
// into `cues` and is valid only while that list lives unchanged.
const Cue* cueAt(const QList<Cue>& cues, double seconds)
{
    for (const Cue& cue : cues) {
        if (seconds >= cue.start && seconds < cue.end)
            return &cue;
    }
    return nullptr;
}

QString timestamp(double seconds, QChar separator)
{
    // Rounding to whole milliseconds before splitting carries over properly: 59.9996 s becomes
    // 00:01:00 and not 60 seconds. Negative times become zero.
    const qint64 millis = std::max<qint64>(0, std::llround(seconds * 1000.0));
    const qint64 hours = millis / 3600000;
    const qint64 minutes = millis / 60000 % 60;
    const qint64 secs = millis / 1000 % 60;
    return u"%1:%2:%3%4%5"_s.arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(millis % 1000, 3, 10, QLatin1Char('0'));
}

QString srtText(const QList<Cue>& cues)
{
    QString text;
    int number = 0;
    for (const Cue& cue : cues) {
        const QStringList lines = cueLines(cue.text);
        if (lines.isEmpty())
            continue;
        // The number rises only for cues that are written, so skipped ones leave no gap.
        text += QString::number(++number) + u'\n' + timestamp(cue.start, u',') + u" --> "_s +
                timestamp(cue.end, u',') + u'\n';
        for (const QString& line : lines)
            text += srtLine(line) + u'\n';
        text += u'\n';
    }
    return text;
}

QString vttText(const QList<Cue>& cues)
{
    QString text = u"WEBVTT\n\n"_s;
    for (const Cue& cue : cues) {
        const QStringList lines = cueLines(cue.text);
        if (lines.isEmpty())
            continue;
        text += timestamp(cue.start, u'.') + u" --> "_s + timestamp(cue.end, u'.') + u'\n';
        for (const QString& line : lines)
            text += vttLine(line) + u'\n';
        text += u'\n';
    }
    return text;
}

QStringList sidecarPaths(const QString& videoPath)
{
    const QFileInfo video(videoPath);
    // Only the last suffix is dropped: "talk.v2.mp4" gives "talk.v2.srt" and "talk.v2.vtt".
    const QString stem = video.path() + u'/' + video.completeBaseName();
    return {stem + u".srt"_s, stem + u".vtt"_s};
}

QString writeSidecars(const QString& videoPath, const QList<Cue>& cues)
{
    const QStringList paths = sidecarPaths(videoPath);
    // The order must match that of sidecarPaths, since text and path are paired by index.
    const QString texts[] = {srtText(cues), vttText(cues)};
    for (int i = 0; i < 2; ++i) {
        QSaveFile file(paths[i]);
        const QByteArray bytes = texts[i].toUtf8();
        // QSaveFile replaces the target only on commit, so a failed write leaves an earlier file
        // as it was. The first failure ends the loop; an SRT file already committed stays.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return u"cannot write "_s + paths[i] + u": "_s + file.errorString();
    }
    return QString();
}

} // namespace corvana::captions
