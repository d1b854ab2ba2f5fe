/*
 * Turns projects, scenes and their parts into JSON and back, and holds the shared rules for
 * stages, narration and chart text. Saving and loading both run top down: a project handles its
 * scenes and music, and a scene handles its chart entries and background. Several optional parts
 * are written only when set, so a missing key reads back as "not set". Loading repairs some values
 * on the way in, such as a clip start or music level, but passes scene times through as stored.
 */
#include "models/studio_models.h"

#include "models/json_fields.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace corvana {

namespace jf = json_fields;

namespace {

// Low 32 bits of the number's integer part, so any stored number maps to some colour.
Argb readAccent(const Json& object)
{
    const Json* value = jf::find(object, "accent");
    if (!value)
        return palette::cyan;
    // nlohmann's is_number_integer is also true for unsigned numbers, so testing unsigned first
    // leaves only signed storage for the next branch.
    if (value->is_number_unsigned())
        return static_cast<Argb>(value->get<std::uint64_t>());
    // Going through uint64 wraps a negative number modulo 2^32: a stored -1 becomes 0xFFFFFFFF.
    if (value->is_number_integer())
        return static_cast<Argb>(static_cast<std::uint64_t>(value->get<std::int64_t>()));
    // A number stored with a fraction or exponent gets the same wrap by hand, because casting an
    // out-of-range double to an integer is undefined. For -1.5, trunc gives -1, fmod keeps -1, and
    // adding 2^32 gives 4294967295, which is 0xFFFFFFFF.
    const double truncated = std::trunc(*jf::number(object, "accent"));
    double low = std::fmod(truncated, 4294967296.0);
    if (low < 0)
        low += 4294967296.0;
    return static_cast<Argb>(low);
}

} // namespace

Json ChartDatum::toJson() const
{
    return Json{{"label", jf::utf8(label)}, {"value", value}};
}

ChartDatum ChartDatum::fromJson(const Json& object)
{
    return ChartDatum{jf::text(object, "label").value_or(QString()),
                      jf::number(object, "value").value_or(0.0)};
}

Scene Scene::copyWith(const Changes& changes) const
{
    // Starting from a full copy carries over what Changes cannot name: id, type, title and also
    // the background.
    Scene copy = *this;
    copy.startSeconds = changes.startSeconds.value_or(startSeconds);
    copy.endSeconds = changes.endSeconds.value_or(endSeconds);
    copy.accent = changes.accent.value_or(accent);
    copy.headline = changes.headline.value_or(headline);
    copy.subtitle = changes.subtitle.value_or(subtitle);
    copy.chartData = changes.chartData.value_or(chartData);
    // Three outcomes: no change given keeps the script, a blank one removes it, and other text is
    // stored as typed, outer blanks included. narrationText trims it on use.
    if (changes.narration)
        copy.narration = changes.narration->trimmed().isEmpty()
                             ? std::nullopt
                             : std::optional<QString>(*changes.narration);
    return copy;
}

bool Scene::isChart() const
{
    return type == u"bar_chart" || type == u"pie_chart";
}

Json SceneBackground::toJson() const
{
    Json json{{"kind", jf::utf8(kind)}, {"file", jf::utf8(file)}};
    // Only a clip has a starting point, so a picture is saved without the key.
    if (isClip())
        json["start"] = start;
    return json;
}

std::optional<SceneBackground> SceneBackground::fromJson(const Json& object)
{
    SceneBackground background;
    background.kind = jf::text(object, "kind").value_or(QString());
    background.file = jf::text(object, "file").value_or(QString());
    const double start = jf::number(object, "start").value_or(0.0);
    // A negative or non-finite start falls back to the beginning of the clip: -2 becomes 0.
    background.start = std::isfinite(start) && start > 0.0 ? start : 0.0;
    if ((background.kind != QStringLiteral("image") && !background.isClip()) ||
        background.file.isEmpty())
        return std::nullopt;
    // A picture's start is never saved, so it is cleared here too; otherwise a loaded picture
    // would compare unequal to itself after a save and reload.
    if (!background.isClip())
        background.start = 0.0;
    return background;
}

