/*
 * Turns a script written as Markdown or plain text into a timed list of scenes. readScriptFile()
 * and decodeScript() bound the size and settle the encoding; plan() then splits the text into
 * blocks, strips each line to what is spoken and makes beats of charts, headings and paragraphs.
 * Neighbouring beats are joined until they fit the scene limit, and each one left becomes a scene,
 * cut to what can be spoken and shown. Timing comes last, because a scene's length follows from
 * its final text. The word count of spokenWords() drives splitting, joining, cutting and timing
 * alike.
 */
#include "services/agent/script_planner.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace corvana::script_planner {

using namespace Qt::StringLiterals;

namespace {

// Scenes take their accents in turn, as planned scenes do.
constexpr std::array<Argb, 4> accents = {palette::cyan, palette::violet, palette::amber,
                                         palette::green};

// A hero title is read at a glance.
constexpr qsizetype maxHeroLength = 120;

// What one scene may speak: its longest time at the narrator's pace.
constexpr double maxSceneSpokenWords = scene_limits::maxSceneSeconds * wordsPerSecond;

QString limitText()
{
    return QString::number(maxScriptBytes / 1024) + u" KB"_s;
}

// The Unicode option makes \w, \s and \b know letters and blanks beyond ASCII, which the emphasis
// rules rely on to tell the inside of a word from its edge.
QRegularExpression pattern(const QString& text, QRegularExpression::PatternOptions options = {})
{
    return QRegularExpression(text, options | QRegularExpression::UseUnicodePropertiesOption);
}

// --- Markdown as spoken ---

struct Rewrite {
    QRegularExpression match;
    // May refer to a group of the match, as in \1; an empty string deletes the match.
    QString replacement;
};

// Applied from first to last, and the order matters. Images come before links: otherwise the link
// rule would match inside `![cat](a.png)` and leave "!cat" instead of "cat". Double stars and
// underscores likewise come before single ones. The list is built once, on first use.
const QList<Rewrite>& inlineRewrites()
{
    static const QList<Rewrite> rewrites{
        {pattern(uR"(!\[([^\]]*)\]\([^)]*\))"_s), u"\\1"_s},        // image: its alt text
        {pattern(uR"(\[\^[^\]]*\])"_s), QString()},                 // footnote mark
        {pattern(uR"(\[([^\]]+)\]\([^)]*\))"_s), u"\\1"_s},         // link: its text
        {pattern(uR"(\[([^\]]+)\]\[[^\]]*\])"_s), u"\\1"_s},        // reference link
        {pattern(uR"(<((?:https?|mailto):[^>\s]+)>)"_s), u"\\1"_s}, // autolink
        {pattern(uR"(</?[A-Za-z][A-Za-z0-9-]*(?:\s[^<>]*)?/?>)"_s), QString()}, // HTML tag
        {pattern(uR"((`+)(.+?)\1)"_s), u"\\2"_s},                               // code span
        {pattern(uR"(\*\*(?=\S)(.+?)(?<=\S)\*\*)"_s), u"\\1"_s},
        {pattern(uR"(__(?=\S)(.+?)(?<=\S)__)"_s), u"\\1"_s},
        {pattern(uR"((?<![\w*])\*(?=\S)(.+?)(?<=\S)\*(?![\w*]))"_s), u"\\1"_s},
        {pattern(uR"((?<![\w_])_(?=\S)(.+?)(?<=\S)_(?![\w_]))"_s), u"\\1"_s},
        {pattern(uR"(~~(?=\S)(.+?)(?<=\S)~~)"_s), u"\\1"_s},
    };
    return rewrites;
}

// Characters a backslash escapes in Markdown stand for themselves; they are parked in the
// private use area while the rewrites run, so "\*" never starts an emphasis.
constexpr char16_t parkedBase = 0xE000;

// `\*` becomes the single character U+E02A, 0xE000 plus the star's 0x2A. Skipping the escaped
// character matters for `\\*`: the first backslash escapes the second and the star stays live. A
// backslash before any other character, or at the end of the line, is kept.
QString parkEscapes(const QString& line)
{
    static const QString escapable = u"\\`*_{}[]()#+-.!>|~<"_s;
    QString parked;
    parked.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'\\' && i + 1 < line.size() && escapable.contains(line[i + 1])) {
            parked.append(QChar(char16_t(parkedBase + line[i + 1].unicode())));
            ++i;
        } else {
            parked.append(line[i]);
        }
    }
    return parked;
}

