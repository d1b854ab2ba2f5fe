/*
 * Fixes the saved JSON form of scenes and projects, together with the rules for reading it back:
 * missing or null keys take defaults, while a value of the wrong kind usually throws. Most tests
 * go from value to JSON text and back and compare the whole record, and some also compare key
 * order, since new optional keys must come after the old ones. The built-in sample scenes serve as
 * shared input, with scene 2 as the chart. The rest covers pipeline stages, chart labels, the
 * nesting limit of the parser and the text carried by media drags.
 */
#include "models/json_fields.h"
#include "models/media_item.h"
#include "models/studio_models.h"

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

// Calls Json::parse directly, without the depth limit of json_fields::parse, which is enough for
// the short literals used here. Malformed text throws.
Json parse(const char* text)
{
    return Json::parse(text);
}

// Walks the keys in the order they are stored and keeps the last one; an empty object gives an
// empty string.
std::string lastKey(const Json& object)
{
    std::string key;
    for (const auto& item : object.items())
        key = item.key();
    return key;
}

} // namespace

TEST(SceneJson, RoundTripKeepsEveryFieldAndKeyOrder)
{
    for (const Scene& scene : sampleScenes()) {
        const Json json = scene.toJson();
        // Going through the dumped text also tests how numbers and escapes are written, which
        // comparing Json objects in memory would miss.
        EXPECT_EQ(Scene::fromJson(Json::parse(json.dump())), scene);
    }
    const Json chart = sampleScenes()[2].toJson();
    std::vector<std::string> keys;
    for (const auto& item : chart.items())
        keys.push_back(item.key());
    // The order is that of writing, not alphabetical, and this comparison fails if a key moves or
    // an unset optional key appears.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "title", "start", "end", "accent",
                                              "headline", "subtitle", "chartData"}));
    // Values are written as doubles, so a whole 37 keeps its ".0".
    EXPECT_EQ(chart["chartData"][0].dump(), R"({"label":"Tokyo","value":37.0})");
}

TEST(SceneJson, WritesDoublesAndUnsignedAccentAndOmitsEmptyChartData)
{
    const Json json = sampleScenes()[0].toJson();
    // The accent is above 2147483647, the largest signed 32-bit number, and would come out
    // negative if it were written as signed. The scene has no chart data, so that key is left out.
    EXPECT_EQ(json.dump(),
              R"({"id":"world-hook","type":"hero_title","title":"Hook","start":0.0,"end":3.5,)"
              R"("accent":4280472558,"headline":"The World in Numbers",)"
              R"("subtitle":"A zero-key showcase built from Remotion components only"})");
}

TEST(SceneJson, MissingAndNullKeysTakeDefaults)
{
    const Scene onlyStart = Scene::fromJson(parse(R"({"start": 2})"));
    EXPECT_EQ(onlyStart.startSeconds, 2.0);
    // The default end is a fixed 4 seconds and is not counted from the given start.
    EXPECT_EQ(onlyStart.endSeconds, 4.0);
    EXPECT_EQ(onlyStart.id, u"scene");
    EXPECT_EQ(onlyStart.type, u"text_card");
    EXPECT_EQ(onlyStart.title, u"Scene");
    EXPECT_EQ(onlyStart.accent, palette::cyan);

    const Scene nulls = Scene::fromJson(
        parse(R"({"id":null,"headline":null,"accent":null,"chartData":null,"end":null})"));
    // An explicit null acts like a missing key, so the record equals a default scene.
    EXPECT_EQ(nulls, Scene{});
}

