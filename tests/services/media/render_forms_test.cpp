/*
 * Pins the exact text that the pure helpers behind both render paths produce: ffmpeg filter
 * chains, the concat list and crossfade graph on one side, the composer's JSON cuts and props on
 * the other, plus the search for the composer's folder. Scenes are written as JSON and go through
 * the same reader as a real payload before a helper formats them. The results are mostly compared
 * as whole strings, so a changed key order, number of decimals or escape shows up here without
 * rendering a video. The tests share no state and can run in any order; one creates files, in a
 * temporary folder of its own.
 */
#include "models/scene_limits.h"
#include "services/media/render_client.h"
#include "services/media/render_forms.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvana;
using namespace corvana::render_forms;

namespace {

// The reader takes an array, so the one object is wrapped in an array and the first scene of the
// result is handed back. The JSON must be valid, since parsing throws otherwise.
RenderScene scene(const char* json)
{
    return readRenderScenes(Json::array({Json::parse(json)})).first();
}

} // namespace

TEST(RenderForms, NumberForms)
{
    // durationText writes the shortest text that reads back as the same double, and keeps ".0" on
    // whole numbers.
    EXPECT_EQ(durationText(4.0), u"4.0");
    EXPECT_EQ(durationText(5.0 + 0.3), u"5.3");
    EXPECT_EQ(durationText(6), u"6.0");
    EXPECT_EQ(durationText(1.5), u"1.5");
    EXPECT_EQ(durationText(0.1 + 0.2), u"0.30000000000000004"); // reads back exactly
    EXPECT_EQ(durationText(120.0), u"120.0");
    // fixedText pads or rounds to the given count of decimals, which hides binary noise such as
    // that of 4.0 - 0.6.
    EXPECT_EQ(fixedText(4.0 - 0.6, 2), u"3.40");
    EXPECT_EQ(fixedText(3.5, 3), u"3.500");
    EXPECT_EQ(fixedText(7, 3), u"7.000");
}

TEST(RenderForms, AccentsBecomeFfmpegHexAndNothingElse)
{
    // The digits keep the case they came in, while the default is upper case. So the lower-case
    // 22d3ee rows prove that the accent itself was passed through and not replaced by the default,
    // which is the same colour.
    const struct {
        std::optional<QString> accent;
        const char* expected;
    } cases[] = {
        {QStringLiteral("#A78BFA"), "0xA78BFA"},
        {QStringLiteral("22d3ee"), "0x22d3ee"},
        {QStringLiteral("#22d3ee"), "0x22d3ee"},
        {QStringLiteral("0x34D399"), "0x34D399"},
        {std::nullopt, "0x22D3EE"},
        // Not a colour: the default, never text inside the filter graph.
        {QStringLiteral("red"), "0x22D3EE"},
        {QStringLiteral("22d3ee@0.1:t=fill,drawtext=textfile=/etc/passwd"), "0x22D3EE"},
        {QStringLiteral(""), "0x22D3EE"},
        // Six digits and a line feed are not six digits.
        {QStringLiteral("22D3EE\n"), "0x22D3EE"},
        {QStringLiteral("#A78BFA\n:t=fill"), "0x22D3EE"},
    };
    // The "22D3EE\n" row would give the same answer if the line feed were merely trimmed. The
    // check after the loop therefore repeats it with a colour that differs from the default.
    for (const auto& c : cases)
        EXPECT_EQ(normHex(c.accent), QString::fromLatin1(c.expected)) << c.expected;
    // Anchored at the real end: the line feed never reaches the filter graph.
    EXPECT_EQ(normHex(QStringLiteral("A78BFA\n")), u"0x22D3EE");
}

TEST(RenderForms, ErrorTailKeepsTheLastThreeLines)
{
    // The text is trimmed before the lines are counted, so the blank lines after "e" do not use up
    // any of the three places.
    EXPECT_EQ(tail(QStringLiteral("  one\ntwo\n")), u"one\ntwo");
    EXPECT_EQ(tail(QStringLiteral("a\nb\nc\nd\ne\n\n")), u"c\nd\ne");
    EXPECT_EQ(tail(QString()), u"");
}