QString unparkEscapes(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() >= parkedBase && c.unicode() < parkedBase + 128)
            c = QChar(char16_t(c.unicode() - parkedBase));
    }
    return text;
}

// The blank required after the marker keeps "-5" and "3.5 million" from reading as list items. A
// task box goes with the marker, so "- [x] Buy milk" leaves "Buy milk".
const QRegularExpression& listMarker()
{
    static const QRegularExpression marker =
        pattern(uR"(^\s*(?:[-*+]|\d{1,9}[.)])\s+(?:\[[ xX]\]\s+)?)"_s);
    return marker;
}

// The hashes must be followed by a blank or the end of the line, so "#tag" is ordinary text.
const QRegularExpression& atxHeading()
{
    static const QRegularExpression heading = pattern(uR"(^\s{0,3}#{1,6}(?:\s+|$))"_s);
    return heading;
}

// --- figures, lists and sentences ---

// A figure that leads a paragraph: "8.1 billion", "37 %", "$4.2 trillion", "1,200".
const QRegularExpression& leadingFigure()
{
    // The lookahead at the end demands a blank, punctuation or the end of the text after the
    // figure, so "3D printing" and "1st place" do not count as led by one.
    static const QRegularExpression figure = pattern(
        uR"(^(?:[-+]\s?)?(?:[$€£¥₹]\s?)?\d+(?:[.,]\d+)*(?:\s?(?:%|percent\b|per cent\b|(?:thousand|million|billion|trillion|bn|[kmbt])\b|x\b))?(?=[\s,.;:!?)]|$))"_s,
        QRegularExpression::CaseInsensitiveOption);
    return figure;
}

// "Tokyo: 37", "Renewables — 30 %", "Gas - 28 percent", "Budget: $1,200 million".
const QRegularExpression& labelValue()
{
    // The label is matched lazily, so the first separator that has a number behind it wins. A
    // plain hyphen needs blanks on both sides, which keeps the name in "Covid-19: 5" in one piece.
    static const QRegularExpression line = pattern(
        uR"(^(?<label>.+?)\s*(?::|—|–|\s-\s)\s*(?<value>[-+]?(?:[$€£¥₹]\s?)?\d+(?:[.,]\d+)*)\s*(?<percent>%|percent\b|per cent\b)?(?<rest>.*)$)"_s,
        QRegularExpression::CaseInsensitiveOption);
    return line;
}

bool isCjk(char32_t c)
{
    const QChar::Script script = QChar::script(c);
    return script == QChar::Script_Han || script == QChar::Script_Hiragana ||
           script == QChar::Script_Katakana;
}

