/*
 * Checks how a video's aspect and size become pixel dimensions, names and a file name suffix, and
 * how a project stores them as JSON. The first tests work on the format alone; the later ones
 * write a project with toJson, look at which keys appear and where, and read it back with
 * fromJson. The default format, widescreen 1080p, matters in both halves: it adds nothing to the
 * file name, and a project falls back to it when its stored format is absent or unknown.
 */
#include "models/studio_models.h"
#include "models/video_format.h"

#include <gtest/gtest.h>

#include <string>

using namespace corvana;

TEST(VideoFormat, PixelsForEveryAspectAndSize)
{
    struct Case {
        VideoAspect aspect;
        VideoSize size;
        QSize pixels;
    };
    // The number in a size is the shorter side, whichever way the picture is turned: p1080 gives
    // 1920 by 1080 when wide, 1080 by 1920 when tall and 1080 by 1080 when square.
    const Case cases[] = {
        {VideoAspect::widescreen, VideoSize::p720, {1280, 720}},
        {VideoAspect::widescreen, VideoSize::p1080, {1920, 1080}},
        {VideoAspect::widescreen, VideoSize::p2160, {3840, 2160}},
        {VideoAspect::vertical, VideoSize::p720, {720, 1280}},
        {VideoAspect::vertical, VideoSize::p1080, {1080, 1920}},
        {VideoAspect::vertical, VideoSize::p2160, {2160, 3840}},
        {VideoAspect::square, VideoSize::p720, {720, 720}},
        {VideoAspect::square, VideoSize::p1080, {1080, 1080}},
        {VideoAspect::square, VideoSize::p2160, {2160, 2160}},
    };
    for (const Case& c : cases) {
        const VideoFormat format{c.aspect, c.size};
        SCOPED_TRACE(aspectName(c.aspect).toStdString() + " " + sizeName(c.size).toStdString());
        EXPECT_EQ(format.pixels(), c.pixels);
        // Every name reads back as the value it names.
        EXPECT_EQ(aspectFromName(aspectName(c.aspect)), c.aspect);
        EXPECT_EQ(sizeFromName(sizeName(c.size)), c.size);
    }
    EXPECT_EQ(VideoFormat{}.pixels(), QSize(1920, 1080));
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ((VideoFormat{VideoAspect::vertical, VideoSize::p1080}.pixelsText()),
              QStringLiteral("1080 × 1920"));
}

TEST(VideoFormat, ExportNameSuffixKeepsTodaysNameForWidescreen1080p)
{
    EXPECT_EQ(VideoFormat{}.fileNameSuffix(), QString());
    EXPECT_EQ((VideoFormat{VideoAspect::vertical, VideoSize::p1080}.fileNameSuffix()),
              QStringLiteral(" (vertical)"));
    // Only what differs from the default is named, aspect before size, so vertical 1080p gives one
    // word and square 2160p gives two. The suffix says 4K where the stored name is 2160p.
    EXPECT_EQ((VideoFormat{VideoAspect::square, VideoSize::p2160}.fileNameSuffix()),
              QStringLiteral(" (square, 4K)"));
    EXPECT_EQ((VideoFormat{VideoAspect::widescreen, VideoSize::p720}.fileNameSuffix()),
              QStringLiteral(" (720p)"));
}

