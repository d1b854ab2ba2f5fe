/*
 * Checks the way from a narration to caption files: text is cut into sentences, sentences into
 * captions of at most two lines, captions into timed cues, and cues into SRT and WebVTT files
 * beside the video. The first tests compare each stage with fixed results. The last one writes
 * texts full of markup and timing signs, then reads the files back twice, with a strict reader
 * defined here and with ffmpeg's own decoder, so a file must satisfy both.
 */
#include "services/media/captions.h"

#include "media_test.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::captions;
using namespace Qt::StringLiterals;

namespace {

// The texts users and models type that caption readers might take for something else.
const QString hostile[] = {
    u"She said \"hi\" and 'bye'"_s,
    u"100% of %{pts} frames"_s,
    u"a --> b"_s,
    u"<b>bold</b> & <i>loud</i> &amp;"_s,
    u"{\\an8} up\\Nthere"_s,
    u"\u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD"_s,
    u"Rockets \U0001F680 and \u2764\uFE0F"_s,
    u"-->"_s,
};

// The times stay as the file's own text, so that a test can tell a comma before the milliseconds
// from a dot.
struct ReadCue {
    QString start;
    QString end;
    QString text;
};

// A strict reader: blocks separated by one blank line, each an index (SRT only), one timing line
// and at least one text line; a text line that could be read as timing or markup fails.
QList<ReadCue> readStrict(const QString& file, bool vtt, QString* problem)
{
    // A second blank line in a row leaves a newline at the head of the next block, which then
    // fails the index or timing check.
    QStringList blocks = file.split(u"\n\n"_s);
    if (vtt) {
        // Taking the header off leaves only cue blocks for the loop. It must stand alone in its
        // block, so metadata under it fails too.
        if (blocks.isEmpty() || blocks.takeFirst() != u"WEBVTT") {
            *problem = u"no header"_s;
            return {};
        }
    }
    // Either separator passes here in both formats; the test checks the right one on a cue's start
    // time.
    static const QRegularExpression timing(
        uR"(^(\d\d:\d\d:\d\d[,.]\d\d\d) --> (\d\d:\d\d:\d\d[,.]\d\d\d)$)"_s);
    // Only a letter after the bracket, or after its slash, makes a tag: "<b" and "</ i" match,
    // while "a < 5" does not.
    static const QRegularExpression tag(uR"(<\s*/?\s*[A-Za-z])"_s);
    QList<ReadCue> cues;
    int number = 0;
    for (const QString& block : std::as_const(blocks)) {
        // A file that ends in a blank line gives an empty last block, which is no cue.
        if (block.isEmpty())
            continue;
        QStringList lines = block.split(u'\n');
        // For WebVTT the short circuit skips both the count and the removal. For SRT the index
        // line is taken off, so in either format the timing line now comes first. Indexes must run
        // 1, 2, 3 without a gap.
        if (!vtt && lines.takeFirst() != QString::number(++number)) {
            *problem = u"bad index in "_s + block;
            return {};
        }
        // value(0) gives an empty string for an empty list, so a block holding nothing but an
        // index is reported as bad timing instead of being read out of range.
        const QRegularExpressionMatch match = timing.match(lines.value(0));
        if (!match.hasMatch() || lines.size() < 2) {
            *problem = u"bad timing in "_s + block;
            return {};
        }
        ReadCue cue{match.captured(1), match.captured(2), {}};
        for (QString line : lines.mid(1)) {
            // ASS overrides and escapes mean something to SRT readers only.
            const bool assMarkup = !vtt && (line.contains(u"{\\"_s) || line.contains(u"\\N"_s));
            // The check runs on the line as written, before any escape is undone; afterwards typed
            // text such as "<b>" would fail it.
            if (line.isEmpty() || line.contains(u"-->"_s) || tag.match(line).hasMatch() ||
                assMarkup) {
                *problem = u"text read as markup or timing: "_s + line;
                return {};
            }
            if (vtt) {
                line.replace(u"&lt;"_s, u"<"_s).replace(u"&gt;"_s, u">"_s);
                // The ampersand comes last: a typed "&lt;" is stored as "&amp;lt;" and must come
                // back as "&lt;", not as "<".
                line.replace(u"&amp;"_s, u"&"_s);
            } else {
                // U+2060 is the invisible word joiner. It is dropped so that the text can be
                // compared with what was typed.
                line.remove(QChar(0x2060));
            }
            cue.text += (cue.text.isEmpty() ? QString() : u"\n"_s) + line;
        }
        cues.append(cue);
    }
    return cues;
}

// The text ffmpeg's subtitle decoder reads from a cue file, as ASS dialogue lines.
QStringList ffmpegDialogue(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(test::realFfmpeg(),
                 {u"-v"_s, u"error"_s, u"-i"_s, path, u"-f"_s, u"ass"_s, u"-"_s});
    ffmpeg.waitForFinished(30000);
    QStringList dialogue;
    for (const QString& line : QString::fromUtf8(ffmpeg.readAllStandardOutput()).split(u'\n')) {
        // An ASS dialogue line has nine fields before its text, so everything from the tenth on is
        // taken, including commas within the text.
        if (line.startsWith(u"Dialogue:"_s))
            dialogue.append(line.section(u',', 9));
    }
    return dialogue;
}

} // namespace