// A comma is read by its place: "1,200" fits the thousands pattern and gives 1200, while "8,1"
// does not and becomes 8.1. Text such as "1,2,3" turns into "1.2.3", fails to convert and gives
// nothing.
std::optional<double> numberOf(QString text)
{
    static const QRegularExpression notNumber = pattern(uR"([$€£¥₹\s])"_s);
    static const QRegularExpression thousands =
        pattern(uR"(^[-+]?\d{1,3}(?:,\d{3})+(?:\.\d+)?$)"_s);
    text.remove(notNumber);
    if (thousands.match(text).hasMatch())
        text.remove(u',');
    else
        text.replace(u',', u'.');
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// The lookbehinds leave each stop with its sentence. A Latin stop ends a sentence only before a
// blank, so "3.5" stays whole; a CJK stop needs none.
QStringList sentencesOf(const QString& text)
{
    static const QRegularExpression end = pattern(uR"((?<=[.!?…])\s+|(?<=[。！？])\s*)"_s);
    QStringList sentences = text.split(end, Qt::SkipEmptyParts);
    for (QString& sentence : sentences)
        sentence = sentence.trimmed();
    // Parts made only of blanks pass the split and become empty by trimming, so they are dropped
    // here.
    sentences.removeAll(QString());
    return sentences;
}

// Sentences side by side: a blank between them, none after a CJK full stop.
QString joinedSentences(const QStringList& sentences)
{
    static const QString fullStops = u"。！？"_s;
    QString text;
    for (const QString& sentence : sentences) {
        if (!text.isEmpty() && !fullStops.contains(text.back()))
            text.append(u' ');
        text.append(sentence);
    }
    return text;
}

QStringList wordsOf(const QString& text)
{
    static const QRegularExpression space = pattern(uR"(\s+)"_s);
    return text.split(space, Qt::SkipEmptyParts);
}

// A sentence longer than a scene, in pieces of at most maxSceneWords words (or, in a script
// written without spaces, of as many characters as that takes to speak).
QStringList piecesOf(const QString& sentence)
{
    // Returning early keeps the usual sentence exactly as written; only an overlong one is split
    // at its blanks and joined again with single spaces.
    if (spokenWords(sentence) <= maxSceneWords)
        return {sentence};
    const QStringList words = wordsOf(sentence);
    QStringList pieces;
    if (words.size() > 1) {
        for (qsizetype i = 0; i < words.size(); i += maxSceneWords)
            pieces.append(words.mid(i, maxSceneWords).join(u' '));
        return pieces;
    }
    // A CJK character counts as half a word, so twice as many characters fill the same speaking
    // time.
    const qsizetype units = 2 * maxSceneWords;
    for (qsizetype i = 0; i < sentence.size();) {
        qsizetype n = std::min(units, sentence.size() - i);
        // The cut would fall between the halves of a surrogate pair, so the whole pair moves to
        // the next piece.
        if (i + n < sentence.size() && sentence[i + n - 1].isHighSurrogate())
            --n;
        pieces.append(sentence.mid(i, n));
        i += n;
    }
    return pieces;
}

// An ellipsis written as three dots is kept, since it carries meaning: "Done." becomes "Done",
// "Wait..." stays.
QString withoutFinalStop(QString text)
{
    while (text.endsWith(u'.') && !text.endsWith(u"..."))
        text.chop(1);
    return text;
}

// Adds a stop only where none stands, so texts can be joined without running together or ending in
// two stops. Empty text stays empty, which keeps a lone "." from appearing.
QString endedSentence(const QString& text)
{
    static const QString stops = u".!?…:;。！？"_s;
    if (text.isEmpty() || stops.contains(text.back()))
        return text;
    return text + u'.';
}

// --- blocks and beats ---

struct Block {
    // A heading block holds exactly one line, whether it was marked with hashes or underlined.
    bool heading = false;
    QStringList lines;  // as written, markers and all
    // Runs parallel to `lines`: an entry must be added to both, since readers use one index for
    // the two.
    QList<bool> listed; // whether each line was a list item
};

// One part of the script on its way to becoming a scene.
struct Beat {
    // A beat is a text card unless chartBeat() or textBeats() sets another type; mergedToLimit()
    // relies on this default for joined beats.
    QString type = u"text_card"_s;
    QString headline;
    QString subtitle;
    QList<ChartDatum> chartData;

    // What the narrator says for the whole beat. The headline "Growth" with the subtitle "It
    // rose." gives "Growth. It rose."
    [[nodiscard]] QString spoken() const
    {
        if (headline.isEmpty())
            return subtitle;
        if (subtitle.isEmpty())
            return headline;
        return endedSentence(headline) + u' ' + subtitle;
    }
};

struct Reading {
    QList<Block> blocks;
    // Counts opening fences, so a block that is never closed is included.
    int codeBlocks = 0;
};

// Reads line by line and tests each line in a fixed order: open fence, new fence, blank, hash
// heading, underline, break, then text. The fence comes first so that a "#" or "---" inside code
// is never taken for structure.
Reading readBlocks(const QString& script)
{
    static const QRegularExpression setext = pattern(uR"(^\s{0,3}(?:=+|-+)\s*$)"_s);
    static const QRegularExpression rule = pattern(uR"(^\s{0,3}([-*_])(?:\s*\1){2,}\s*$)"_s);
    static const QRegularExpression fence = pattern(uR"(^\s{0,3}(```+|~~~+))"_s);

    Reading reading;
    Block current;
    // Closes the block being gathered. Without lines nothing is recorded, so repeated blank lines
    // leave no empty blocks; the fresh Block also clears the heading flag.
    const auto flush = [&] {
        if (!current.lines.isEmpty())
            reading.blocks.append(std::move(current));
        current = Block();
    };
    QString openFence;
    const QStringList lines = script.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!openFence.isEmpty()) {
            // The closing line must start with the opening marker: four backticks are not closed
            // by three, nor backticks by tildes. Without a closing line the rest of the script is
            // skipped.
            if (line.trimmed().startsWith(openFence))
                openFence.clear();
            continue;
        }
        if (const QRegularExpressionMatch open = fence.match(line); open.hasMatch()) {
            flush();
            openFence = open.captured(1);
            ++reading.codeBlocks;
            continue;
        }
        if (line.trimmed().isEmpty()) {
            flush();
            continue;
        }
        if (atxHeading().match(line).hasMatch()) {
            flush();
            current.heading = true;
            current.lines.append(line);
            current.listed.append(false);
            flush();
            continue;
        }
        // A line underlined with "===" or "---" is a heading; a line of dashes or stars alone
        // is a break between parts.
        if (setext.match(line).hasMatch() && current.lines.size() == 1 && !current.listed.first()) {
            // The underlined text is already in `current`, so setting the flag turns it into a
            // heading and the underline itself is dropped.
            current.heading = true;
            flush();
            continue;
        }
        // An underline gets here when it follows no text, a list item or more than one line; then
        // it merely separates parts. The second test also covers runs such as "--" or "===", which
        // the break pattern does not match.
        if (rule.match(line).hasMatch() || setext.match(line).hasMatch()) {
            flush();
            continue;
        }
        // List items and table rows each end like a sentence.
        const bool listed = listMarker().match(line).hasMatch() || line.trimmed().startsWith(u'|');
        current.lines.append(line);
        current.listed.append(listed);
    }
    // The last block has no blank line after it to close it.
    flush();
    return reading;
}