Json MusicBed::toJson() const
{
    return Json{{"file", jf::utf8(file)}, {"volume", volume}};
}

std::optional<MusicBed> MusicBed::fromJson(const Json& object)
{
    MusicBed music;
    music.file = jf::text(object, "file").value_or(QString());
    const double volume = jf::number(object, "volume").value_or(music.volume);
    // The finite test comes first because clamp would let NaN through. A non-finite level leaves
    // the default of -6 dB, while a finite one is pulled into range: 20 becomes 12.
    if (std::isfinite(volume))
        music.volume = std::clamp(volume, -60.0, 12.0);
    // Music without a file is no music at all, whatever volume was stored with it.
    if (music.file.isEmpty())
        return std::nullopt;
    return music;
}

Json Scene::toJson() const
{
    // Json is the ordered variant, so keys are saved in the order they are inserted here.
    Json json{{"id", jf::utf8(id)},
              {"type", jf::utf8(type)},
              {"title", jf::utf8(title)},
              {"start", startSeconds},
              {"end", endSeconds},
              {"accent", static_cast<std::uint64_t>(accent)},
              {"headline", jf::utf8(headline)},
              {"subtitle", jf::utf8(subtitle)}};
    // An empty list is left out; fromJson gives an empty list for the missing key, so nothing is
    // lost.
    if (!chartData.isEmpty()) {
        Json data = Json::array();
        for (const ChartDatum& datum : chartData)
            data.push_back(datum.toJson());
        json["chartData"] = std::move(data);
    }
    if (narration)
        json["narration"] = jf::utf8(*narration);
    if (background)
        json["background"] = background->toJson();
    return json;
}

Scene Scene::fromJson(const Json& object)
{
    // The fresh scene supplies the fallbacks, so the defaults in the struct also decide what an
    // incomplete record loads as.
    Scene scene;
    scene.id = jf::text(object, "id").value_or(scene.id);
    scene.type = jf::text(object, "type").value_or(scene.type);
    scene.title = jf::text(object, "title").value_or(scene.title);
    scene.startSeconds = jf::number(object, "start").value_or(scene.startSeconds);
    scene.endSeconds = jf::number(object, "end").value_or(scene.endSeconds);
    scene.accent = readAccent(object);
    scene.headline = jf::text(object, "headline").value_or(QString());
    scene.subtitle = jf::text(object, "subtitle").value_or(QString());
    if (const Json* data = jf::array(object, "chartData")) {
        for (const Json& entry : *data) {
            // Entries that are not objects are skipped without failing the scene.
            if (entry.is_object())
                scene.chartData.append(ChartDatum::fromJson(entry));
        }
    }
    // Assigned without a fallback so that an absent script stays absent rather than becoming an
    // empty text.
    scene.narration = jf::text(object, "narration");
    // A background that is not an object, or that SceneBackground::fromJson turns down, leaves the
    // scene on its designed backdrop; the next save then omits the key.
    if (const Json* background = jf::find(object, "background");
        background && background->is_object())
        scene.background = SceneBackground::fromJson(*background);
    return scene;
}

Json StudioProject::toJson() const
{
    Json sceneList = Json::array();
    for (const Scene& scene : scenes)
        sceneList.push_back(scene.toJson());
    Json json{{"id", jf::utf8(id)},
              {"name", jf::utf8(name)},
              {"scenes", std::move(sceneList)},
              {"stage", stage},
              {"updatedAt", jf::utf8(updatedAt)},
              {"voice", jf::utf8(voice)},
              {"runtime", jf::utf8(runtime)}};
    if (renderPath)
        json["renderPath"] = jf::utf8(*renderPath);
    if (renderSeconds)
        json["renderSeconds"] = *renderSeconds;
    if (renderBytes)
        json["renderBytes"] = *renderBytes;
    if (renderInputs)
        json["renderInputs"] = jf::utf8(*renderInputs);
    // These two keys go straight into the project object, beside "name" and "stage".
    if (format != VideoFormat{})
        video_format_json::write(json, format);
    if (captions)
        json["captions"] = *captions;
    if (music)
        json["music"] = music->toJson();
    if (renderQuality)
        json["renderQuality"] = jf::utf8(*renderQuality);
    // Nested in its own object because it uses the same key names as the project's format. It is
    // written even when it is the default format, since absence means the render's format is
    // unknown.
    if (renderFormat) {
        Json rendered = Json::object();
        video_format_json::write(rendered, *renderFormat);
        json["renderFormat"] = std::move(rendered);
    }
    return json;
}