TEST(RenderForms, HeadlineFontSizeByLength)
{
    // The rows sit on both sides of each limit: up to 16 gives 98, 17 to 26 gives 84, and 27 or
    // more gives 62. A stat card ignores the length and stays at 124.
    const struct {
        const char* kind;
        int length;
        int size;
    } cases[] = {{"text_card", 0, 98},   {"text_card", 16, 98}, {"", 17, 84},
                 {"hero_title", 26, 84}, {"", 27, 62},          {"stat_card", 40, 124},
                 {"stat_card", 3, 124}};
    for (const auto& c : cases)
        EXPECT_EQ(headlineFontSize(QString::fromLatin1(c.kind), QString(c.length, u'x')), c.size)
            << c.kind << ' ' << c.length;
    // UTF-16 code units: an emoji counts twice.
    EXPECT_EQ(headlineFontSize(QString(), QString(15, u'x') + QStringLiteral("\U0001F600")), 84);
}

TEST(RenderForms, FilterChainOfAStatCardWithPathsEscaped)
{
    // A stat card draws its headline in the accent colour, so the accent appears in the bar, the
    // kicker and the headline, while the subtitle stays grey.
    const RenderScene stat = scene(R"({"title":"Population","type":"stat_card","headline":"8.1B",
        "subtitle":"People sharing one planet","accent":"#A78BFA"})");
    const SceneTextFiles files{QStringLiteral("/t/kick_1.txt"), QStringLiteral("/t/head_1.txt"),
                               QStringLiteral("/t/sub_1.txt")};
    // The two flags ask for the fade-in and the fade-out, in that order. Filters apply from left
    // to right, so the texts land on top of the vignette and bar. The commas inside alpha are
    // quoted, or the graph parser would take them as filter separators. The subtitle waits 0.35 s
    // and then rises over 0.4 s: at t = 0.55 its alpha is 0.2 / 0.4 = 0.5.
    EXPECT_EQ(
        sceneFilterChain(stat, QStringLiteral("/f/Sans.ttf"), files, 6.0, false, false),
        QStringLiteral("vignette=PI/4.5,"
                       "drawbox=x=(iw-96)/2:y=432:w=96:h=6:color=0xA78BFA@1:t=fill,"
                       "drawtext=fontfile=/f/Sans.ttf:textfile=/t/kick_1.txt:expansion=none:"
                       "fontcolor=0xA78BFA:fontsize=32:x=(w-text_w)/2:y=356:"
                       "alpha='if(lt(t,0.3),t/0.3,1)',"
                       "drawtext=fontfile=/f/Sans.ttf:textfile=/t/head_1.txt:expansion=none:"
                       "fontcolor=0xA78BFA:fontsize=124:x=(w-text_w)/2:y=486:"
                       "alpha='if(lt(t,0.45),t/0.45,1)':shadowcolor=black@0.6:shadowx=0:shadowy=3,"
                       "drawtext=fontfile=/f/Sans.ttf:textfile=/t/sub_1.txt:expansion=none:"
                       "fontcolor=0x94A3B8:fontsize=44:x=(w-text_w)/2:y=640:"
                       "alpha='if(lt(t,0.35),0,if(lt(t,0.75),(t-0.35)/0.4,1))'"));

    // An empty scene alone is only the vignette and both fades.
    EXPECT_EQ(sceneFilterChain(scene("{}"), QStringLiteral("/f.ttf"), {}, 4.0, true, true),
              u"vignette=PI/4.5,fade=t=in:st=0:d=0.5,fade=t=out:st=3.40:d=0.6");
    // The fade-out never starts before the clip.
    EXPECT_TRUE(sceneFilterChain(scene("{}"), QStringLiteral("/f.ttf"), {}, 0.5, false, true)
                    .endsWith(u"fade=t=out:st=0.00:d=0.6"));
    // A plain headline is light grey.
    const RenderScene plain = scene(R"({"headline":"Told entirely in data"})");
    // An empty path leaves that text out. This headline has 21 characters, which falls in the 17
    // to 26 range and gives size 84.
    EXPECT_TRUE(sceneFilterChain(plain, QStringLiteral("/f.ttf"),
                                 {QString(), QStringLiteral("/h.txt"), QString()}, 4, false, false)
                    .contains(u"textfile=/h.txt:expansion=none:fontcolor=0xE2E8F0:fontsize=84:"));
}