struct ChartLine {
    QString label;
    // What the narrator says, with unit and percent sign; `value` is what the chart draws. "37
    // million" is spoken in full and drawn as 37.
    QString valueText;
    double value = 0.0;
    bool percent = false;
};

std::optional<ChartLine> chartLine(const QString& text)
{
    const QRegularExpressionMatch match = labelValue().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // "Tokyo: 37 million" is a datum; "Note: 5 things changed in 2020" is a sentence.
    const QString rest = match.captured(u"rest").trimmed();
    // Up to two words may follow the number, enough for a unit such as "million people". More
    // words, or a full stop, mark running text.
    if (wordsOf(rest).size() > 2 || rest.contains(u'.'))
        return std::nullopt;
    const std::optional<double> value = numberOf(match.captured(u"value"));
    const QString label = match.captured(u"label").trimmed();
    if (!value || label.isEmpty())
        return std::nullopt;
    const bool percent = !match.captured(u"percent").isEmpty();
    QString valueText = match.captured(u"value").trimmed();
    if (percent)
        valueText += match.captured(u"percent") == u"%" ? u"%"_s : u" percent"_s;
    if (!rest.isEmpty())
        valueText += u' ' + rest;
    return ChartLine{label, valueText, *value, percent};
}

// The beat of a "label: value" list, or nothing when the block is not one. A first line that is
// not a datum introduces the list and becomes its headline.
std::optional<Beat> chartBeat(const QStringList& lines, const QString& section, QStringList& notes)
{
    // A chart needs two data lines, and the check after the loop asks for them again because an
    // introduction does not count as one.
    if (lines.size() < 2)
        return std::nullopt;
    QList<ChartLine> data;
    QString intro;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (std::optional<ChartLine> datum = chartLine(lines[i])) {
            data.append(std::move(*datum));
        } else if (i == 0) {
            intro = lines[i];
        } else {
            // A single line that is no datum, anywhere but first, makes the whole block ordinary
            // text; the caller then reads it as a paragraph.
            return std::nullopt;
        }
    }
    if (data.size() < 2)
        return std::nullopt;

    Beat beat;
    // A pie needs shares of one whole: every value a percentage and the sum within 2 of 100, which
    // allows for rounding. Three times 33 % sums to 99 and gives a pie; 60 % and 30 % sum to 90
    // and give bars.
    const bool allPercent =
        std::all_of(data.cbegin(), data.cend(), [](const ChartLine& d) { return d.percent; });
    double sum = 0.0;
    for (const ChartLine& d : data)
        sum += d.value;
    beat.type = allPercent && std::abs(sum - 100.0) <= 2.0 ? u"pie_chart"_s : u"bar_chart"_s;
    while (intro.endsWith(u':'))
        intro.chop(1);
    // The headline falls back from the introducing line to the heading the list stands under, then
    // to a fixed text, so it is never empty.
    beat.headline = !intro.trimmed().isEmpty() ? intro.trimmed()
                    : !section.isEmpty()       ? section
                                               : u"Key figures"_s;
    // Every rejection lies above this point, so a block that turns out not to be a chart leaves no
    // note behind.
    if (data.size() > scene_limits::maxChartEntries) {
        notes.append(u"A chart keeps its first %1 entries; %2 more were left out."_s
                         .arg(scene_limits::maxChartEntries)
                         .arg(data.size() - scene_limits::maxChartEntries));
        data.resize(scene_limits::maxChartEntries);
    }
    QStringList spoken;
    for (const ChartLine& d : data) {
        // Only the drawn label is shortened; the narration below keeps the full one.
        beat.chartData.append(
            {scene_limits::cutToLength(d.label, scene_limits::maxChartLabelLength), d.value});
        spoken.append(d.label + u' ' + d.valueText);
    }
    beat.subtitle = endedSentence(spoken.join(u", "_s));
    return beat;
}