StudioProject StudioProject::fromJson(const Json& object)
{
    StudioProject project;
    project.id = jf::text(object, "id").value_or(project.id);
    project.name = jf::text(object, "name").value_or(project.name);
    if (const Json* list = jf::array(object, "scenes")) {
        for (const Json& entry : *list) {
            if (entry.is_object())
                project.scenes.append(Scene::fromJson(entry));
        }
    }
    // Stages are 0-6; anything wider than int is out of range either way.
    project.stage = static_cast<int>(std::clamp<std::int64_t>(
        jf::integer(object, "stage").value_or(project.stage), INT32_MIN, INT32_MAX));
    project.updatedAt = jf::text(object, "updatedAt").value_or(QString());
    project.voice = jf::text(object, "voice").value_or(project.voice);
    project.runtime = jf::text(object, "runtime").value_or(project.runtime);
    project.renderPath = jf::text(object, "renderPath");
    project.renderSeconds = jf::number(object, "renderSeconds");
    project.renderBytes = jf::integer(object, "renderBytes");
    project.renderInputs = jf::text(object, "renderInputs");
    project.renderQuality = jf::text(object, "renderQuality");
    // Only unknown format names are caught; other exceptions still fail the load. An unknown size
    // also discards a known aspect, so "9:16" with an unknown size opens in the default format,
    // not as vertical.
    try {
        project.format = video_format_json::read(object);
    } catch (const VideoFormatError&) {
        // A format from a later version: the project still opens, in the format every
        // version can make.
        project.format = VideoFormat{};
    }
    project.captions = jf::boolean(object, "captions");
    if (const Json* music = jf::find(object, "music"); music && music->is_object())
        project.music = MusicBed::fromJson(*music);
    if (const Json* rendered = jf::object(object, "renderFormat")) {
        try {
            // The assignment happens only once read returns, so an unknown name leaves
            // renderFormat empty.
            project.renderFormat = video_format_json::read(*rendered);
        } catch (const VideoFormatError&) {
            // Made in a format of a later version: exports are named for the project's format.
        }
    }
    return project;
}

// Order matters, as a project's stage is a position in this list. The list is built on first use
// and shared; the statuses in it are fixed, and stageStatus works out those of a given project.
const QList<PipelineStage>& pipelineStages()
{
    static const QList<PipelineStage> stages{
        {QStringLiteral("idea"), WorkStatus::done},
        {QStringLiteral("script"), WorkStatus::done},
        {QStringLiteral("scene_plan"), WorkStatus::awaiting},
        {QStringLiteral("assets"), WorkStatus::pending},
        {QStringLiteral("edit"), WorkStatus::pending},
        {QStringLiteral("compose"), WorkStatus::pending},
        {QStringLiteral("publish"), WorkStatus::pending},
    };
    return stages;
}

// With currentStage 2, stage 1 is done, stage 2 awaiting and stage 3 pending.
WorkStatus stageStatus(int stageIndex, int currentStage)
{
    if (stageIndex < currentStage)
        return WorkStatus::done;
    return stageIndex == currentStage ? WorkStatus::awaiting : WorkStatus::pending;
}