TEST(SceneJson, AccentNumbersAreTruncatedToTheirLow32Bits)
{
    // Fractions are dropped before the low 32 bits are taken: 8584137722 - 4294967296 =
    // 4289170426, which is violet again, and -1 has all 32 bits set.
    const struct {
        const char* json;
        Argb expected;
    } cases[] = {
        {R"({"accent": 4289170426})", palette::violet},
        {R"({"accent": 4289170426.9})", palette::violet},
        {R"({"accent": 8584137722})", palette::violet}, // violet + 2^32
        {R"({"accent": -1})", 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Scene::fromJson(parse(c.json)).accent, c.expected) << c.json;
}

TEST(SceneJson, ChartEntriesThatAreNotObjectsAreSkipped)
{
    const Scene scene = Scene::fromJson(
        parse(R"({"type":"bar_chart","chartData":[1,"x",{"label":"A","value":3},null,{}]})"));
    // Of the five entries only the two objects stay, in their order. The empty object counts as an
    // entry and takes an empty label and the value 0.
    ASSERT_EQ(scene.chartData.size(), 2);
    EXPECT_EQ(scene.chartData[0], (ChartDatum{QStringLiteral("A"), 3.0}));
    EXPECT_EQ(scene.chartData[1], (ChartDatum{QString(), 0.0}));
    EXPECT_TRUE(scene.isChart());
}

TEST(SceneJson, WrongJsonKindFailsTheWholeRecord)
{
    // Unlike null, a value of the wrong kind is not replaced by a default. An object in place of
    // the chart list throws, and so does a text inside a chart entry, although entries that are
    // not objects are merely skipped.
    for (const char* text :
         {R"({"id": 5})", R"({"start": "0"})", R"({"end": true})", R"({"accent": "cyan"})",
          R"({"chartData": {}})", R"({"chartData": [{"value": "3"}]})", R"({"headline": []})"}) {
        EXPECT_THROW((void)Scene::fromJson(parse(text)), Json::type_error) << text;
    }
}

TEST(ProjectJson, OptionalRenderFieldsAndDefaults)
{
    StudioProject project;
    project.id = QStringLiteral("proj_1");
    project.scenes = sampleScenes();
    const Json plain = project.toJson();
    // Render fields are written only once they are set, so a project that was never rendered has
    // none of these keys.
    EXPECT_FALSE(plain.contains("renderPath"));
    EXPECT_FALSE(plain.contains("renderSeconds"));
    EXPECT_FALSE(plain.contains("renderBytes"));
    std::vector<std::string> keys;
    for (const auto& item : plain.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "scenes", "stage", "updatedAt", "voice",
                                              "runtime"}));
    const StudioProject back = StudioProject::fromJson(Json::parse(plain.dump()));
    EXPECT_EQ(back, project);
    EXPECT_FALSE(back.hasRender());

    project.renderPath = QString();
    // A path that is present but empty does not count as a render.
    EXPECT_FALSE(project.hasRender());
    project.renderPath = QStringLiteral("/tmp/out.mp4");
    project.renderSeconds = 23.0;
    project.renderBytes = 123456;
    const Json withRender = project.toJson();
    // Seconds are written as a double and bytes as an integer.
    EXPECT_EQ(withRender["renderSeconds"].dump(), "23.0");
    EXPECT_EQ(withRender["renderBytes"].dump(), "123456");
    EXPECT_EQ(StudioProject::fromJson(withRender), project);
    EXPECT_TRUE(StudioProject::fromJson(withRender).hasRender());
    // The inputs key depends on its own field, not on the render path, so a render without it
    // still saves and loads.
    EXPECT_FALSE(withRender.contains("renderInputs")) << "as earlier versions wrote it";

    project.renderInputs = QStringLiteral("sha256:ab12");
    const Json withInputs = project.toJson();
    // Setting the field adds the key, and the round trip below must bring it back unchanged.
    EXPECT_EQ(withInputs["renderInputs"], "sha256:ab12");
    EXPECT_EQ(StudioProject::fromJson(withInputs), project);
    EXPECT_THROW((void)StudioProject::fromJson(parse(R"({"renderInputs": 7})")), Json::type_error);
}

TEST(SceneJson, VoiceoverIsAnOptionalKeyAfterTheOthers)
{
    // A scene of an earlier version has no script and says its headline and subtitle.
    const Scene old = Scene::fromJson(
        parse(R"({"id":"a","headline":"8.1B","subtitle":"People sharing one planet"})"));
    EXPECT_EQ(old.narration, std::nullopt);
    // Headline and subtitle are joined by a full stop and a space.
    EXPECT_EQ(narrationText(old), u"8.1B. People sharing one planet");
    EXPECT_FALSE(old.toJson().contains("narration"));

    Scene scripted = sampleScenes()[2];
    scripted.narration = QStringLiteral("  Tokyo leads with \"37\" million.\n\nDelhi, 32. ");
    const Json json = scripted.toJson();
    EXPECT_EQ(lastKey(json), "narration");
    // The script is stored exactly as typed, outer spaces included.
    EXPECT_EQ(Scene::fromJson(Json::parse(json.dump())), scripted);
    // Only the spoken text is trimmed, and only at its ends; the blank line inside stays.
    EXPECT_EQ(narrationText(scripted), u"Tokyo leads with \"37\" million.\n\nDelhi, 32.");
    EXPECT_THROW((void)Scene::fromJson(parse(R"({"narration": 3})")), Json::type_error);

    // An edit that leaves only white space removes the script.
    const Scene cleared = scripted.copyWith({.narration = QStringLiteral(" \n ")});
    EXPECT_EQ(cleared.narration, std::nullopt);
    // With the script gone, the spoken text falls back to headline and subtitle.
    EXPECT_EQ(narrationText(cleared), u"Largest megacities. Population, millions");
    // A field not given to copyWith keeps its value, which is how it differs from a field given as
    // white space.
    EXPECT_EQ(scripted.copyWith({}).narration, scripted.narration);
    // Five words in 2 seconds, so the estimate is 2.5 words a second; a double space or a line
    // break separates words just once.
    EXPECT_NEAR(spokenSeconds(u"one two  three\nfour five"_qs), 2.0, 1e-9);
}