// The text beats of a paragraph: chunks of whole sentences of at most maxSceneWords words, each
// led by its first sentence. A paragraph led by a figure opens with a stat card.
QList<Beat> textBeats(const QString& paragraph)
{
    // Overlong sentences are split before the chunks are filled, so the loop below can treat each
    // piece as indivisible.
    QStringList pieces;
    for (const QString& sentence : sentencesOf(paragraph))
        pieces.append(piecesOf(sentence));

    QList<QStringList> chunks;
    double words = 0.0;
    for (const QString& piece : pieces) {
        const double count = spokenWords(piece);
        // Fills greedily: with a limit of 20, sentences of 12, 7 and 5 words give one chunk of 19
        // and a second of 5. The test for no chunks makes sure last() has something to refer to.
        if (chunks.isEmpty() || words + count > maxSceneWords) {
            chunks.append(QStringList());
            words = 0.0;
        }
        chunks.last().append(piece);
        words += count;
    }

    QList<Beat> beats;
    for (const QStringList& chunk : chunks) {
        Beat beat;
        const QString text = joinedSentences(chunk);
        const QRegularExpressionMatch figure = leadingFigure().match(text);
        // Only the paragraph's first chunk may become a stat card. "8.1 billion people live on
        // Earth." gives the headline "8.1 billion" and the subtitle "people live on Earth."
        if (beats.isEmpty() && figure.hasMatch()) {
            beat.type = u"stat_card"_s;
            beat.headline = figure.captured(0).trimmed();
            // Punctuation that stood between the figure and its text would otherwise open the
            // subtitle.
            static const QRegularExpression lead = pattern(uR"(^[\s,;:—–-]+)"_s);
            beat.subtitle = text.mid(figure.capturedEnd(0)).remove(lead);
        } else {
            // The stop is dropped for display only; spoken() puts one back when a subtitle
            // follows.
            beat.headline = withoutFinalStop(chunk.first());
            beat.subtitle = joinedSentences(chunk.mid(1));
        }
        beats.append(std::move(beat));
    }
    return beats;
}

// Fewer beats than the limit, by joining neighbours into parts of about equal speaking length.
// Nothing is lost: a joined part speaks every text it took in.
QList<Beat> mergedToLimit(const QList<Beat>& beats, qsizetype limit)
{
    if (beats.size() <= limit)
        return beats;
    // Each beat weighs at least one word, so the total stays above zero and a beat without text
    // still takes up room.
    QList<double> words;
    double total = 0.0;
    for (const Beat& beat : beats) {
        words.append(std::max(1.0, spokenWords(beat.spoken())));
        total += words.last();
    }
    QList<QList<qsizetype>> groups;
    // The first group is opened ahead of the loop, since last() needs one to exist.
    groups.emplaceBack();
    double cumulative = 0.0;
    // Four beats of 10 words and a limit of 2: the first group's share is 20 words, reached after
    // two beats, so the third opens the second group and the fourth must join it because no group
    // is left.
    for (qsizetype i = 0; i < beats.size(); ++i) {
        const qsizetype remaining = beats.size() - i;
        const qsizetype groupsLeft = limit - groups.size();
        // A new part once this one has its share of the words, or when each beat left needs
        // a part of its own; never more parts than the limit.
        if (!groups.last().isEmpty() && groupsLeft > 0 &&
            (cumulative >= total * double(groups.size()) / double(limit) ||
             remaining <= groupsLeft))
            groups.emplaceBack();
        groups.last().append(i);
        cumulative += words[i];
    }
    QList<Beat> merged;
    for (const QList<qsizetype>& group : groups) {
        // A beat left alone keeps its type and its chart; a joined one becomes a text card that
        // speaks the figures instead of drawing them.
        if (group.size() == 1) {
            merged.append(beats[group.first()]);
            continue;
        }
        Beat beat;
        const Beat& first = beats[group.first()];
        // A figure or chart title means little without its text, so a stat card or chart puts all
        // it speaks into the headline. A text card keeps its headline, and its subtitle leads the
        // rest.
        beat.headline = first.type == u"text_card" ? first.headline : first.spoken();
        QStringList rest;
        if (first.type == u"text_card" && !first.subtitle.isEmpty())
            rest.append(first.subtitle);
        for (qsizetype k = 1; k < group.size(); ++k)
            rest.append(endedSentence(beats[group[k]].spoken()));
        beat.subtitle = rest.join(u' ');
        // Keeps the text in the headline when there is only one part to show.
        if (beat.headline.isEmpty() && !beat.subtitle.isEmpty())
            std::swap(beat.headline, beat.subtitle);
        merged.append(std::move(beat));
    }
    return merged;
}