// Escaping runs twice, and the order matters because the second pass also escapes the backslashes
// of the first. A quote becomes \' and then \\\', a colon becomes \: and then \\:, and a backslash
// becomes two and then four. A comma means nothing at option level, so it gets a single backslash.
TEST(RenderForms, PathsAreEscapedForTheFilterGraphAndTheConcatList)
{
    // Option level: \ ' : escaped; graph level: \ ' [ ] , ; escaped once more.
    EXPECT_EQ(filterGraphValue(QStringLiteral("/tmp/it's a: x, [y]; z\\w")),
              QStringLiteral("/tmp/it\\\\\\'s a\\\\: x\\, \\[y\\]\\; z\\\\\\\\w"));
    EXPECT_EQ(filterGraphValue(QStringLiteral("/plain/path.txt")), u"/plain/path.txt");

    // The path is put in single quotes, so spaces need no escape. Nothing can be escaped inside
    // such quotes, so an apostrophe closes them, follows as \' and opens them again.
    EXPECT_EQ(concatListLine(QStringLiteral("/a b/clip_0.mp4")), u"file '/a b/clip_0.mp4'\n");
    EXPECT_EQ(concatListLine(QStringLiteral("/it's/clip_0.mp4")), u"file '/it'\\''s/clip_0.mp4'\n");
}

TEST(RenderForms, CrossfadeGraphLabelsAndOffsets)
{
    // Each join starts one fade before the end of what has been joined so far: 4.0 - 0.5 = 3.5,
    // then 3.5 + 4.0 - 0.5 = 7.0. The output labels of one join are the inputs of the next, and
    // the last pair is what the caller has to map. Two fades overlap, so 12 s of clips give 11 s
    // of video.
    const CrossfadeJoin three = crossfadeJoin({4.0, 4.0, 4.0});
    EXPECT_EQ(three.graph,
              QStringLiteral("[0:v][1:v]xfade=transition=fade:duration=0.500:offset=3.500[v1];"
                             "[0:a][1:a]acrossfade=d=0.500[a1];"
                             "[v1][2:v]xfade=transition=fade:duration=0.500:offset=7.000[v2];"
                             "[a1][2:a]acrossfade=d=0.500[a2]"));
    EXPECT_EQ(three.videoLabel, u"v2");
    EXPECT_EQ(three.audioLabel, u"a2");
    EXPECT_DOUBLE_EQ(three.videoSeconds, 11.0);

    // With uneven clips the offsets follow the running total and not the clip's index: 5.3 - 0.5 =
    // 4.8, then 4.8 + 6.0 - 0.5 = 10.3.
    const CrossfadeJoin uneven = crossfadeJoin({5.3, 6.0, 1.5});
    EXPECT_TRUE(uneven.graph.contains(u"offset=4.800[v1]"));
    EXPECT_TRUE(uneven.graph.contains(u"offset=10.300[v2]"));
    EXPECT_DOUBLE_EQ(uneven.videoSeconds, 5.3 + 6.0 + 1.5 - 1.0);

    // Short clips get shorter fades, never below 0.1 s.
    EXPECT_DOUBLE_EQ(crossfadeJoin({0.6, 2.0}).fadeSeconds, 0.25);
    // The offset follows from the shortened fade: 0.2 - 0.1 = 0.1.
    EXPECT_TRUE(crossfadeJoin({0.2, 2.0}).graph.contains(u"duration=0.100:offset=0.100"));
}