TEST(VideoFormat, ADraftSaysSoInTheExportName)
{
    // The draft mark joins the same parentheses as their last part. On the default format, which
    // has no suffix of its own, it opens them and stands alone.
    const struct {
        VideoFormat format;
        bool draft;
        const char* suffix;
    } cases[] = {
        {{}, false, ""},
        {{}, true, " (draft)"},
        {{VideoAspect::vertical, VideoSize::p1080}, true, " (vertical, draft)"},
        {{VideoAspect::square, VideoSize::p2160}, true, " (square, 4K, draft)"},
        {{VideoAspect::widescreen, VideoSize::p720}, true, " (720p, draft)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        EXPECT_EQ(c.format.fileNameSuffix(c.draft), QString::fromUtf8(c.suffix));
    }
}

TEST(VideoFormat, UnknownNamesAndWrongKindsAreRejectedClearly)
{
    struct Case {
        const char* json;
        std::string message; // empty: a wrong JSON kind
    };
    // Names match exactly: a trailing space, a bare 1080 and the 4K used in file names are all
    // refused, and the message quotes the text as it was given. A value that is not a string fails
    // differently, as the JSON library's own type_error.
    const Case cases[] = {
        {R"({"aspect": "4:3"})", "unknown aspect \"4:3\"; use 16:9, 9:16 or 1:1"},
        {R"({"aspect": "16:9 "})", "unknown aspect \"16:9 \"; use 16:9, 9:16 or 1:1"},
        {R"({"size": "1080"})", "unknown size \"1080\"; use 720p, 1080p or 2160p"},
        {R"({"size": "4K"})", "unknown size \"4K\"; use 720p, 1080p or 2160p"},
        {R"({"aspect": 16})", ""},
        {R"({"size": ["1080p"]})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Json object = Json::parse(c.json);
        if (c.message.empty()) {
            EXPECT_THROW((void)video_format_json::read(object), Json::type_error);
            continue;
        }
        // EXPECT_THROW cannot compare the message, so the exception is caught by hand; the
        // explicit failure after the read is reached only if nothing was thrown.
        try {
            (void)video_format_json::read(object);
            ADD_FAILURE() << "read";
        } catch (const VideoFormatError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(ProjectJson, FormatRoundTripsAfterTheExistingKeys)
{
    StudioProject project;
    project.renderInputs = QStringLiteral("sha256:ab");
    project.format = {VideoAspect::vertical, VideoSize::p720};
    const Json json = project.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    // Sizes are unsigned, so with fewer than two keys the index below would wrap round to a huge
    // number; the assertion ends the test first.
    ASSERT_GE(keys.size(), 2U);
    EXPECT_EQ(keys[keys.size() - 2], "aspect");
    EXPECT_EQ(keys.back(), "size");
    EXPECT_EQ(json["aspect"], "9:16");
    EXPECT_EQ(json["size"], "720p");
    EXPECT_EQ(StudioProject::fromJson(json), project);

    // Widescreen 1080p writes what earlier versions wrote.
    project.format = {};
    EXPECT_FALSE(project.toJson().contains("aspect"));
    EXPECT_FALSE(project.toJson().contains("size"));
}

TEST(ProjectJson, TheRenderFormatIsAnOptionalKeyReadBackOrDropped)
{
    StudioProject project;
    project.renderPath = QStringLiteral("/tmp/out.mp4");
    EXPECT_FALSE(project.toJson().contains("renderFormat")) << "as earlier versions wrote it";
    project.renderFormat = VideoFormat{VideoAspect::vertical, VideoSize::p720};
    const Json json = project.toJson();
    EXPECT_EQ((--json.end()).key(), "renderFormat");
    EXPECT_EQ(json["renderFormat"], Json::parse(R"({"aspect":"9:16","size":"720p"})"));
    EXPECT_EQ(StudioProject::fromJson(json), project);
    // A widescreen 1080p render is recorded too.
    project.renderFormat = VideoFormat{};
    // A project without the renderFormat key reads as nullopt, meaning not known, so here the
    // default has to be written out, unlike the project's own format, which is left out at its
    // default.
    EXPECT_EQ(StudioProject::fromJson(project.toJson()).renderFormat, VideoFormat{});
    // A format of a later version: the project opens, the render's format is not known.
    EXPECT_EQ(
        StudioProject::fromJson(Json::parse(R"({"renderFormat":{"aspect":"21:9"}})")).renderFormat,
        std::nullopt);
}

TEST(ProjectJson, RenderQualityIsAnOptionalLastKey)
{
    StudioProject project;
    project.renderPath = QStringLiteral("/tmp/out.mp4");
    project.format = {VideoAspect::vertical, VideoSize::p1080};
    project.captions = true;
    EXPECT_FALSE(project.toJson().contains("renderQuality")) << "a standard render, as before";
    project.renderQuality = QStringLiteral("draft");
    const Json json = project.toJson();
    EXPECT_EQ(json.items().begin().key(), "id");
    EXPECT_EQ((--json.end()).key(), "renderQuality");
    EXPECT_EQ(json["renderQuality"], "draft");
    EXPECT_EQ(StudioProject::fromJson(json), project);
    // A project of an earlier version has none.
    EXPECT_EQ(StudioProject::fromJson(Json::parse(R"({"id":"p","renderPath":"/tmp/a.mp4"})"))
                  .renderQuality,
              std::nullopt);
    EXPECT_THROW((void)StudioProject::fromJson(Json::parse(R"({"renderQuality": 1})")),
                 Json::type_error);
}

TEST(ProjectJson, ProjectsWithoutOrWithAnUnknownFormatOpenAsWidescreen1080p)
{
    // Neither key, two unknown names, and one known name beside an unknown one. In the last, the
    // valid 1:1 is given up along with the 8K, so the result is widescreen 1080p and not a square
    // at a guessed size.
    const char* documents[] = {
        R"({"id": "p1", "name": "Old", "scenes": []})",
        R"({"id": "p1", "name": "Later", "aspect": "4:5", "size": "1440p"})",
        R"({"id": "p1", "name": "Half", "aspect": "1:1", "size": "8K"})",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        const StudioProject project = StudioProject::fromJson(Json::parse(document));
        EXPECT_EQ(project.format, VideoFormat{});
        EXPECT_EQ(project.id, QStringLiteral("p1"));
    }
    // An absent size is not an unknown one: the aspect is kept and the size takes its default.
    EXPECT_EQ(StudioProject::fromJson(Json::parse(R"({"aspect": "1:1"})")).format,
              (VideoFormat{VideoAspect::square, VideoSize::p1080}));
    // A key of the wrong kind fails the record like every other field.
    EXPECT_THROW((void)StudioProject::fromJson(Json::parse(R"({"aspect": 1})")), Json::type_error);
}