TEST(ProjectJson, CaptionsAreOnlyWhereSetAndOffWhenAbsent)
{
    StudioProject project;
    EXPECT_FALSE(project.toJson().contains("captions"));
    EXPECT_FALSE(StudioProject::fromJson(project.toJson()).captionsOn());
    // Both values are tried because a stored false must be written as well; only an unset field
    // leaves the key out.
    for (const bool on : {true, false}) {
        project.captions = on;
        const Json json = project.toJson();
        EXPECT_EQ(lastKey(json), "captions");
        const StudioProject back = StudioProject::fromJson(Json::parse(json.dump()));
        EXPECT_EQ(back, project);
        EXPECT_EQ(back.captionsOn(), on);
    }
    EXPECT_THROW((void)StudioProject::fromJson(parse(R"({"captions": "yes"})")), Json::type_error);
}

TEST(ProjectJson, ReadsLenientlyButRejectsWrongKinds)
{
    // An empty object is a valid project made of defaults alone.
    const StudioProject empty = StudioProject::fromJson(Json::object());
    EXPECT_EQ(empty.id, u"p");
    EXPECT_EQ(empty.name, u"Untitled");
    EXPECT_EQ(empty.stage, 2);
    EXPECT_EQ(empty.voice, u"Samantha");
    EXPECT_EQ(empty.runtime, u"ffmpeg") << "a project from before runtimes were stored";
    EXPECT_TRUE(empty.scenes.isEmpty());
    EXPECT_FALSE(empty.renderPath.has_value());

    const StudioProject mixed = StudioProject::fromJson(
        parse(R"({"scenes":[3,{"id":"only"}],"stage":4.9,"renderBytes":10.7,"renderSeconds":3})"));
    // The number 3 in the list is skipped, and the object beside it is read with defaults for its
    // missing fields.
    ASSERT_EQ(mixed.scenes.size(), 1);
    EXPECT_EQ(mixed.scenes[0].id, u"only");
    EXPECT_EQ(mixed.scenes[0].type, u"text_card");
    EXPECT_EQ(mixed.scenes[0].title, u"Scene");
    EXPECT_EQ(mixed.scenes[0].startSeconds, 0.0);
    EXPECT_EQ(mixed.scenes[0].endSeconds, 4.0);
    // Fractions are cut off, not rounded: 4.9 becomes 4 and 10.7 becomes 10.
    EXPECT_EQ(mixed.stage, 4);
    EXPECT_EQ(mixed.renderBytes, 10);
    // An integer is accepted where a double is stored.
    EXPECT_EQ(mixed.renderSeconds, 3.0);

    // Ranges are not the parser's business: stage 9 and end before start read unchanged.
    const StudioProject odd =
        StudioProject::fromJson(parse(R"({"stage":9,"scenes":[{"start":5,"end":1}]})"));
    // The stage is kept as read; bringing it into range is the work of clampStage, which gives 6
    // for 9.
    EXPECT_EQ(odd.stage, 9);
    EXPECT_EQ(odd.scenes[0].endSeconds, 1.0);

    // The last text shows that one bad scene field fails the whole project.
    for (const char* text : {R"({"id": 7})", R"({"scenes": "none"})", R"({"stage": "2"})",
                             R"({"renderPath": 1})", R"({"scenes": [{"title": 1}]})"}) {
        EXPECT_THROW((void)StudioProject::fromJson(parse(text)), Json::type_error) << text;
    }
}