// `text` cut after `maxWords` words; `cut` counts the words left out.
QString firstWords(const QString& text, double maxWords, double& cut)
{
    // `cut` is added to and not reset, so plan() can pass one counter for the headlines and
    // subtitles of all scenes.
    const double words = spokenWords(text);
    if (words <= maxWords)
        return text;
    const QStringList list = wordsOf(text);
    if (list.size() > 1) {
        const auto keep = qsizetype(std::max(0.0, std::floor(maxWords)));
        cut += double(list.size() - keep);
        return list.mid(0, keep).join(u' ');
    }
    // Without spaces: a character at a time counts half a word or more.
    const auto keep = qsizetype(std::floor(maxWords));
    cut += words - maxWords;
    return scene_limits::cutToLength(text, keep);
}

// A short name from the first four words, at most 28 characters long. Without a headline it is
// numbered from one, counting the title scene: index 1 gives "Scene 2".
QString sceneTitle(const QString& headline, qsizetype index)
{
    const QStringList words = wordsOf(headline);
    if (words.isEmpty())
        return u"Scene "_s + QString::number(index + 1);
    return scene_limits::cutToLength(withoutFinalStop(words.mid(0, 4).join(u' ')), 28);
}

// Speaking time rounded to a tenth of a second, then held between the shortest and longest scene.
// At a pace of 2.5 words a second, 31 words would take 12.4 seconds. Chart data adds nothing, as
// the subtitle already speaks it.
double secondsFor(const Scene& scene)
{
    const double words = spokenWords(scene.headline) + spokenWords(scene.subtitle);
    const double seconds = std::max(minSceneSeconds, std::round(words / wordsPerSecond * 10) / 10);
    return std::min(seconds, scene_limits::maxSceneSeconds);
}

} // namespace

// Strips markup from the outside in: table borders, quote marks, heading hashes, list marker, then
// inline marks. An empty result means the line has nothing to say, and plan() skips it.
QString spokenText(const QString& line)
{
    static const QRegularExpression quote = pattern(uR"(^\s*(?:>\s?)+)"_s);
    static const QRegularExpression closingHashes = pattern(uR"(\s+#+\s*$)"_s);
    static const QRegularExpression spaces = pattern(uR"(\s+)"_s);
    // A table's rule line says nothing; its cells are read as a list.
    static const QRegularExpression tableRule =
        pattern(uR"(^\s*\|?\s*:?-{3,}:?\s*(?:\|\s*:?-{3,}:?\s*)*\|?\s*$)"_s);
    static const QRegularExpression cellBorder = pattern(uR"(^\s*\|\s*|\s*\|\s*$)"_s);
    static const QRegularExpression cellBetween = pattern(uR"(\s*\|\s*)"_s);
    // The bar is required because the pattern alone would also match a plain row of dashes.
    if (line.contains(u'|') && tableRule.match(line).hasMatch())
        return QString();
    // Parking comes before any markup is removed, so an escaped hash or bar survives as text.
    QString text = parkEscapes(line);
    if (text.trimmed().startsWith(u'|')) {
        // The outer borders go first, or they would turn into commas as well: "| Tokyo | 37 |"
        // becomes "Tokyo, 37".
        text.remove(cellBorder);
        text.replace(cellBetween, u", "_s);
    }
    // Quote marks are removed before the heading test, so that "> # Title" loses its hash too.
    text.remove(quote);
    if (const QRegularExpressionMatch heading = atxHeading().match(text); heading.hasMatch()) {
        text = text.mid(heading.capturedEnd(0));
        text.remove(closingHashes);
    }
    text.remove(listMarker());
    for (const Rewrite& rewrite : inlineRewrites())
        text.replace(rewrite.match, rewrite.replacement);
    // Removed tags and marks can leave several blanks in a row.
    text.replace(spaces, u" "_s);
    return unparkEscapes(text.trimmed());
}

// Counts a run of non-blank characters as one word and each CJK character as half a word: "GDP
// grew 3.5%" is 3, "東京 2020" is 2. Working on whole code points counts a character outside the
// basic plane once, not per surrogate.
double spokenWords(const QString& text)
{
    double words = 0.0;
    bool inWord = false;
    for (const char32_t c : text.toUcs4()) {
        if (isCjk(c)) {
            words += 0.5;
            inWord = false;
        } else if (QChar::isSpace(c)) {
            inWord = false;
        } else if (!inWord) {
            words += 1.0;
            inWord = true;
        }
    }
    return words;
}