// Joins without trimming: "A" and "B" give "A. B", a single text stands alone, and two empty ones
// give an empty string.
QString narrationText(const QString& headline, const QString& subtitle)
{
    QStringList parts;
    if (!headline.isEmpty())
        parts.append(headline);
    if (!subtitle.isEmpty())
        parts.append(subtitle);
    return parts.join(QStringLiteral(". "));
}

QString narrationText(const Scene& scene)
{
    return narrationText(scene.narration, scene.headline, scene.subtitle);
}

QString narrationText(const std::optional<QString>& narration, const QString& headline,
                      const QString& subtitle)
{
    // A script of blanks counts as none, matching copyWith, so a loaded scene with such a script
    // still speaks its headline and subtitle.
    if (narration && !narration->trimmed().isEmpty())
        return narration->trimmed();
    return narrationText(headline, subtitle);
}

double spokenSeconds(const QString& text)
{
    // simplified turns every run of white space, line breaks included, into one blank, so
    // splitting on blanks counts words. Ten words give 4 seconds, and empty text gives 0.
    const auto words = text.simplified().split(u' ', Qt::SkipEmptyParts).size();
    return double(words) / spokenWordsPerSecond;
}

// With seven stages the result lies in 0 to 6: -3 becomes 0 and 9 becomes 6. Project loading does
// not do this itself; it only narrows the number to int.
int clampStage(int stage)
{
    return std::clamp(stage, 0, static_cast<int>(pipelineStages().size()) - 1);
}

// Values are matched to Scene's fields by position, so reordering those fields means reordering
// every entry here. Each scene starts where the one before ends; changing one length means
// shifting the later ones. Narration and background are left unset.
const QList<Scene>& sampleScenes()
{
    static const QList<Scene> scenes{
        {QStringLiteral("world-hook"),
         QStringLiteral("hero_title"),
         QStringLiteral("Hook"),
         0.0,
         3.5,
         palette::cyan,
         QStringLiteral("The World in Numbers"),
         QStringLiteral("A zero-key showcase built from Remotion components only"),
         {}},
        {QStringLiteral("world-population"),
         QStringLiteral("stat_card"),
         QStringLiteral("Population"),
         3.5,
         7.5,
         palette::cyan,
         QStringLiteral("8.1B"),
         QStringLiteral("People sharing one connected planet"),
         {}},
        {QStringLiteral("world-cities"),
         QStringLiteral("bar_chart"),
         QStringLiteral("Megacities"),
         7.5,
         13.0,
         palette::violet,
         QStringLiteral("Largest megacities"),
         QStringLiteral("Population, millions"),
         {{QStringLiteral("Tokyo"), 37.0},
          {QStringLiteral("Delhi"), 32.0},
          {QStringLiteral("Shanghai"), 29.0},
          {QStringLiteral("Sao Paulo"), 22.0}}},
        {QStringLiteral("world-energy"),
         QStringLiteral("pie_chart"),
         QStringLiteral("Energy mix"),
         13.0,
         18.0,
         palette::amber,
         QStringLiteral("Global energy mix"),
         QStringLiteral("Share by source"),
         {{QStringLiteral("Renewables"), 30.0},
          {QStringLiteral("Gas"), 28.0},
          {QStringLiteral("Coal"), 25.0},
          {QStringLiteral("Nuclear"), 17.0}}},
        {QStringLiteral("world-close"),
         QStringLiteral("text_card"),
         QStringLiteral("Close"),
         18.0,
         23.0,
         palette::green,
         QStringLiteral("Told entirely in data"),
         QStringLiteral("The story of our world"),
         {}},
    };
    return scenes;
}

QString formatChartValue(double value)
{
    // Handled apart because to_chars would spell these "nan" and "inf".
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // The shortest form of a double needs at most 24 characters, so 32 are enough.
    std::array<char, 32> buffer{};
    // Without a format argument to_chars writes the shortest text that reads back exactly,
    // whatever the locale: 37.0 gives "37" and 0.1 gives "0.1". It adds no terminating zero, so
    // the length comes from result.ptr.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

} // namespace corvana