TEST(ProjectJson, NonAsciiTextSurvivesTheRoundTrip)
{
    StudioProject project;
    project.name = QStringLiteral("Schwarze Löcher — “à la carte” 🚀");
    // The name mixes umlauts, typographic quotes and an emoji of two UTF-16 units, and all of it
    // must pass through the UTF-8 text unharmed.
    EXPECT_EQ(StudioProject::fromJson(Json::parse(project.toJson().dump())).name, project.name);
}

TEST(Pipeline, StagesAndStatuses)
{
    QStringList keys;
    for (const PipelineStage& stage : pipelineStages())
        keys.append(stage.key);
    EXPECT_EQ(keys, (QStringList{QStringLiteral("idea"), QStringLiteral("script"),
                                 QStringLiteral("scene_plan"), QStringLiteral("assets"),
                                 QStringLiteral("edit"), QStringLiteral("compose"),
                                 QStringLiteral("publish")}));
    // The fixed stage list starts out with stage 2 awaiting, the same index a new project has as
    // its stage.
    EXPECT_EQ(pipelineStages()[2].status, WorkStatus::awaiting);
    // The first argument is the stage asked about and the second the current one: earlier stages
    // are done, the current one awaits, later ones are pending.
    EXPECT_EQ(stageStatus(1, 3), WorkStatus::done);
    EXPECT_EQ(stageStatus(3, 3), WorkStatus::awaiting);
    EXPECT_EQ(stageStatus(4, 3), WorkStatus::pending);
    // Seven stages give the indexes 0 to 6, and values outside are moved to the nearer end.
    EXPECT_EQ(clampStage(9), 6);
    EXPECT_EQ(clampStage(-3), 0);
}

TEST(SampleProject, FiveContiguousScenesOverTwentyThreeSeconds)
{
    const QList<Scene>& scenes = sampleScenes();
    ASSERT_EQ(scenes.size(), 5);
    double t = 0.0;
    for (const Scene& scene : scenes) {
        // Exact comparison demands that each scene starts on the very value the one before it ends
        // on, with no gap or overlap; the first must start at 0.
        EXPECT_EQ(scene.startSeconds, t);
        t = scene.endSeconds;
    }
    EXPECT_EQ(t, 23.0);
    EXPECT_EQ(scenes[3].accent, palette::amber);
    EXPECT_EQ(scenes[3].chartData[3], (ChartDatum{QStringLiteral("Nuclear"), 17.0}));
}

TEST(SceneCopy, ReplacesOnlyTheGivenFields)
{
    const Scene original = sampleScenes()[2];
    // Fields not named here stay unset in the change, and copyWith takes those from the original.
    const Scene moved = original.copyWith({.startSeconds = 1.0, .endSeconds = 2.5});
    EXPECT_EQ(moved.startSeconds, 1.0);
    EXPECT_EQ(moved.endSeconds, 2.5);
    EXPECT_EQ(moved.id, original.id);
    EXPECT_EQ(moved.chartData, original.chartData);
    // An empty text that is given replaces the headline; it is not read as "no change".
    EXPECT_EQ(original.copyWith({.headline = QString()}).headline, QString());
}