TEST(RenderForms, ChartDataFromSubtitles)
{
    // Flattens the result into pairs that can be compared. No chart data comes out as an empty
    // vector, which is what the V{} checks below rely on.
    const auto values = [](const char* text) {
        std::vector<std::pair<std::string, long>> result;
        if (const auto data = chartDataFromText(QString::fromUtf8(text))) {
            for (const Json& datum : *data)
                result.emplace_back(datum["label"].get<std::string>(), datum["value"].get<long>());
        }
        return result;
    };
    using V = std::vector<std::pair<std::string, long>>;
    // The subtitle holds no numbers, so the values only express rank: label i of n, counted from
    // 0, gets 100 * (n - i) / n, rounded. Four labels give 100, 75, 50, 25, and the second of
    // three gives 66.7, so 67.
    EXPECT_EQ(values("Tokyo · Delhi · Shanghai · Sao Paulo"),
              (V{{"Tokyo", 100}, {"Delhi", 75}, {"Shanghai", 50}, {"Sao Paulo", 25}}));
    EXPECT_EQ(values("Coal - Gas"), (V{{"Coal", 100}, {"Gas", 50}}));
    EXPECT_EQ(values("a|b/c"), (V{{"a", 100}, {"b", 67}, {"c", 33}}));
    // Only the first six labels are kept, and the values are spread over those six: the second is
    // 500 / 6 = 83, where eight labels would have made it 88.
    EXPECT_EQ(values("a,b,c,d,e,f,g,h"),
              (V{{"a", 100}, {"b", 83}, {"c", 67}, {"d", 50}, {"e", 33}, {"f", 17}}));
    // A hyphen separates only with spaces around it, as in "Coal - Gas", so hyphenated words stay
    // whole. One label is not enough for a chart, and blank pieces are not counted as labels.
    EXPECT_EQ(values("well-known"), V{});
    EXPECT_EQ(values(" , alone , "), V{});
    EXPECT_EQ(values(""), V{});
}

