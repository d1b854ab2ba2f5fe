/*
 * Checks how a script's text is cut into timed scenes. Small Markdown texts go through plan(), and
 * the scenes that come back are compared by type, words, chart values, accent and timing, along
 * with the notes that tell of merging. Other tests cover the limits: refusals reported as
 * ScriptException with an exact message, the running time and scene count of a long script, and
 * reading scripts from disk. Plans are also passed through renderPayload() and readRenderScenes(),
 * so scenes that the renderer's reader would reject fail here already.
 */
#include "services/agent/script_planner.h"

#include "services/media/render_client.h"
#include "services/media/render_job.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;
namespace sp = corvana::script_planner;

namespace {

// One wanted scene. An empty subtitle is not the same as a null one: it demands that the scene has
// no subtitle.
struct Expected {
    const char* type;
    const char* headline;
    const char* subtitle; // nullptr: not checked
};

// Everything a scene says, as narration reads it.
QString spoken(const QList<Scene>& scenes)
{
    // The line breaks keep a searched phrase from forming by accident out of the end of one field
    // and the start of the next.
    QStringList texts;
    for (const Scene& scene : scenes)
        texts << scene.title << scene.headline << scene.subtitle;
    return texts.join(u'\n');
}

} // namespace

// The first heading, or without one the first sentence, becomes the hero. A later heading gets a
// card of its own unless a chart takes it as its headline. In a text card the paragraph's first
// sentence is the headline, without its full stop, and the rest is the subtitle: "Light cannot
// escape them. They bend time itself." splits after "them". Of the Markdown only readable text
// survives: a link keeps its label, an image its description, while fenced code, rules and
// footnote marks vanish.
TEST(ScriptPlannerTest, ScriptsBecomeTheScenesTheirPartsCallFor)
{
    // A paragraph that opens with a figure becomes a stat card, with the currency or percent sign
    // and the scale word kept in the headline: "$4.2 trillion" and then "is spent on energy."
    // Lines of label and value become a chart. Shares of 30, 28, 25 and 16 add up to 99, close
    // enough to 100 for a pie, while 10 and 20 make only 30 and stay bars. List items without
    // values are read as sentences of one card.
    const struct {
        const char* name;
        const char* script;
        // In script order. The count is compared too, so a surplus scene fails as much as a
        // missing one.
        std::vector<Expected> scenes;
    } cases[] = {
        {"heading and paragraphs",
         "# Black holes\n\nLight cannot escape them. They bend time itself.\n\n"
         "## How they form\nA star collapses under its own weight.\n",
         {{"hero_title", "Black holes", ""},
          {"text_card", "Light cannot escape them", "They bend time itself."},
          {"text_card", "How they form", ""},
          {"text_card", "A star collapses under its own weight", ""}}},
        {"the first line is the title without a heading",
         "Why cities grow. A short look.\nPeople follow work.\n",
         {{"hero_title", "Why cities grow", ""},
          {"text_card", "A short look", "People follow work."}}},
        {"setext heading",
         "Oceans\n======\n\nThey cover most of the planet.\n",
         {{"hero_title", "Oceans", ""}, {"text_card", "They cover most of the planet", ""}}},
        {"figures of each kind lead stat cards",
         "# Numbers\n\n8.1 billion people live on Earth.\n\n37 % of them live in cities.\n\n"
         "$4.2 trillion is spent on energy.\n\n1,200 species are named each year.\n\n"
         "€12 buys a ticket.\n\n3x more than in 1990.\n",
         {{"hero_title", "Numbers", ""},
          {"stat_card", "8.1 billion", "people live on Earth."},
          {"stat_card", "37 %", "of them live in cities."},
          {"stat_card", "$4.2 trillion", "is spent on energy."},
          {"stat_card", "1,200", "species are named each year."},
          {"stat_card", "€12", "buys a ticket."},
          {"stat_card", "3x", "more than in 1990."}}},
        {"a list of values is a bar chart, headed by its intro line",
         "# Cities\n\nLargest cities:\n- Tokyo: 37 million\n- Delhi — 32 million\n"
         "- Shanghai - 29 million\n",
         {{"hero_title", "Cities", ""},
          {"bar_chart", "Largest cities",
           "Tokyo 37 million, Delhi 32 million, Shanghai 29 million."}}},
        {"percentages summing to about 100 are a pie, headed by the section",
         "# Energy\n\n## Mix\n\nRenewables: 30%\nGas: 28 %\nCoal: 25 percent\nNuclear: 16%\n",
         {{"hero_title", "Energy", ""}, {"text_card", "Mix", ""}, {"pie_chart", "Mix", nullptr}}},
        {"percentages far from 100 stay bars",
         "# Growth\n\nA: 10%\nB: 20%\n",
         {{"hero_title", "Growth", ""}, {"bar_chart", "Growth", nullptr}}},
        {"a sentence with a colon is not a datum",
         "# T\n\nNote: 5 things changed in 2020 for everyone.\nAnd more.\n",
         {{"hero_title", "T", ""},
          {"text_card", "Note: 5 things changed in 2020 for everyone", "And more."}}},
        {"list items read as sentences",
         "# Steps\n\n- Mix the flour\n- Add water\n1. Bake it\n",
         {{"hero_title", "Steps", ""}, {"text_card", "Mix the flour", "Add water. Bake it."}}},
        {"Markdown is read as its text",
         "# **Bold** _title_ #\n\nSee [the map](https://x.org/m) and ![a chart](c.png) in "
         "`code`, ~~old~~ *new*. \\*Not italic\\* <b>tags</b> go[^1].\n\n> Quoted line\n\n"
         "```\nint x = 1;\n```\n\n---\n\nsnake_case_name stays.\n",
         {{"hero_title", "Bold title", ""},
          {"text_card", "See the map and a chart in code, old new", "*Not italic* tags go."},
          {"text_card", "Quoted line", ""},
          {"text_card", "snake_case_name stays", ""}}},
        {"a table is read row by row",
         "# Plan\n\n| Step | When |\n|---|:---:|\n| Mix | 9:00 |\n",
         {{"hero_title", "Plan", ""}, {"text_card", "Step, When", "Mix, 9:00."}}},
        {"non-English text and emoji are kept as written",
         "# Ĉu vi 🙂 parolas?\n\nГорода растут быстро. "
         "東京は大きい。人が多い。\n",
         {{"hero_title", "Ĉu vi 🙂 parolas?", ""},
          {"text_card", "Города растут быстро", "東京は大きい。人が多い。"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptPlan plan = sp::plan(QString::fromUtf8(c.script));
        // ASSERT, because the loop below indexes plan.scenes by the expected count. On a mismatch
        // the spoken text is printed to show how the script was cut.
        ASSERT_EQ(plan.scenes.size(), qsizetype(c.scenes.size()))
            << spoken(plan.scenes).toStdString();
        EXPECT_EQ(plan.title, plan.scenes.first().headline);
        double start = 0.0;
        for (std::size_t i = 0; i < c.scenes.size(); ++i) {
            SCOPED_TRACE(i);
            const Scene& scene = plan.scenes[qsizetype(i)];
            EXPECT_EQ(scene.type, QString::fromUtf8(c.scenes[i].type));
            EXPECT_EQ(scene.headline, QString::fromUtf8(c.scenes[i].headline));
            if (c.scenes[i].subtitle) {
                EXPECT_EQ(scene.subtitle, QString::fromUtf8(c.scenes[i].subtitle));
            }
            // Holds in both directions: a chart always has data, and a card that is no chart never
            // carries any.
            EXPECT_EQ(scene.chartData.isEmpty(), !scene.isChart());
            // Back to back from 0, never shorter than the floor.
            EXPECT_DOUBLE_EQ(scene.startSeconds, start);
            EXPECT_GE(scene.duration(), sp::minSceneSeconds);
            // Carried into the next round, so a gap or an overlap shows up at the scene that
            // follows it.
            start = scene.endSeconds;
            // Each scene needs a title, even a card whose paragraph has no heading of its own.
            EXPECT_FALSE(scene.title.isEmpty());
        }
        // A planned project always renders.
        EXPECT_NO_THROW(readRenderScenes(renderPayload(plan.scenes)));
    }
}

TEST(ScriptPlannerTest, ChartsCarryTheirValuesAndAccentsCycle)
{
    // The comma is read by its place: "28,5 %" is 28.5, but "$1,200" is 1200. The shares 30, 28.5,
    // 25 and 16.5 add up to exactly 100 and make a pie. The budget has amounts without percent
    // signs, so it becomes bars, under the line "Budget:" without its colon.
    const ScriptPlan plan = sp::plan(u"# Mix\n\nRenewables: 30%\nGas — 28,5 %\nCoal: 25%\n"
                                     "Nuclear: 16.5%\n\nBudget:\n* Rent: $1,200\n* Food: 450\n\n"
                                     "Three.\n\nFour.\n"_s);
    ASSERT_EQ(plan.scenes.size(), 5);
    EXPECT_EQ(plan.scenes[1].type, u"pie_chart");
    EXPECT_EQ(plan.scenes[1].chartData,
              (QList<ChartDatum>{
                  {u"Renewables"_s, 30}, {u"Gas"_s, 28.5}, {u"Coal"_s, 25}, {u"Nuclear"_s, 16.5}}));
    EXPECT_EQ(plan.scenes[2].type, u"bar_chart");
    EXPECT_EQ(plan.scenes[2].headline, u"Budget");
    EXPECT_EQ(plan.scenes[2].chartData, (QList<ChartDatum>{{u"Rent"_s, 1200}, {u"Food"_s, 450}}));
    // Five scenes against four colours, so the last one shows the cycle starting again at cyan.
    const Argb cycle[] = {palette::cyan, palette::violet, palette::amber, palette::green,
                          palette::cyan};
    for (qsizetype i = 0; i < plan.scenes.size(); ++i)
        EXPECT_EQ(plan.scenes[i].accent, cycle[i]) << i;
}

TEST(ScriptPlannerTest, SecondsFollowTheSpeakingLengthAndLongParagraphsSplitAtSentenceEnds)
{
    // 26 words take 10 s; 3 words take the 3 s floor.
    QStringList words;
    for (int i = 0; i < 25; ++i)
        words << u"word"_s;
    // 25 words and "end." make the 26. That is 2.6 words a second, at which "Only three words."
    // would need little more than one second and is therefore raised to the floor.
    const QString sentence = words.join(u' ') + u" end."_s;
    ScriptPlan plan = sp::plan(u"# T\n\n"_s + sentence + u"\n\nOnly three words.\n"_s);
    ASSERT_EQ(plan.scenes.size(), 3);
    EXPECT_DOUBLE_EQ(plan.scenes[0].duration(), 3.0);
    EXPECT_NEAR(plan.scenes[1].duration(), 10.0, 0.05);
    EXPECT_DOUBLE_EQ(plan.scenes[2].duration(), 3.0);

    // Four such sentences (104 words) in one paragraph: split between sentences, none longer
    // than a scene holds, and every word still spoken.
    const QString paragraph = QStringList{sentence, sentence, sentence, sentence}.join(u' ');
    plan = sp::plan(u"# T\n\n"_s + paragraph);
    // The hero and four cards. As splits fall only between sentences, each card holds exactly one
    // of the four.
    ASSERT_EQ(plan.scenes.size(), 5);
    double total = 0;
    for (qsizetype i = 1; i < plan.scenes.size(); ++i) {
        // Headline and subtitle are counted together and the title is left out. The exact total
        // below then shows that no word was dropped or spoken twice.
        const double count =
            sp::spokenWords(plan.scenes[i].headline) + sp::spokenWords(plan.scenes[i].subtitle);
        EXPECT_LE(count, sp::maxSceneWords);
        total += count;
    }
    EXPECT_EQ(total, 104);
}

// A plan may depend on the text alone. The script mixes a figure, a list of values and plain text
// to take several paths, and a random id or a clock value in anything that == compares would break
// the match.
TEST(ScriptPlannerTest, SameScriptSameScenes)
{
    const QString script = u"# A\n\n8 cats.\n\nX: 1\nY: 2\n\nText here. More text."_s;
    EXPECT_EQ(sp::plan(script).scenes, sp::plan(script).scenes);
}

TEST(ScriptPlannerTest, EmptyOrOversizedScriptsAreRefusedWithAClearMessage)
{
    // White space alone counts as empty, while a lone code block is a script with nothing to
    // speak, and each has its own message. The oversized script is one byte over the limit; it is
    // plain ASCII, so its characters and its UTF-8 bytes are equal in number.
    const struct {
        QString script;
        const char* message;
    } cases[] = {
        {QString(), "The script is empty."},
        {u"  \n\t\n"_s, "The script is empty."},
        {u"```\ncode only\n```\n"_s, "The script has no text to speak."},
        {QString(sp::maxScriptBytes + 1, u'a'), "The script is larger than 256 KB, the most a "
                                                "script may hold."},
    };
    for (const auto& c : cases) {
        try {
            (void)sp::plan(c.script);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ScriptException& error) {
            EXPECT_EQ(error.message().toStdString(), c.message);
        }
    }
}

TEST(ScriptPlannerTest, ALongScriptKeepsWithinTheLimitsInBoundedTimeAndSaysWhatItMerged)
{
    // About 200 KB: a heading, a paragraph and a figure list per section.
    QString script = u"# A long read\n\n"_s;
    int section = 0;
    // Measured in UTF-8 bytes, as the limit is. The loop overshoots by less than one short
    // section, so the script stays under 256 KB and is accepted.
    while (script.toUtf8().size() < 200 * 1024) {
        ++section;
        // arg() fills in both places marked %1, so the section number also serves as Tokyo's
        // value.
        script += u"## Part %1\n\nThis part says something about cities and people. "
                  "It goes on a while longer to fill the page with words.\n\n"
                  "Tokyo: %1\nDelhi: 32\n\n"_s.arg(section);
    }
    QElapsedTimer timer;
    timer.start();
    const ScriptPlan plan = sp::plan(script);
    // A loose bound, meant to catch a running time that gets out of hand on long scripts, not to
    // measure speed.
    EXPECT_LT(timer.elapsed(), 5000);
    ASSERT_EQ(plan.scenes.size(), scene_limits::maxPlanScenes);
    EXPECT_NO_THROW(readRenderScenes(renderPayload(plan.scenes)));
    for (const Scene& scene : plan.scenes)
        EXPECT_LE(scene.duration(), scene_limits::maxSceneSeconds);
    // Nothing goes without a word: the merge and what did not fit are both told.
    ASSERT_EQ(plan.notes.size(), 2) << plan.notes.join(u'\n').toStdString();
    // Each section counts as three parts, its heading, its paragraph and its figure list, hence
    // section * 3. The script's own title is not counted.
    EXPECT_TRUE(plan.notes[0].startsWith(
        u"The script's %1 parts were joined into 12 scenes"_s.arg(section * 3)))
        << plan.notes[0].toStdString();
    EXPECT_TRUE(plan.notes[1].startsWith(u"The script is longer than its scenes can speak"))
        << plan.notes[1].toStdString();
    // The first scene after the hero still opens with the first section, so joining keeps the
    // script's order.
    EXPECT_TRUE(plan.scenes[1].headline.startsWith(u"Part 1"));

    // A script a little over the limit merges with nothing left out.
    QString twenty = u"# Twenty\n\n"_s;
    for (int i = 1; i <= 20; ++i)
        twenty += u"Paragraph %1 speaks.\n\n"_s.arg(i);
    const ScriptPlan merged = sp::plan(twenty);
    ASSERT_EQ(merged.scenes.size(), scene_limits::maxPlanScenes);
    // The whole list is compared, so a second note, about text left out, would fail here. The
    // twenty paragraphs are the 20 parts, again without the title.
    EXPECT_EQ(merged.notes,
              QStringList{u"The script's 20 parts were joined into 12 scenes, the most one plan "
                          "holds."_s});
    // Searching for "Paragraph 1 speaks" with its last word keeps number 1 from being found inside
    // "Paragraph 11".
    const QString all = spoken(merged.scenes);
    for (int i = 1; i <= 20; ++i)
        EXPECT_TRUE(all.contains(u"Paragraph %1 speaks"_s.arg(i))) << i;
}

TEST(ScriptPlannerTest, ScriptFilesAreReadAsTextWithinTheLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Returns the full path. The local QFile closes, and so flushes, when the lambda ends, which
    // lets the reader see all the bytes. EXPECT is used because ASSERT cannot stand in a function
    // that returns a value.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // A UTF-8 byte order mark is dropped, so the heading's # is the first character.
    EXPECT_EQ(sp::readScriptFile(write("bom.md", "\xEF\xBB\xBF# Caf\xC3\xA9\n")), u"# Café\n");
    // A lone 0xE9 is not valid UTF-8 and is read as the single-byte é instead of being refused.
    // The \r\n is kept as it stands.
    EXPECT_EQ(sp::readScriptFile(write("latin.txt", "Caf\xE9\r\n")), u"Café\r\n");

    // The picture's length is passed as 16 because its bytes hold zeros, at which a C string would
    // end. A null message marks the row for the folder itself, whose name differs from run to run,
    // so only the end of its message is checked.
    const struct {
        QString path;
        const char* message;
    } failures[] = {
        {write("picture.png", QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)),
         "picture.png: This is not a text file."},
        {write("big.txt", QByteArray(sp::maxScriptBytes + 1, 'a')),
         "big.txt is larger than 256 KB, the most a script may hold."},
        {dir.filePath(u"missing.md"_s), "missing.md: no such file."},
        {dir.path(), nullptr},
    };
    for (const auto& f : failures) {
        try {
            (void)sp::readScriptFile(f.path);
            ADD_FAILURE() << "read " << f.path.toStdString();
        } catch (const ScriptException& error) {
            if (f.message)
                EXPECT_EQ(error.message().toStdString(), f.message);
            else
                EXPECT_TRUE(error.message().endsWith(u" is not a file."));
        }
    }
}