TEST(ChartValueText, WholeShortestAndNaN)
{
    // Whole values lose their decimal point, others get the shortest digits that read back as the
    // same double, so 0.1 stays "0.1" and a third needs sixteen digits.
    const struct {
        double value;
        const char* text;
    } cases[] = {{37.0, "37"},         {0.0, "0"},   {-4.0, "-4"},
                 {2.5, "2.5"},         {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"},
                 {std::nan(""), "NaN"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatChartValue(c.value), QString::fromLatin1(c.text)) << c.text;
}

TEST(JsonParse, RefusesNestingBeyondTheLimitWithoutRecursing)
{
    using corvana::json_fields::maxJsonDepth;
    // Wraps the number 1 in the given count of arrays: a depth of 2 gives "[[1]]".
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') + "1" +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    // The limit itself is still allowed. The dump is compact like the input, so equal lengths show
    // that no level was lost.
    EXPECT_EQ(corvana::json_fields::parse(nested(maxJsonDepth)).dump().size(),
              nested(maxJsonDepth).size());
    // One level more is refused with the same exception type as malformed text, so callers need a
    // single handler.
    EXPECT_THROW(corvana::json_fields::parse(nested(maxJsonDepth + 1)),
                 nlohmann::json::parse_error);
    // Deep enough to overflow the stack of anything that walks it recursively.
    EXPECT_THROW(corvana::json_fields::parse(nested(100000)), nlohmann::json::parse_error);
    // Objects count as levels too: 100 arrays inside one object make 101.
    EXPECT_THROW(corvana::json_fields::parse(R"({"a":)" + nested(100) + "}"),
                 nlohmann::json::parse_error);
    EXPECT_THROW(corvana::json_fields::parse("{"), nlohmann::json::parse_error);
}

TEST(MediaJson, BackgroundAndMusicAreOptionalKeysAfterTheOthers)
{
    Scene scene = sampleScenes()[2];
    // Without a background the key is absent, so scenes saved before this field existed keep their
    // form.
    const std::string before = scene.toJson().dump();
    EXPECT_EQ(before.find("background"), std::string::npos) << "absent: today's backdrop";
    scene.background = SceneBackground{QStringLiteral("clip"), QStringLiteral("ab.mp4"), 2.5};
    const Json json = scene.toJson();
    EXPECT_EQ(json.items().begin().key(), "id");
    // Steps back from the end to reach the last key, which the stored order makes the one written
    // last.
    EXPECT_EQ((--json.end()).key(), "background") << "written after the existing keys";
    EXPECT_EQ(json["background"].dump(), R"({"kind":"clip","file":"ab.mp4","start":2.5})");
    EXPECT_EQ(Scene::fromJson(Json::parse(json.dump())), scene);

    StudioProject project;
    project.scenes = {scene};
    // The quotes in the search text make it match a key, not the word inside some title.
    EXPECT_EQ(project.toJson().dump().find("\"music\""), std::string::npos);
    project.music = MusicBed{QStringLiteral("bed.m4a"), -9.5};
    const Json saved = project.toJson();
    EXPECT_EQ((--saved.end()).key(), "music");
    EXPECT_EQ(StudioProject::fromJson(Json::parse(saved.dump())), project);

    // Maps that name no usable file or kind read as none; a picture has no start.
    const struct {
        const char* json;
        std::optional<SceneBackground> read;
    } backgrounds[] = {
        {R"({"kind":"video","file":"a.mp4"})", std::nullopt},
        {R"({"kind":"image","file":""})", std::nullopt},
        {R"({"kind":"image","file":"a.png","start":4})",
         SceneBackground{QStringLiteral("image"), QStringLiteral("a.png"), 0.0}},
        {R"({"kind":"clip","file":"a.mp4","start":-3})",
         SceneBackground{QStringLiteral("clip"), QStringLiteral("a.mp4"), 0.0}},
    };
    // An unknown kind or an empty file name gives no background. The start is forced to 0 for a
    // picture, and a negative start of a clip is raised to 0.
    for (const auto& c : backgrounds)
        EXPECT_EQ(SceneBackground::fromJson(Json::parse(c.json)), c.read) << c.json;
    // A background that is not an object reads as none, but an object whose file is a number
    // throws.
    EXPECT_FALSE(Scene::fromJson(parse(R"({"background":"a.png"})")).background);
    EXPECT_THROW(Scene::fromJson(parse(R"({"background":{"kind":"image","file":7}})")),
                 Json::type_error);
    // The volume is capped, so 99 becomes 12, while the -9.5 above is in range and survives.
    EXPECT_EQ(MusicBed::fromJson(parse(R"({"file":"m.m4a","volume":99})"))->volume, 12.0);
    // A music entry without a file is no music at all, whatever its volume.
    EXPECT_FALSE(MusicBed::fromJson(parse(R"({"volume":-3})")));
}

TEST(MediaDrags, CarryAKindAndALibraryNameOnly)
{
    // A name in the form decode accepts: 64 letters and an extension, without any folder.
    const QString file = QString(64, u'a') + u".png"_s;
    // The encoded text holds the kind, a line break and the file name. The rejected texts below
    // lack one of these parts, use an unknown kind or put a path where the name belongs.
    EXPECT_EQ(MediaDrag::decode(MediaDrag{MediaKind::clip, file}.encode())->file, file);
    EXPECT_EQ(MediaDrag::decode(MediaDrag{MediaKind::music, file}.encode())->kind,
              MediaKind::music);
    // What another program drops never names a path the render would then read.
    for (const char* wrong :
         {"", "image", "image\n/etc/passwd", "video\naaaa.png", "image\n../x.png", "image\n"})
        EXPECT_FALSE(MediaDrag::decode(QByteArray(wrong))) << wrong;
}