TEST(RenderForms, CutsByKind)
{
    // The rows cover the fallbacks. A blank stat becomes a dash, a missing headline falls back to
    // the title or subtitle, and an empty chart takes its data from the subtitle. A chart left
    // without data, an unknown type or a missing one becomes a text card, so a cut still has
    // something to show. The accent keeps its digits' case but gains "#", unlike the 0x form for
    // ffmpeg.
    const struct {
        const char* map;
        const char* cut;
    } cases[] = {
        {R"({"type":"stat_card","headline":"  ","subtitle":"People","accent":"#A78BFA"})",
         R"({"id":"cut_0","source":"","in_seconds":0.0,"out_seconds":4.0,"accentColor":"#A78BFA","type":"stat_card","stat":"—","subtitle":"People"})"},
        {R"({"type":" hero_title ","title":"Hook","subtitle":" Sub "})",
         R"({"id":"cut_0","source":"","in_seconds":0.0,"out_seconds":4.0,"accentColor":"#22D3EE","type":"hero_title","text":"Hook","heroSubtitle":"Sub"})"},
        {R"({"type":"pie_chart","headline":"Mix","accent":"f59e0b","chartData":[{"label":"Gas","value":28.5}]})",
         R"({"id":"cut_0","source":"","in_seconds":0.0,"out_seconds":4.0,"accentColor":"#f59e0b","type":"pie_chart","title":"Mix","chartData":[{"label":"Gas","value":28.5}],"showValues":true})"},
        {R"({"type":"bar_chart","headline":"Cities","subtitle":"Tokyo · Delhi","chartData":[]})",
         R"({"id":"cut_0","source":"","in_seconds":0.0,"out_seconds":4.0,"accentColor":"#22D3EE","type":"bar_chart","title":"Cities","chartData":[{"label":"Tokyo","value":100},{"label":"Delhi","value":50}],"showValues":true})"},
        {R"({"type":"bar_chart","headline":"Cities","subtitle":"well-known"})",
         R"({"id":"cut_0","source":"","in_seconds":0.0,"out_seconds":4.0,"accentColor":"#22D3EE","type":"text_card","text":"Cities"})"},
        {R"({"type":"custom","subtitle":"only a subtitle"})",
         R"({"id":"cut_0","source":"","in_seconds":0.0,"out_seconds":4.0,"accentColor":"#22D3EE","type":"text_card","text":"only a subtitle"})"},
        {R"({"headline":"No kind"})",
         R"({"id":"cut_0","source":"","in_seconds":0.0,"out_seconds":4.0,"accentColor":"#22D3EE","type":"text_card","text":"No kind"})"},
    };
    // Comparing the dumped text checks the key order and number forms too, which a comparison of
    // parsed objects could miss.
    for (const auto& c : cases)
        EXPECT_EQ(sceneToCut(0, scene(c.map), 0.0, 4.0).dump(), c.cut) << c.map;

    // Two scenes of 4 s and 5.3 s.
    EXPECT_EQ(
        sceneToCut(1, scene("{}"), 4.0, 5.0 + 0.3).dump(),
        R"({"id":"cut_1","source":"","in_seconds":4.0,"out_seconds":9.3,"accentColor":"#22D3EE","type":"text_card","text":""})");
    // The last two arguments are start and length, not start and end. Times are rounded to
    // milliseconds: 0.3 + 0.3333 gives 0.633.
    EXPECT_EQ(sceneToCut(2, scene("{}"), 0.1 + 0.2, 1.0 / 3.0)["out_seconds"].get<double>(), 0.633);
}

TEST(RenderForms, PropsFileBytes)
{
    const Json cuts = Json::array({sceneToCut(0, scene(R"({"type":"stat_card"})"), 0.0, 1.5)});
    EXPECT_EQ(propsFileText(cuts),
              "{\"cuts\":[{\"id\":\"cut_0\",\"source\":\"\",\"in_seconds\":0.0,"
              "\"out_seconds\":1.5,\"accentColor\":\"#22D3EE\",\"type\":\"stat_card\","
              "\"stat\":\"\xE2\x80\x94\",\"subtitle\":\"\"}],"
              "\"audio\":{\"narration\":{\"src\":\"studio_narration.wav\"}}}");
}

TEST(RenderForms, PropsCarryCaptionsOnlyWhenThereAreAny)
{
    const Json cuts = Json::array();
    const Json without = Json::parse(propsFileText(cuts, {}));
    EXPECT_FALSE(without.contains("captions"));
    const Json with = Json::parse(
        propsFileText(cuts, std::nullopt,
                      {{0.0, 1.23456, u"Say \"<b>hi</b>\"\nnow"_qs}, {1.5, 2.0, u"%{pts}"_qs}}));
    std::vector<std::string> keys;
    for (const auto& item : with.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"cuts", "audio", "captions"}));
    // With a format too, both come after what every composer reads, the format first.
    keys.clear();
    const Json both = Json::parse(
        propsFileText(cuts, VideoFormat{VideoAspect::vertical}, {{0.0, 1.0, u"Hi"_qs}}));
    for (const auto& item : both.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"cuts", "audio", "format", "captions"}));
    // Caption times are rounded to milliseconds, so 1.23456 becomes 1.235. The text is carried as
    // plain data: markup and %{pts} stay as written, and only JSON's own escapes are added.
    EXPECT_EQ(with["captions"].dump(),
              R"([{"start":0.0,"end":1.235,"text":"Say \"<b>hi</b>\"\nnow"},)"
              R"({"start":1.5,"end":2.0,"text":"%{pts}"}])");
}

TEST(RenderForms, CaptionLinesAreDrawnFromTheirFilesWhileTheyShow)
{
    SceneTextFiles files;
    // The last number is how many lines up from the bottom the caption sits. The upper line comes
    // first here, so ys[0] below belongs to it.
    files.captions = {{u"/tmp/it's: [a], b;c.txt"_qs, 0.0, 1.25, 1},
                      {u"/tmp/low.txt"_qs, 0.0, 1.25, 0}};
    const QString chain =
        sceneOverlayChain(scene(R"({"headline":""})"), u"/f.ttf"_qs, files, 3.0, false, false);
    // The headline is empty and no other text has a file, so both drawtext filters come from the
    // captions.
    EXPECT_EQ(chain.count(u"drawtext="_qs), 2);
    EXPECT_TRUE(chain.contains(u"textfile=/tmp/it\\\\\\'s\\\\: \\[a\\]\\, b\\;c.txt"_qs))
        << chain.toStdString();
    EXPECT_TRUE(chain.contains(u"expansion=none:fontcolor=white"_qs));
    // The product acts as a logical "and". The end is exclusive, so at t = 1.250 this line is
    // already gone and one starting at that moment does not overlap it.
    EXPECT_TRUE(chain.contains(u"enable='gte(t,0.000)*lt(t,1.250)'"_qs));
    // The upper line sits one line pitch above the lower one.
    const QRegularExpression y(u"y=(\\d+)-ascent"_qs);
    auto it = y.globalMatch(chain);
    QList<int> ys;
    while (it.hasNext())
        ys.append(it.next().captured(1).toInt());
    // Must stop the test on failure, because the next checks index into the list.
    ASSERT_EQ(ys.size(), 2);
    EXPECT_LT(ys[0], ys[1]);
    EXPECT_GT(ys[0], 900);
    EXPECT_TRUE(captionChain(u"/f.ttf"_qs, {}).isEmpty());
}

TEST(ComposerSearch, CandidatesWalkUpFromTheExecutableThenTheDataFolder)
{
    const QString data = QStringLiteral("/home/ana/.local/share/Corvana/Corvana Studio");
    // The order is the priority: the executable's own folder, then each parent up to the root, and
    // the data folder last.
    EXPECT_EQ(composerCandidates(QStringLiteral("/Applications/Corvana.app/Contents/MacOS"), data),
              (QStringList{QStringLiteral("/Applications/Corvana.app/Contents/MacOS"),
                           QStringLiteral("/Applications/Corvana.app/Contents"),
                           QStringLiteral("/Applications/Corvana.app"),
                           QStringLiteral("/Applications"), QStringLiteral("/"), data}));
    // Each once; no executable folder: only the data folder.
    EXPECT_EQ(composerCandidates(QStringLiteral("/opt/corvana/bin"), QStringLiteral("/opt")),
              (QStringList{QStringLiteral("/opt/corvana/bin"), QStringLiteral("/opt/corvana"),
                           QStringLiteral("/opt"), QStringLiteral("/")}));
    EXPECT_EQ(composerCandidates(QString(), data), QStringList{data});
    // At most 12 directories from the executable's.
    const QStringList deep =
        composerCandidates(QStringLiteral("/1/2/3/4/5/6/7/8/9/10/11/12/13/14"), data);
    // Twelve folders from the walk plus the data folder make 13. Index 0 is the 14-level path
    // itself, so index 11 is 11 levels up, at /1/2/3, and the walk stops before the root.
    ASSERT_EQ(deep.size(), 13);
    EXPECT_EQ(deep[11], u"/1/2/3");
}

TEST(ComposerSearch, AProjectNeedsItsOwnRendererProgram)
{
    QTemporaryDir root;
    // Builds a composer folder under the given parent and returns its path. Both variants get the
    // entry file and an empty .bin folder, so the program itself is the only difference between
    // them.
    const auto makeProject = [&](const QString& where, bool withProgram) {
        const QString project = root.path() + u'/' + where + QStringLiteral("/remotion-composer");
        QDir().mkpath(project + QStringLiteral("/src"));
        QDir().mkpath(project + QStringLiteral("/node_modules/.bin"));
        QFile entry(project + QStringLiteral("/src/index.tsx"));
        EXPECT_TRUE(entry.open(QIODevice::WriteOnly));
        if (withProgram) {
            QFile program(project + QStringLiteral("/node_modules/.bin/remotion"));
            EXPECT_TRUE(program.open(QIODevice::WriteOnly));
            program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
        }
        return project;
    };
    makeProject(QStringLiteral("bare"), false);
    const QString usable = makeProject(QStringLiteral("usable"), true);
    const QString bare = root.path() + QStringLiteral("/bare");

    // Without node_modules/.bin/remotion npx would fetch the composer from the registry.
    EXPECT_FALSE(findComposerIn({bare}));
    // The search takes parent folders and looks for remotion-composer inside each. The first two
    // do not qualify and must be passed over without ending the search.
    EXPECT_EQ(findComposerIn({root.path(), bare, root.path() + QStringLiteral("/usable")}), usable);
    // The reverse case: the program is still there but the entry file is gone, so a project needs
    // both.
    QFile::remove(usable + QStringLiteral("/src/index.tsx"));
    EXPECT_FALSE(findComposerIn({root.path() + QStringLiteral("/usable")}));
}

TEST(RenderForms, RenderingLineNamesTheRuntimeAskedFor)
{
    // The wording is chosen by the runtime's name, and the count is put in as it is, without a
    // singular form.
    EXPECT_EQ(renderingLine(QStringLiteral("motion"), 5),
              QStringLiteral("Animating 5 scenes (charts, stats + narration)\u2026"));
    EXPECT_EQ(renderingLine(QStringLiteral("remotion"), 2),
              QStringLiteral("Rendering 2 cinematic scenes (motion graphics + narration)\u2026"));
    EXPECT_EQ(renderingLine(QStringLiteral("ffmpeg"), 1),
              QStringLiteral("Compositing 1 scenes with ffmpeg + narration\u2026"));
}

// Texts are counted in characters, an emoji being one, and a NUL (which would end the text for
// say and for drawtext) is dropped rather than taking the rest of the text with it.

TEST(RenderForms, PropsCarryTheFormatLastWhenGiven)
{
    const Json cuts = Json::array({sceneToCut(0, scene(R"({"type":"stat_card"})"), 0.0, 1.5)});
    const std::string without = propsFileText(cuts);
    EXPECT_EQ(propsFileText(cuts, std::nullopt), without);
    struct Case {
        VideoFormat format;
        const char* object;
    };
    // The size names the short side, whichever way the frame is turned: 1080 is the width of the
    // vertical video but 2160 is the height of the widescreen one.
    const Case cases[] = {
        {{VideoAspect::vertical, VideoSize::p1080}, R"({"width":1080,"height":1920,"fps":30})"},
        {{VideoAspect::square, VideoSize::p720}, R"({"width":720,"height":720,"fps":30})"},
        {{VideoAspect::widescreen, VideoSize::p2160}, R"({"width":3840,"height":2160,"fps":30})"},
    };
    // The closing brace is cut off and the format put in its place, which proves that the bytes
    // before it are unchanged.
    for (const Case& c : cases) {
        // Today's keys in today's order, then the format.
        EXPECT_EQ(propsFileText(cuts, c.format),
                  without.substr(0, without.size() - 1) + ",\"format\":" + c.object + "}");
    }
}

TEST(RenderForms, FastTextsKeepInsideTheSafeAreaOfEveryFormat)
{
    // One scene strains the width with long lines, the other the height with the large stat type.
    const RenderScene longest = scene(R"({"title":"A kicker of some length","type":"text_card",
        "headline":"What happens at the very edge of a black hole",
        "subtitle":"Gravity so strong that not even light escapes from it"})");
    const RenderScene stat = scene(R"({"title":"Mass","type":"stat_card","headline":"6.5B",
        "subtitle":"Suns"})");
    for (const RenderScene& text : {longest, stat}) {
        for (const VideoAspect aspect :
             {VideoAspect::widescreen, VideoAspect::vertical, VideoAspect::square}) {
            for (const VideoSize size : {VideoSize::p720, VideoSize::p1080, VideoSize::p2160}) {
                const QSize frame = VideoFormat{aspect, size}.pixels();
                SCOPED_TRACE(text.headline.toStdString() + " " + aspectName(aspect).toStdString() +
                             " " + sizeName(size).toStdString());
                const FastTextLayout layout = fastTextLayout(text, frame);
                // Vertical video keeps 10% at the top and 20% at the bottom free, the other
                // aspects 5% each. In a 1080x1920 frame the texts must lie between 192 and 1536.
                const double top = aspect == VideoAspect::vertical ? 0.10 : 0.05;
                const double bottom = aspect == VideoAspect::vertical ? 0.80 : 0.95;
                EXPECT_GE(layout.kickerY, frame.height() * top);
                // A line of drawtext is about 1.2 of its size tall.
                EXPECT_LE(layout.subtitleY + 1.2 * layout.subtitleSize, frame.height() * bottom);
                // From here the stack is checked from top to bottom, kicker, bar, headline,
                // subtitle, so that no part runs into the next.
                EXPECT_LT(layout.kickerY + layout.kickerSize, layout.barY);
                EXPECT_LT(layout.barY + layout.barHeight, layout.headlineY);
                EXPECT_LT(layout.headlineY + layout.headlineSize, layout.subtitleY);
                // One line each: the widest glyphs (0.6 of the size) still fit the width.
                for (const auto& [chars, fontSize] :
                     {std::pair{text.title.size(), layout.kickerSize},
                      std::pair{text.headline.size(), layout.headlineSize},
                      std::pair{text.subtitle.size(), layout.subtitleSize}}) {
                    // Lines are not wrapped, so a long text has to get smaller type in the narrow
                    // frames. The 45-character headline in a 1080-wide frame may take 972 px,
                    // which allows at most 972 / (0.6 * 45) = 36 px.
                    if (aspect != VideoAspect::widescreen) {
                        EXPECT_LE(0.6 * double(chars) * fontSize, frame.width() * 0.9);
                    }
                }
                // Readable on a phone: never below 22 px of a 1080-wide frame.
                EXPECT_GE(layout.headlineSize,
                          22.0 * std::min(frame.width(), frame.height()) / 1080 - 1);
            }
        }
    }
    // The widescreen 1080p layout is the one every earlier version drew, and 4K doubles it.
    const FastTextLayout today = fastTextLayout(stat, {1920, 1080});
    // These are the same positions as in the stat card filter chain test, so a deliberate layout
    // change has to update both.
    EXPECT_EQ(today.kickerY, 356);
    EXPECT_EQ(today.barY, 432);
    EXPECT_EQ(today.headlineY, 486);
    EXPECT_EQ(today.headlineSize, 124);
    EXPECT_EQ(today.subtitleY, 640);
    const FastTextLayout uhd = fastTextLayout(stat, {3840, 2160});
    EXPECT_EQ(uhd.headlineY, 2 * 486);
    EXPECT_EQ(uhd.subtitleSize, 88);
    // Vertical type is larger than widescreen type of the same short side.
    EXPECT_GT(fastTextLayout(stat, {1080, 1920}).headlineSize, today.headlineSize);
    // The bar is centred by an expression on the input width, so only its y has to be worked out
    // for each format.
    EXPECT_TRUE(sceneFilterChain(stat, QStringLiteral("/f.ttf"),
                                 {QString(), QStringLiteral("/h.txt"), QString()}, 4, false, false,
                                 {1080, 1920})
                    .contains(u"drawbox=x=(iw-96)/2:y="));
}