ScriptPlan plan(const QString& script, int sceneLimit)
{
    if (script.trimmed().isEmpty())
        throw ScriptException(u"The script is empty."_s);
    // Measured again in UTF-8 because a script may come from elsewhere than decodeScript(), and
    // because Latin-1 text grows when decoded: an "é" takes one byte there and two here.
    if (script.toUtf8().size() > maxScriptBytes)
        throw ScriptException(u"The script is larger than "_s + limitText() +
                              u", the most a script may hold."_s);
    // Room for the title and at least one scene; mergedToLimit() divides by the limit less one,
    // which must not be zero.
    sceneLimit = std::max(sceneLimit, 2);

    ScriptPlan result;
    const Reading reading = readBlocks(script);
    if (reading.codeBlocks > 0)
        result.notes.append(
            reading.codeBlocks == 1
                ? u"A code block was left out: it is not spoken."_s
                : u"%1 code blocks were left out: they are not spoken."_s.arg(reading.codeBlocks));

    QString hero;
    QList<Beat> beats;
    QString section;
    for (const Block& block : reading.blocks) {
        // `lines` as spoken in a paragraph (a list item ends like a sentence), `plain` as
        // written, for reading a list of figures.
        QStringList lines;
        QStringList plain;
        bool firstListed = false;
        for (qsizetype i = 0; i < block.lines.size(); ++i) {
            const QString text = spokenText(block.lines[i]);
            if (text.isEmpty())
                continue;
            // Taken from the first line that has text, since skipped lines shift the indexes of
            // `plain` against those of the block.
            if (plain.isEmpty())
                firstListed = block.listed[i];
            plain.append(text);
            lines.append(block.listed[i] ? endedSentence(text) : text);
        }
        if (lines.isEmpty())
            continue;
        if (hero.isEmpty()) {
            // The first heading, or the first line of a script that opens without one.
            if (block.heading) {
                // This heading becomes the title scene alone and makes no beat, so it is not
                // spoken twice. It also serves as the section name until the next heading.
                hero = withoutFinalStop(plain.join(u' '));
                section = hero;
                continue;
            }
            // Only the first sentence becomes the title. From "Cities grow. They need power." the
            // second goes back to the front of both lists and opens the first paragraph.
            const QStringList sentences = sentencesOf(plain.first());
            hero = withoutFinalStop(sentences.value(0, plain.first()));
            const QString rest = joinedSentences(sentences.mid(1));
            plain.removeFirst();
            lines.removeFirst();
            if (!rest.isEmpty()) {
                plain.prepend(rest);
                lines.prepend(firstListed ? endedSentence(rest) : rest);
            }
            if (lines.isEmpty())
                continue;
        }
        if (block.heading) {
            section = withoutFinalStop(plain.join(u' '));
            Beat beat;
            beat.headline = section;
            beats.append(std::move(beat));
            continue;
        }
        // The chart reading is tried first, on the lines without added stops, because a full stop
        // after the value would make chartLine() refuse it.
        if (std::optional<Beat> chart = chartBeat(plain, section, result.notes)) {
            beats.append(std::move(*chart));
            continue;
        }
        // Joining the lines first brings together a sentence that was wrapped over several of
        // them.
        beats.append(textBeats(joinedSentences(lines)));
    }
    if (hero.isEmpty())
        throw ScriptException(u"The script has no text to speak."_s);

    const qsizetype parts = beats.size();
    // One scene is kept back for the title, which is also why the note adds one to the count.
    beats = mergedToLimit(beats, sceneLimit - 1);
    if (beats.size() < parts)
        result.notes.append(u"The script's %1 parts were joined into %2 scenes, the most one "
                            u"plan holds."_s.arg(parts)
                                .arg(beats.size() + 1));

    result.scenes.append(titleScene(hero));
    // Read back from the scene, so the plan's title carries the same shortening as the headline.
    result.title = result.scenes.first().headline;

    double cut = 0.0;
    for (qsizetype i = 0; i < beats.size(); ++i) {
        const Beat& beat = beats[i];
        Scene scene;
        // Starts at 1 because the title scene holds "script_0" and the first accent; with four
        // accents, index 4 returns to the first.
        const qsizetype index = i + 1;
        scene.id = u"script_"_s + QString::number(index);
        scene.type = beat.type;
        scene.accent = accents[index % accents.size()];
        // The headline draws on the speaking time first and the subtitle gets what remains, so the
        // two together stay within one scene.
        scene.headline = firstWords(beat.headline, maxSceneSpokenWords, cut);
        scene.headline = scene_limits::cutToLength(scene.headline, scene_limits::maxTextLength);
        scene.subtitle = firstWords(
            beat.subtitle, std::max(0.0, maxSceneSpokenWords - spokenWords(scene.headline)), cut);
        // The limit on characters is separate from the one on speaking time: a few very long words
        // can pass the first cut and still not fit.
        if (scene_limits::characterCount(scene.subtitle) > scene_limits::maxTextLength) {
            const QString kept =
                scene_limits::cutToLength(scene.subtitle, scene_limits::maxTextLength);
            cut += spokenWords(scene.subtitle) - spokenWords(kept);
            scene.subtitle = kept;
        }
        scene.title = sceneTitle(scene.headline, index);
        scene.chartData = beat.chartData;
        result.scenes.append(std::move(scene));
    }
    // CJK text yields half words, so the total is a fraction; less than one word is not worth a
    // note.
    if (cut >= 1.0)
        result.notes.append(u"The script is longer than its scenes can speak: about %1 words "
                            u"were left out."_s.arg(std::llround(cut)));

    timeScenes(result.scenes);
    return result;
}

