// The one reading of what a render is made from: a payload's scene maps, or the studio's scenes.
#include "services/media/render_job.h"

#include "models/scene_limits.h"
#include "services/media/render_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

// Wraps one scene map in a one-element list, since the reader takes whole payloads. Any error
// raised for it therefore speaks of "scene 1", and exceptions pass through to the calling test.
RenderScene scene(const char* json)
{
    return readRenderScenes(Json::array({Json::parse(json)})).first();
}

} // namespace

TEST(RenderScenes, PayloadDefaultsAndKinds)
{
    // An empty map is a valid scene. Its chart data reads as JSON null, not as an empty list, so
    // is_null() tells a scene without a chart.
    const RenderScene empty = scene("{}");
    EXPECT_EQ(empty.title, u"");
    EXPECT_FALSE(empty.type);
    EXPECT_EQ(empty.headline, u"");
    EXPECT_EQ(empty.seconds, 4.0);
    EXPECT_EQ(empty.accent, u"0x22D3EE");
    EXPECT_TRUE(empty.chartData.is_null());

    // The headline falls back to the title only when the key is absent or null. An empty string is
    // a deliberate value and stays empty.
    EXPECT_EQ(scene(R"({"title":"Intro"})").headline, u"Intro");
    EXPECT_EQ(scene(R"({"title":"Intro","headline":""})").headline, u"");
    EXPECT_EQ(scene(R"({"title":"Intro","headline":null})").headline, u"Intro");
    // A whole JSON number is accepted and read as a double; only the kind "number" matters.
    EXPECT_EQ(scene(R"({"seconds":6})").seconds, 6.0);

    // Scene numbers in messages count from one, so the fault in the second element is reported as
    // "scene 2". The rows also cover a scene that is no map and a payload that is no list.
    const struct {
        const char* payload;
        const char* message;
    } wrong[] = {
        {R"([{}, {"seconds":"4"}])", "scene 2: \"seconds\" must be a number, but is string"},
        {R"([{"headline":4}])", "scene 1: \"headline\" must be a string, but is number"},
        {R"([{"accent":4280472558}])", "scene 1: \"accent\" must be a string"},
        {R"([{}, 3])", "scene 2: expected an object, but got number"},
        {R"({"scenes":[]})", "must be a list of scene maps, but is object"},
    };
    for (const auto& c : wrong) {
        try {
            (void)readRenderScenes(Json::parse(c.payload));
            // ADD_FAILURE records the failure without leaving the test, so the remaining rows
            // still run.
            ADD_FAILURE() << "no type error for " << c.payload;
        } catch (const Json::type_error& error) {
            // The text is searched for within what(), because the exception may carry more around
            // it. This also lets the accent row give just the start of its message.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(RenderScenes, PayloadOfTheStudioScenes)
{
    const Json payload = renderPayload(sampleScenes());
    // Asserted rather than expected: the indexing below reads up to payload[4], which must exist.
    ASSERT_EQ(payload.size(), 5u);
    // Comparing the dump fixes key order and number form as well as the values. The accent is
    // written as bare hex digits without "0x", and a scene without chart data has no such key.
    EXPECT_EQ(payload[0].dump(),
              R"({"title":"Hook","type":"hero_title","headline":"The World in Numbers",)"
              R"("subtitle":"A zero-key showcase built from Remotion components only",)"
              R"("seconds":3.5,"accent":"22d3ee"})");
    // Chart values are written as doubles, hence 37.0 and not 37.
    EXPECT_EQ(payload[2].dump(),
              R"({"title":"Megacities","type":"bar_chart","headline":"Largest megacities",)"
              R"("subtitle":"Population, millions","seconds":5.5,"accent":"a78bfa",)"
              R"("chartData":[{"label":"Tokyo","value":37.0},{"label":"Delhi","value":32.0},)"
              R"({"label":"Shanghai","value":29.0},{"label":"Sao Paulo","value":22.0}]})");
    EXPECT_FALSE(payload[4].contains("chartData"));
    EXPECT_EQ(payload[4]["accent"], "34d399");

    // The colour carries FF in its top byte, which does not reach the payload: 0xFF00000A gives
    // the six digits "00000a".
    Scene dark = sampleScenes().first();
    dark.accent = 0xFF00000A; // leading zeros are kept
    EXPECT_EQ(renderPayload({dark})[0]["accent"], "00000a");
    // The payload reads back with the studio's texts and lengths.
    const QList<RenderScene> read = readRenderScenes(payload);
    EXPECT_EQ(read[1].headline, u"8.1B");
    EXPECT_EQ(read[1].seconds, 4.0);
    // The reader puts "0x" before the payload's digits and leaves their case alone: "a78bfa"
    // becomes "0xa78bfa".
    EXPECT_EQ(read[2].accent, u"0xa78bfa");
}

TEST(RenderScenes, PayloadLimitsAcceptTheirBoundsAndRefuseBeyond)
{
    // Scene count, seconds and headline length all sit exactly on their maximum at once, so each
    // of these upper bounds must be inclusive.
    Json atLimits = Json::array();
    for (int i = 0; i < scene_limits::maxRenderScenes; ++i)
        atLimits.push_back(Json{{"seconds", scene_limits::maxSceneSeconds},
                                {"headline", std::string(scene_limits::maxTextLength, 'x')}});
    EXPECT_EQ(readRenderScenes(atLimits).size(), scene_limits::maxRenderScenes);

    // The lower bound for seconds is exclusive, so zero is refused, also as negative zero. The
    // middle value lies just above the inclusive maximum of 600.
    for (const char* beyond :
         {R"([{"seconds":0}])", R"([{"seconds":600.0001}])", R"([{"seconds":-0.0}])"})
        EXPECT_THROW(readRenderScenes(Json::parse(beyond)), PayloadLimitError) << beyond;
    // Infinity and NaN cannot come from JSON text, but can from a caller.
    EXPECT_THROW(
        readRenderScenes(Json::array({Json{{"seconds", std::numeric_limits<double>::infinity()}}})),
        PayloadLimitError);
    // NaN compares false with everything, so a check that only asks whether the value is too small
    // or too large would let it through.
    EXPECT_THROW(readRenderScenes(Json::array({Json{{"seconds", std::nan("")}}})),
                 PayloadLimitError);
    // The accent obeys the same length limit as the other texts, although a usual value has only a
    // few digits.
    EXPECT_THROW(readRenderScenes(Json::array(
                     {Json{{"accent", std::string(scene_limits::maxTextLength + 1, 'a')}}})),
                 PayloadLimitError);
}

TEST(RenderScenes, TextLimitsCountCharactersAndNulsAreDropped)
{
    // Repeats whole characters, not bytes: each round appends the full UTF-8 sequence of the text.
    const auto repeated = [](const char* text, qsizetype times) {
        std::string result;
        for (qsizetype i = 0; i < times; ++i)
            result += text;
        return result;
    };
    const std::string emoji = "\xF0\x9F\x9A\x80"; // U+1F680, two UTF-16 code units
    // Length counts code points. 10000 emoji are accepted although the resulting QString holds
    // 20000 UTF-16 units, which is what size() returns.
    EXPECT_EQ(
        readRenderScenes(
            Json::array({Json{{"headline", repeated(emoji.c_str(), scene_limits::maxTextLength)}}}))
            .first()
            .headline.size(),
        2 * scene_limits::maxTextLength);
    try {
        readRenderScenes(Json::array(
            {Json{{"subtitle", repeated(emoji.c_str(), scene_limits::maxTextLength + 1)}}}));
        ADD_FAILURE() << "expected a limit error";
    } catch (const PayloadLimitError& error) {
        // One emoji too many is reported as 10001 characters, not as 20002 code units or 40004
        // bytes.
        EXPECT_STREQ(error.what(),
                     "scene 1: \"subtitle\" has 10001 characters; at most 10000 are allowed");
    }

    const RenderScene nul = scene("{\"title\":\"\\u0000Kick\",\"subtitle\":\"\\u0000Drawn "
                                  "text\\u0000\",\"headline\":\"\\u0000\"}");
    EXPECT_EQ(nul.subtitle, QStringLiteral("Drawn text"));
    EXPECT_EQ(nul.title, QStringLiteral("Kick"));
    // The headline key was present, so a headline left empty after its NUL is dropped does not
    // fall back to the title "Kick".
    EXPECT_EQ(nul.headline, QString());
    // An empty headline adds nothing to the narration, not even a separator before the subtitle.
    EXPECT_EQ(narrationText(nul.headline, nul.subtitle), QStringLiteral("Drawn text"));

    // The ellipsis counts towards the limit and surrogate pairs stay whole: five emoji cut to 3
    // give two emoji plus the ellipsis.
    EXPECT_EQ(scene_limits::cutToLength(QString::fromStdString(repeated(emoji.c_str(), 5)), 3),
              QString::fromStdString(repeated(emoji.c_str(), 2)) + QChar(0x2026));
    // Text exactly as long as the limit is returned unchanged, without an ellipsis.
    EXPECT_EQ(scene_limits::cutToLength(QStringLiteral("abc"), 3), QStringLiteral("abc"));
}

// Chart data is a list of {label, value} maps within the chart limits; anything else is bad
// input before any tool runs, whatever the runtime.
TEST(RenderScenes, ChartDataOfTheWrongKindOrBeyondTheLimitsIsRefused)
{
    // The rows go from the outside in: the list itself, then an entry, then a field of an entry.
    // Entries are numbered from one, like scenes.
    const struct {
        const char* chartData;
        const char* message;
    } wrongKinds[] = {
        {R"("x")", "scene 1: \"chartData\" must be a list of {\"label\", \"value\"} maps, but is "
                   "string"},
        {R"({"label":5})", "scene 1: \"chartData\" must be a list of {\"label\", \"value\"} maps, "
                           "but is object"},
        {"[1,2,3]",
         "scene 1: \"chartData\" entry 1 must be a {\"label\", \"value\"} map, but is number"},
        {R"([{"label":"a","value":1},{"label":5}])",
         "scene 1: \"chartData\" entry 2: \"label\" must be a string, but is number"},
        {R"([{"value":"37"}])",
         "scene 1: \"chartData\" entry 1: \"value\" must be a number, but is string"},
    };
    for (const auto& c : wrongKinds) {
        // Each chartData is raw JSON text spliced into a one-scene payload, so strings in the
        // table bring their own quotes.
        const Json payload =
            Json::parse(std::string(R"([{"type":"bar_chart","chartData":)") + c.chartData + "}]");
        try {
            readRenderScenes(payload);
            ADD_FAILURE() << "accepted " << c.chartData;
        } catch (const Json::type_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }

    // Builds a one-scene payload whose chart has the given number of entries, each with a label of
    // the given length, so that either limit can be exceeded alone.
    const auto chart = [](qsizetype entries, qsizetype labelLength) {
        Json data = Json::array();
        for (qsizetype i = 0; i < entries; ++i)
            data.push_back(
                Json{{"label", std::string(std::size_t(labelLength), 'l')}, {"value", double(i)}});
        return Json::array({Json{{"type", "bar_chart"}, {"chartData", data}}});
    };
    EXPECT_EQ(
        readRenderScenes(chart(scene_limits::maxChartEntries, scene_limits::maxChartLabelLength))
            .first()
            .chartData.size(),
        std::size_t(scene_limits::maxChartEntries));
    EXPECT_THROW(readRenderScenes(chart(scene_limits::maxChartEntries + 1, 1)), PayloadLimitError);
    EXPECT_THROW(readRenderScenes(chart(1, scene_limits::maxChartLabelLength + 1)),
                 PayloadLimitError);
    // Absent fields keep their defaults; null is absent.
    EXPECT_EQ(scene(R"({"chartData":[{},{"label":null,"value":2}]})").chartData.size(), 2u);
    EXPECT_TRUE(scene(R"({"chartData":null})").chartData.is_null());
}

// What the renderer refused of a payload before any tool ran is refused as the job is read.
TEST(RenderScenes, PayloadsOfTheWrongKindOrBeyondTheLimitsAreRefused)
{
    for (const char* payload : {R"([{"title":"ok"},{"seconds":"4"}])", R"([{"subtitle":["x"]}])",
                                R"({"title":"not a list"})", R"([[]])"}) {
        // The exception type is part of the contract: a value of the wrong kind raises
        // Json::type_error, while a value of the right kind but out of range raises
        // PayloadLimitError.
        EXPECT_THROW(RenderJob::fromPayload(Json::parse(payload), RenderRuntime::ffmpeg, u"Alex"_s),
                     Json::type_error)
            << payload;
    }
    Json tooMany = Json::array();
    // The <= is deliberate: it adds one scene more than the maximum, giving the 201 in the first
    // message below.
    for (int i = 0; i <= scene_limits::maxRenderScenes; ++i)
        tooMany.push_back(Json{{"seconds", 1}});
    const std::string longText(scene_limits::maxTextLength + 1, 'a');
    const struct {
        Json payload;
        const char* message;
    } refused[] = {
        {tooMany, "the payload has 201 scenes; at most 200 can be rendered"},
        {Json::parse(R"([{},{"seconds":0}])"),
         "scene 2: \"seconds\" must be a number above 0 and at most 600, but is 0"},
        {Json::parse(R"([{"seconds":-1}])"),
         "scene 1: \"seconds\" must be a number above 0 and at most 600, but is -1"},
        {Json::parse(R"([{"seconds":600.5}])"),
         "scene 1: \"seconds\" must be a number above 0 and at most 600, but is 600.5"},
        {Json::parse(R"([{"seconds":1e308}])"),
         "scene 1: \"seconds\" must be a number above 0 and at most 600, but is 1e+308"},
        {Json::array({Json{{"subtitle", longText}}}),
         "scene 1: \"subtitle\" has 10001 characters; at most 10000 are allowed"},
    };
    for (const auto& c : refused) {
        try {
            (void)RenderJob::fromPayload(c.payload, RenderRuntime::ffmpeg, u"Alex"_s);
            ADD_FAILURE() << "expected a limit error: " << c.message;
        } catch (const PayloadLimitError& error) {
            // Limit messages are compared whole, unlike the type errors above, so their wording
            // and number form (600.5, 1e+308) are fixed here.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // An empty payload reads; the renderer refuses it (render_client_test).
    EXPECT_TRUE(
        RenderJob::fromPayload(Json::array(), RenderRuntime::ffmpeg, u"Alex"_s).scenes.isEmpty());
}

// The studio's scenes read typed exactly as their payload reads, so a project renders the same
// from the studio and from its saved file; and they are checked against the same limits.
TEST(RenderScenes, TheStudioScenesReadAsTheirPayloadDoes)
{
    // The changes aim at the places where the two routes could drift apart: an accent with leading
    // zeros, NULs in a headline and a chart label, and fractional and whole chart values.
    QList<Scene> scenes = sampleScenes();
    scenes[0].accent = 0xFF00000A;
    scenes[1].headline = u"\u0000Nul"_s;
    scenes[3].chartData = {{u"a\u0000b"_s, 1.5}, {u"c"_s, 2}};
    const QList<RenderScene> typed = renderScenes(scenes);
    const QList<RenderScene> read = readRenderScenes(renderPayload(scenes));
    // Both lists are indexed together below, so unequal sizes must end the test here.
    ASSERT_EQ(typed.size(), read.size());
    for (qsizetype i = 0; i < typed.size(); ++i) {
        SCOPED_TRACE(i);
        // Compared with the studio scene, not with the one read back: the payload carries no id,
        // so the reader numbers its scenes itself, starting at "scene_1".
        EXPECT_EQ(typed[i].id, scenes[i].id);
        EXPECT_EQ(typed[i].title, read[i].title);
        EXPECT_EQ(typed[i].type, read[i].type);
        EXPECT_EQ(typed[i].headline, read[i].headline);
        EXPECT_EQ(typed[i].subtitle, read[i].subtitle);
        EXPECT_EQ(typed[i].seconds, read[i].seconds);
        EXPECT_EQ(typed[i].accent, read[i].accent);
        // Dumps are compared because JSON equality treats 2 and 2.0 as the same number; the text
        // also shows a difference in number form or key order.
        EXPECT_EQ(typed[i].chartData.dump(), read[i].chartData.dump());
    }
    EXPECT_EQ(typed[0].accent, u"0x00000a");
    EXPECT_EQ(typed[1].headline, u"Nul");
    EXPECT_EQ(read[0].id, u"scene_1");

    // Format and captions are not passed, so the checks below fix their defaults.
    const RenderJob job = RenderJob::fromScenes(scenes, RenderRuntime::motion, u"Fred"_s);
    EXPECT_EQ(job.runtime, RenderRuntime::motion);
    EXPECT_EQ(job.voice, u"Fred");
    EXPECT_EQ(job.format, RenderFormat{});
    EXPECT_FALSE(job.captions);
    EXPECT_NO_THROW(checkRenderLimits(job.scenes));

    // Two scenes break a limit at once. The check stops at the first in scene order, so scene 3 is
    // reported and scene 5 shows up only once the former is cleared.
    QList<Scene> beyond = sampleScenes();
    // The parentheses pick the count-and-value constructor: 25 copies of one datum.
    beyond[2].chartData = QList<ChartDatum>(scene_limits::maxChartEntries + 1, {u"x"_s, 1});
    beyond[4].chartData = {{QString(scene_limits::maxChartLabelLength + 1, u'l'), 1}};
    try {
        checkRenderLimits(renderScenes(beyond));
        ADD_FAILURE() << "expected a limit error";
    } catch (const PayloadLimitError& error) {
        EXPECT_STREQ(error.what(), "scene 3: \"chartData\" has 25 entries; at most 24 are allowed");
    }
    beyond[2].chartData.clear();
    try {
        checkRenderLimits(renderScenes(beyond));
        ADD_FAILURE() << "expected a limit error";
    } catch (const PayloadLimitError& error) {
        EXPECT_STREQ(error.what(), "scene 5: \"chartData\" entry 1: \"label\" has 41 characters; "
                                   "at most 40 are allowed");
    }
}

TEST(RenderScenes, RuntimeNames)
{
    // Each name must lead back to its own runtime. Since unknown names yield ffmpeg, a misspelt
    // motion or remotion would otherwise change the renderer silently.
    for (const RenderRuntime runtime :
         {RenderRuntime::ffmpeg, RenderRuntime::motion, RenderRuntime::remotion})
        EXPECT_EQ(runtimeFromName(runtimeName(runtime)), runtime);
    EXPECT_EQ(runtimeName(RenderRuntime::remotion), u"remotion");
    // Any other name renders with the runtime every machine has.
    EXPECT_EQ(runtimeFromName(u"cinematic"_s), RenderRuntime::ffmpeg);
    EXPECT_EQ(runtimeFromName(QString()), RenderRuntime::ffmpeg);
}

TEST(RenderQualities, NamesAndTheDraftSizeOfEveryFormat)
{
    EXPECT_EQ(qualityFromName(qualityName(RenderQuality::draft)), RenderQuality::draft);
    EXPECT_EQ(qualityFromName(qualityName(RenderQuality::standard)), RenderQuality::standard);
    // Quality names are case-sensitive, and an unknown one yields nullopt rather than a fallback
    // as with runtimes, leaving the choice to the caller.
    for (const QString& name : {u"Draft"_s, u"720p"_s, QString()})
        EXPECT_EQ(qualityFromName(name), std::nullopt) << name.toStdString();

    // A draft keeps the format's shape with a short side of 720 (even, as 4:2:0 needs); a format
    // already that small is not made larger.
    const struct {
        QSize format;
        QSize draft;
    } cases[] = {
        {{1920, 1080}, {1280, 720}}, {{1080, 1920}, {720, 1280}}, {{1080, 1080}, {720, 720}},
        {{3840, 2160}, {1280, 720}}, {{1080, 1350}, {720, 900}},  {{2000, 1001}, {1438, 720}},
        {{1280, 720}, {1280, 720}},  {{640, 360}, {640, 360}},
    };
    for (const auto& c : cases) {
        const QSize full = c.format;
        // For 1080x1350 the long side becomes 1350 * 720 / 1080 = 900. For 2000x1001 it is about
        // 1438.6, where the nearest whole number 1439 would be odd, so 1438 is expected.
        EXPECT_EQ(encodedFrameSize(c.format, RenderQuality::draft), c.draft) << full.width();
        // Standard quality returns the format untouched, even the odd height of 1001.
        EXPECT_EQ(encodedFrameSize(c.format, RenderQuality::standard), full) << full.width();
    }
}

TEST(RenderScenes, APayloadBackgroundIsAPathOrAMap)
{
    EXPECT_FALSE(scene(R"({"title":"t"})").background);
    // A plain string is a path whose kind follows from its extension, whatever the case: .JPG is
    // an image, .mov a clip, both starting at 0. A map states its kind itself and may set a start.
    const struct {
        const char* json;
        SceneBackground read;
    } cases[] = {
        {R"({"background":"shots/beach.JPG"})", {u"image"_s, u"shots/beach.JPG"_s, 0.0}},
        {R"({"background":"waves.mov"})", {u"clip"_s, u"waves.mov"_s, 0.0}},
        {R"({"background":{"kind":"clip","file":"w.mp4","start":1.5}})",
         {u"clip"_s, u"w.mp4"_s, 1.5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scene(c.json).background, c.read) << c.json;
    // An unknown kind is a string, yet it raises the same type_error as a number in place of the
    // background or a list in place of the file.
    for (const char* wrong : {R"({"background":7})", R"({"background":{"kind":"x","file":"a"}})",
                              R"({"background":{"kind":"clip","file":[]}})"}) {
        try {
            scene(wrong);
            ADD_FAILURE() << wrong;
        } catch (const Json::type_error& error) {
            EXPECT_NE(std::string(error.what()).find("scene 1: \"background\""), std::string::npos)
                << error.what();
        }
    }
    // The studio's scenes carry theirs into the job and their payload.
    QList<Scene> scenes = sampleScenes();
    scenes[1].background = SceneBackground{u"image"_s, QString(64, u'c') + u".png"_s, 0.0};
    // The background must arrive unchanged both by the direct route and through the payload and
    // back.
    EXPECT_EQ(renderScenes(scenes)[1].background, scenes[1].background);
    EXPECT_EQ(readRenderScenes(renderPayload(scenes))[1].background, scenes[1].background);
    // A scene without a background must not gain one on the way through the payload.
    EXPECT_FALSE(readRenderScenes(renderPayload(scenes))[0].background);
}