TEST(Captions, SentencesEndAtStopsFollowedBySpaceAndAtLineBreaks)
{
    // The stop in "8.1B" is followed by a digit and ends nothing. A run such as "?!" ends one
    // sentence, a closing quote stays with the stop before it, and blank lines give no empty
    // sentences.
    const struct {
        QString narration;
        QStringList sentences;
    } cases[] = {
        {u"8.1B. People sharing one connected planet"_s,
         {u"8.1B."_s, u"People sharing one connected planet"_s}},
        {u"Pi is 3.14, roughly. Really?! Yes\u2026 \"Quite.\" Done"_s,
         {u"Pi is 3.14, roughly."_s, u"Really?!"_s, u"Yes\u2026"_s, u"\"Quite.\""_s, u"Done"_s}},
        {u"First line\n\nsecond   line\twith tabs"_s,
         {u"First line"_s, u"second line with tabs"_s}},
        {u"  \n \n"_s, {}},
        {u"No stop at all"_s, {u"No stop at all"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sentences(c.narration), c.sentences) << c.narration.toStdString();
}

TEST(Captions, LinesWrapNearFortyTwoCharactersOrAtACommaTwoToACaption)
{
    // "Eight billion people now share one small" is 40 characters, and " and" would make it 44, so
    // the line ends there. "Renewables, gas and coal," breaks at its comma after 25, though more
    // words would fit. A single word longer than a line is kept whole.
    const struct {
        QString sentence;
        QStringList captions;
    } cases[] = {
        {u"Short one."_s, {u"Short one."_s}},
        {u"Eight billion people now share one small and very connected planet."_s,
         {u"Eight billion people now share one small\nand very connected planet."_s}},
        {u"Tokyo leads with thirty-seven million people, Delhi follows with thirty-two, "
         "and Shanghai comes third with twenty-nine million."_s,
         {u"Tokyo leads with thirty-seven million\npeople, Delhi follows with thirty-two,"_s,
          u"and Shanghai comes third with twenty-nine\nmillion."_s}},
        {u"Renewables, gas and coal, each about a quarter of the mix."_s,
         {u"Renewables, gas and coal,\neach about a quarter of the mix."_s}},
        {u"https://example.com/a/very/long/address/that/never/breaks/anywhere ok"_s,
         {u"https://example.com/a/very/long/address/that/never/breaks/anywhere\nok"_s}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captionTexts(c.sentence), c.captions) << c.sentence.toStdString();
        for (const QString& caption : captionTexts(c.sentence))
            EXPECT_LE(caption.count(u'\n'), 1);
    }
}

TEST(Captions, CuesShareTheSentenceByLengthAndPlaceInTheVideo)
{
    const QString sentence = u"Tokyo leads with thirty-seven million people, Delhi follows with "
                             "thirty-two, and Shanghai comes third with twenty-nine million."_s;
    const QList<Cue> cues = sentenceCues(sentence, 1.0, 5.0);
    ASSERT_EQ(cues.size(), 2);
    EXPECT_DOUBLE_EQ(cues[0].start, 1.0);
    EXPECT_DOUBLE_EQ(cues[0].end, cues[1].start);
    // An even split of 1.0 to 5.0 would meet at 3.0; the captions have 76 and 50 characters.
    EXPECT_GT(cues[0].end, 3.0); // the first caption holds more text
    EXPECT_DOUBLE_EQ(cues[1].end, 5.0);

    // Scene cues shifted to each scene's start; one running into the next is cut there.
    const QList<Cue> video = videoCues(
        {{{0.0, 2.0, u"a"_s}, {2.0, 3.2, u"b"_s}}, {}, {{0.0, 1.0, u"c"_s}}}, {0.0, 2.5, 3.0});
    // The second scene has no cues, so its start at 2.5 cuts nothing: "b" runs on until "c" begins
    // at 3.0 instead of ending at 3.2.
    const QList<Cue> expected{{0.0, 2.0, u"a"_s}, {2.0, 3.0, u"b"_s}, {3.0, 4.0, u"c"_s}};
    EXPECT_EQ(video, expected);
    // A cue holds its start but not its end, so 3.0 belongs to "c" alone and 4.0 to no cue.
    EXPECT_EQ(cueAt(video, 2.99)->text, u"b");
    EXPECT_EQ(cueAt(video, 3.0)->text, u"c");
    EXPECT_EQ(cueAt(video, 4.0), nullptr);
    // 3725.0456 s is 1 h 2 min 5.0456 s, and the 45.6 ms are rounded up to 046, not cut to 045. A
    // negative time counts as zero.
    EXPECT_EQ(timestamp(3725.0456, u','), u"01:02:05,046");
    EXPECT_EQ(timestamp(-1, u'.'), u"00:00:00.000");
}

TEST(Captions, HostileTextsSurviveSrtAndWebVttAsTyped)
{
    ASSERT_FALSE(test::realFfmpeg().isEmpty());
    QList<Cue> cues;
    double at = 0.0;
    for (const QString& text : hostile) {
        cues.append({at, at + 1.0, text});
        at += 1.0;
    }
    // A blank line inside a cue would end it; a two-line cue keeps its two lines.
    cues.append({at, at + 1.0, u"upper line\n\n\nlower line"_s});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The extra dot shows that only the last suffix is replaced.
    const QString video = dir.filePath(u"talk.final.mp4"_s);
    // An empty string means that both files were written; otherwise it carries the error.
    ASSERT_EQ(writeSidecars(video, cues), QString());
    EXPECT_EQ(sidecarPaths(video),
              QStringList({dir.filePath(u"talk.final.srt"_s), dir.filePath(u"talk.final.vtt"_s)}));

    for (const bool vtt : {false, true}) {
        SCOPED_TRACE(vtt ? "vtt" : "srt");
        QFile file(sidecarPaths(video)[vtt ? 1 : 0]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString problem;
        const QList<ReadCue> read = readStrict(QString::fromUtf8(file.readAll()), vtt, &problem);
        EXPECT_EQ(problem.toStdString(), "");
        ASSERT_EQ(read.size(), cues.size());
        // The last cue is left out because its blank lines are dropped on writing; it has its own
        // check below.
        for (qsizetype i = 0; i + 1 < cues.size(); ++i)
            EXPECT_EQ(read[i].text, cues[i].text);
        EXPECT_EQ(read.last().text, u"upper line\nlower line");
        EXPECT_EQ(read[1].start, vtt ? u"00:00:01.000" : u"00:00:01,000");

        // ffmpeg's own decoder: one dialogue per cue, and none turned into styling.
        const QStringList dialogue = ffmpegDialogue(file.fileName());
        // This must stop the test on a mismatch, since a line is taken by its index further down.
        ASSERT_EQ(dialogue.size(), cues.size());
        for (const QString& line : dialogue) {
            // ffmpeg turns markup it recognises into ASS overrides, <b> into {\b1} for example, so
            // an override here means that typed text was taken for styling.
            EXPECT_FALSE(line.contains(u"{\\b"_s)) << line.toStdString();
            EXPECT_FALSE(line.contains(u"{\\i"_s)) << line.toStdString();
            EXPECT_FALSE(line.contains(u"{\\an8}"_s)) << line.toStdString();
        }
        QString plain = dialogue[3];
        plain.remove(QChar(0x2060));
        // Index 3 is the text with the bold and loud tags. It may come back as typed or with its
        // ampersands still escaped; in both forms the tags remain plain text.
        EXPECT_TRUE(plain.contains(u"<b>bold</b> & <i>loud</i> &amp;"_s) ||
                    plain.contains(u"<b>bold</b> &amp; <i>loud</i> &amp;amp;"_s))
            << plain.toStdString();
    }
}