Scene titleScene(const QString& text)
{
    Scene title;
    title.id = u"script_0"_s;
    title.type = u"hero_title"_s;
    title.title = u"Title"_s;
    title.headline = scene_limits::cutToLength(text.simplified(), maxHeroLength);
    title.accent = accents[0];
    title.startSeconds = 0.0;
    // Needs the headline set above. It holds for the title alone, and timeScenes() works it out
    // again for a whole list.
    title.endSeconds = secondsFor(title);
    return title;
}

void timeScenes(QList<Scene>& scenes)
{
    double start = 0.0;
    for (Scene& scene : scenes) {
        const double seconds = secondsFor(scene);
        scene.startSeconds = start;
        scene.endSeconds = start + seconds;
        start += seconds;
    }
}

QString decodeScript(const QByteArray& bytes)
{
    if (bytes.size() > maxScriptBytes)
        throw ScriptException(u"The script is larger than "_s + limitText() +
                              u", the most a script may hold."_s);
    // Text has no NUL bytes and few control characters; a picture or a program has many.
    qsizetype controls = 0;
    for (const char byte : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; accented letters would then count against the text.
        const auto c = static_cast<unsigned char>(byte);
        if (c == 0)
            throw ScriptException(u"This is not a text file."_s);
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f')
            ++controls;
    }
    // Tolerates up to one control byte in a hundred: one in 100 bytes passes, one in 99 does not.
    if (controls > 0 && controls * 100 > bytes.size())
        throw ScriptException(u"This is not a text file."_s);
    // Stateless makes a sequence cut off at the end an error at once, instead of holding it for a
    // next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // Not UTF-8: most older text files are Latin-1 (or Windows' superset of it).
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    // A byte order mark left in front would keep the first line from matching as a heading or list
    // item.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString readScriptFile(const QString& path)
{
    const QFileInfo info(path);
    // A path that ends in a slash has no file name, so messages show the whole path.
    const QString name = info.fileName().isEmpty() ? path : info.fileName();
    if (!info.exists())
        throw ScriptException(name + u": no such file."_s);
    // A device or a pipe could be read without end or block forever.
    if (!info.isFile())
        throw ScriptException(name + u" is not a file."_s);
    const QString tooLarge =
        name + u" is larger than "_s + limitText() + u", the most a script may hold."_s;
    if (info.size() > maxScriptBytes)
        throw ScriptException(tooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ScriptException(name + u" cannot be read: "_s + file.errorString());
    // Asking for one byte beyond the limit reveals a file that grew after the size check, while
    // still bounding the memory used.
    const QByteArray bytes = file.read(maxScriptBytes + 1);
    // A failed read may return few or no bytes, which would otherwise pass for a short or empty
    // script.
    if (file.error() != QFileDevice::NoError)
        throw ScriptException(name + u" cannot be read: "_s + file.errorString());
    if (bytes.size() > maxScriptBytes)
        throw ScriptException(tooLarge);
    try {
        return decodeScript(bytes);
    } catch (const ScriptException& error) {
        // decodeScript() sees only bytes, so the file's name is added to its message here.
        throw ScriptException(name + u": "_s + error.message());
    }
}

} // namespace corvana::script_planner
