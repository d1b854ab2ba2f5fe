/*
 * Turns scene input into the typed RenderScene list that a RenderJob carries, and holds it to the
 * size limits. A JSON payload is checked while it is read, and the first bad field ends the
 * reading with an exception; project scenes are converted unchecked and need a separate pass
 * through checkRenderLimits. Both routes use the same check helpers, so an exceeded limit reads
 * the same either way. An error gains its place on the way out: a chart entry number, then the
 * scene number, is put in front of the message. The name conversions and the draft frame size
 * depend on none of this.
 */
#include "services/media/render_job.h"

#include "models/json_fields.h"
#include "models/scene_limits.h"
#include "services/media/render_forms.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace corvana {

using namespace Qt::StringLiterals;
namespace jf = json_fields;

namespace {

// Pictures whose short side is at or below this are encoded at full size even as a draft.
constexpr int draftShortSide = 720;

// The message of a type_error without its "[json.exception.type_error.302] " prefix.
std::string bareMessage(const Json::type_error& error)
{
    // wrongKind gets a new prefix from the library with each throw, so a message rethrown at an
    // outer level would otherwise carry an old prefix in its middle. Only the first "] " is cut
    // at, so later brackets in the text survive.
    const std::string what = error.what();
    const auto end = what.find("] ");
    return end == std::string::npos ? what : what.substr(end + 2);
}

// Throws the same exception type the JSON library throws for a wrong kind, so callers need one
// handler for both. No JSON value is attached, hence the nullptr.
[[noreturn]] void wrongKind(const std::string& message)
{
    throw Json::type_error::create(302, message, nullptr);
}

// Counts with characterCount rather than QString::size(), which counts UTF-16 units. A text of
// exactly maxTextLength passes.
void checkText(const QString& value, const char* key)
{
    const qsizetype count = scene_limits::characterCount(value);
    if (count > scene_limits::maxTextLength)
        throw PayloadLimitError("\"" + std::string(key) + "\" has " + std::to_string(count) +
                                " characters; at most " +
                                std::to_string(scene_limits::maxTextLength) + " are allowed");
}

void checkSeconds(double seconds)
{
    // The finite test is needed for NaN: each comparison with NaN is false, so the two range tests
    // alone would let it through.
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > scene_limits::maxSceneSeconds)
        throw PayloadLimitError("\"seconds\" must be a number above 0 and at most " +
                                QString::number(scene_limits::maxSceneSeconds).toStdString() +
                                ", but is " + QString::number(seconds).toStdString());
}

void checkSceneCount(std::size_t count)
{
    if (count > static_cast<std::size_t>(scene_limits::maxRenderScenes))
        throw PayloadLimitError("the payload has " + std::to_string(count) + " scenes; at most " +
                                std::to_string(scene_limits::maxRenderScenes) + " can be rendered");
}

void checkChartEntries(std::size_t count)
{
    if (count > static_cast<std::size_t>(scene_limits::maxChartEntries))
        throw PayloadLimitError("\"chartData\" has " + std::to_string(count) +
                                " entries; at most " +
                                std::to_string(scene_limits::maxChartEntries) + " are allowed");
}

// Numbers count from 1, as the scene numbers in the messages do.
std::string chartEntry(std::size_t number)
{
    return "\"chartData\" entry " + std::to_string(number);
}

void checkChartLabel(const QString& label, std::size_t number)
{
    const qsizetype count = scene_limits::characterCount(label);
    if (count > scene_limits::maxChartLabelLength)
        throw PayloadLimitError(chartEntry(number) + ": \"label\" has " + std::to_string(count) +
                                " characters; at most " +
                                std::to_string(scene_limits::maxChartLabelLength) + " are allowed");
}

// A NUL ends the text for every tool it goes to (a program argument, drawtext's text file):
// whatever follows would be neither spoken nor drawn.
QString withoutNuls(QString text)
{
    text.remove(QChar(0));
    return text;
}

// NULs go before the count, so the limit applies to the text that is kept. An absent text stays
// nullopt, distinct from an empty one, and the callers' value_or fallbacks depend on that
// difference.
std::optional<QString> limitedText(const Json& map, const char* key)
{
    std::optional<QString> value = jf::text(map, key);
    if (!value)
        return value;
    value = withoutNuls(std::move(*value));
    checkText(*value, key);
    return value;
}

// "chartData": absent, or a list of at most maxChartEntries maps whose "label" is a text of at
// most maxChartLabelLength characters and whose "value" is a number (either may be left out).
Json limitedChartData(const Json& map)
{
    const Json* data = jf::find(map, "chartData");
    // No key gives a null Json, while an empty list gives an empty array.
    if (!data)
        return Json();
    if (!data->is_array())
        wrongKind(
            std::string("\"chartData\" must be a list of {\"label\", \"value\"} maps, but is ") +
            data->type_name());
    // Checked before the loop, so an overlong list is refused without copying any entry.
    checkChartEntries(data->size());
    Json checked = Json::array();
    std::size_t number = 0;
    for (const Json& entry : *data) {
        const std::string where = chartEntry(++number);
        if (!entry.is_object())
            wrongKind(where + " must be a {\"label\", \"value\"} map, but is " + entry.type_name());
        std::optional<QString> label;
        try {
            label = jf::text(entry, "label");
            // Called for its kind check alone; the number itself stays in the entry copied below.
            jf::number(entry, "value");
        } catch (const Json::type_error& error) {
            wrongKind(where + ": " + bareMessage(error));
        }
        if (label) {
            label = withoutNuls(std::move(*label));
            checkChartLabel(*label, number);
        }
        // Starts from the whole entry, so "value" and any further keys are kept and only the label
        // is replaced by its NUL-free form. An entry without a label does not gain one.
        Json kept = entry;
        if (label)
            kept["label"] = jf::utf8(*label);
        checked.push_back(std::move(kept));
    }
    return checked;
}

// A picture by its extension, anything else a clip: a payload names the file alone.
QString backgroundKindOf(const QString& path)
{
    static const QStringList pictures{u"png"_s, u"jpg"_s, u"jpeg"_s, u"webp"_s,
                                      u"bmp"_s, u"tif"_s, u"tiff"_s, u"gif"_s};
    // The last part after a dot, in lower case: "beach.JPG" gives "jpg" and so "image",
    // "intro.mov" gives "mov" and so "clip".
    const QString suffix = path.section(u'.', -1).toLower();
    return pictures.contains(suffix) ? u"image"_s : u"clip"_s;
}

// Accepts a path or a map. An absent key, a JSON null and an empty path all mean no background,
// while any other kind is an error.
std::optional<SceneBackground> limitedBackground(const Json& map)
{
    const Json* value = jf::find(map, "background");
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string()) {
        // Cleaned before the empty test, so a text of nothing but NULs also counts as no
        // background.
        const QString path = withoutNuls(QString::fromStdString(value->get<std::string>()));
        if (path.isEmpty())
            return std::nullopt;
        return SceneBackground{backgroundKindOf(path), path, 0.0};
    }
    if (!value->is_object())
        wrongKind(std::string("\"background\" must be a file path or a {\"kind\", \"file\", "
                              "\"start\"} map, but is ") +
                  value->type_name());
    std::optional<SceneBackground> background;
    try {
        background = SceneBackground::fromJson(*value);
    } catch (const Json::type_error& error) {
        wrongKind("\"background\": " + bareMessage(error));
    }
    // A map that yields no background is reported rather than treated as an absent one; otherwise
    // a misspelt "kind" would silently render the scene without its picture.
    if (!background)
        wrongKind("\"background\" needs a \"kind\" of \"image\" or \"clip\" and a \"file\"");
    background->file = withoutNuls(background->file);
    return background;
}

double limitedSeconds(const Json& map)
{
    const std::optional<double> seconds = jf::number(map, "seconds");
    // The same default as RenderScene::seconds; the two have to change together.
    if (!seconds)
        return 4.0;
    checkSeconds(*seconds);
    return *seconds;
}

} // namespace

QString runtimeName(RenderRuntime runtime)
{
    switch (runtime) {
    case RenderRuntime::ffmpeg:
        return u"ffmpeg"_s;
    case RenderRuntime::motion:
        return u"motion"_s;
    case RenderRuntime::remotion:
        return u"remotion"_s;
    }
    // Reached only by a value outside the enum, such as one cast from an integer. The switch has
    // no default, so compilers can warn when a new runtime is left out.
    return u"ffmpeg"_s;
}

// The comparison is exact and case-sensitive: "Motion" gives ffmpeg.
RenderRuntime runtimeFromName(const QString& name)
{
    if (name == u"motion")
        return RenderRuntime::motion;
    if (name == u"remotion")
        return RenderRuntime::remotion;
    return RenderRuntime::ffmpeg;
}

QList<RenderScene> readRenderScenes(const Json& payload)
{
    if (!payload.is_array())
        wrongKind(std::string("the render payload must be a list of scene maps, but is ") +
                  payload.type_name());
    // Comes before reserve, so an oversized payload is refused before memory is set aside for it.
    checkSceneCount(payload.size());
    QList<RenderScene> scenes;
    scenes.reserve(static_cast<qsizetype>(payload.size()));
    int number = 0;
    for (const Json& map : payload) {
        ++number;
        try {
            RenderScene scene;
            scene.id = u"scene_"_s + QString::number(number);
            scene.title = limitedText(map, "title").value_or(QString());
            scene.type = limitedText(map, "type");
            // Needs the title read above. Only an absent headline falls back to it; "headline": ""
            // stays empty.
            scene.headline = limitedText(map, "headline").value_or(scene.title);
            scene.subtitle = limitedText(map, "subtitle").value_or(QString());
            scene.seconds = limitedSeconds(map);
            scene.accent = render_forms::normHex(limitedText(map, "accent"));
            scene.chartData = limitedChartData(map);
            scene.narration = limitedText(map, "narration");
            scene.background = limitedBackground(map);
            scenes.append(std::move(scene));
        } catch (const Json::type_error& error) {
            // Takes the inner prefix off and adds the scene, giving for example: scene 2:
            // "chartData" entry 3 must be a {"label", "value"} map, but is string.
            wrongKind("scene " + std::to_string(number) + ": " + bareMessage(error));
        } catch (const PayloadLimitError& error) {
            // These messages carry no library prefix, so they are used whole. The separate handler
            // also keeps the exception type, by which callers tell a limit from a wrong kind.
            throw PayloadLimitError("scene " + std::to_string(number) + ": " + error.what());
        }
    }
    return scenes;
}

// Builds the same fields readRenderScenes does, from scenes that are already typed. The accent
// keeps its low 24 bits as six padded hex digits: 0xFF00AB12 becomes "00ab12" before normHex sees
// it.
QList<RenderScene> renderScenes(const QList<Scene>& scenes)
{
    QList<RenderScene> read;
    read.reserve(scenes.size());
    for (const Scene& scene : scenes) {
        RenderScene typed;
        typed.id = scene.id;
        typed.title = withoutNuls(scene.title);
        typed.type = withoutNuls(scene.type);
        typed.headline = withoutNuls(scene.headline);
        typed.subtitle = withoutNuls(scene.subtitle);
        // A scene from 12.0 to 16.5 lasts 4.5 seconds. A zero or negative length passes here and
        // is caught by checkSeconds in checkRenderLimits.
        typed.seconds = scene.endSeconds - scene.startSeconds;
        // Lower-case hex, as the studio's payloads always had it.
        typed.accent =
            render_forms::normHex(u"%1"_s.arg(scene.accent & 0xFFFFFFu, 6, 16, QLatin1Char('0')));
        // Without entries chartData stays null, as it does for a payload without the key.
        if (!scene.chartData.isEmpty()) {
            typed.chartData = Json::array();
            for (const ChartDatum& datum : scene.chartData) {
                Json entry = datum.toJson();
                entry["label"] = jf::utf8(withoutNuls(datum.label));
                typed.chartData.push_back(std::move(entry));
            }
        }
        // An absent script stays nullopt instead of turning into an empty text.
        if (scene.narration)
            typed.narration = withoutNuls(*scene.narration);
        typed.background = scene.background;
        read.append(std::move(typed));
    }
    return read;
}

// Stops at the first breach, so one exception names one scene and one field.
void checkRenderLimits(const QList<RenderScene>& scenes)
{
    checkSceneCount(static_cast<std::size_t>(scenes.size()));
    int number = 0;
    for (const RenderScene& scene : scenes) {
        ++number;
        try {
            checkText(scene.title, "title");
            if (scene.type)
                checkText(*scene.type, "type");
            checkText(scene.headline, "headline");
            checkText(scene.subtitle, "subtitle");
            if (scene.narration)
                checkText(*scene.narration, "narration");
            checkSeconds(scene.seconds);
            if (scene.chartData.is_array()) {
                checkChartEntries(scene.chartData.size());
                std::size_t entry = 0;
                for (const Json& datum : scene.chartData) {
                    ++entry;
                    // Entries that are not maps, or whose label is not a text, are passed over:
                    // only sizes are judged here. Reading such a label as a string would throw a
                    // type_error, which the handler below does not catch.
                    const Json* label = datum.is_object() ? jf::find(datum, "label") : nullptr;
                    if (label && label->is_string())
                        checkChartLabel(QString::fromStdString(label->get<std::string>()), entry);
                }
            }
        } catch (const PayloadLimitError& error) {
            throw PayloadLimitError("scene " + std::to_string(number) + ": " + error.what());
        }
    }
}

QString narrationText(const RenderScene& scene)
{
    return narrationText(scene.narration, scene.headline, scene.subtitle);
}

// The values fill RenderJob by position: scenes, runtime, voice, format, captions. The fields
// after captions keep their defaults, so a field added or moved in the struct must be matched here
// and in fromScenes.
RenderJob RenderJob::fromPayload(const Json& payload, RenderRuntime runtime, QString voice)
{
    return RenderJob{readRenderScenes(payload), runtime, std::move(voice), {}, false};
}

RenderJob RenderJob::fromScenes(const QList<Scene>& scenes, RenderRuntime runtime, QString voice)
{
    return RenderJob{renderScenes(scenes), runtime, std::move(voice), {}, false};
}

QString qualityName(RenderQuality quality)
{
    return quality == RenderQuality::draft ? u"draft"_s : u"standard"_s;
}

// Unlike runtimeFromName it has no fallback, so the caller can tell an unknown name from a known
// one.
std::optional<RenderQuality> qualityFromName(const QString& name)
{
    if (name == u"standard")
        return RenderQuality::standard;
    if (name == u"draft")
        return RenderQuality::draft;
    return std::nullopt;
}

QSize encodedFrameSize(QSize full, RenderQuality quality)
{
    const int shortSide = std::min(full.width(), full.height());
    // Also keeps the division below away from zero, since a short side of 0 returns here. A draft
    // is never scaled up.
    if (quality == RenderQuality::standard || shortSide <= draftShortSide)
        return full;
    // For 1920x1080 the short side is 1080: 1920 * 720 / 1080 / 2 is 640, doubled 1280, and 1080
    // gives 720. Halving before the rounding and doubling after it is what makes the result even.
    const auto scaled = [shortSide](int side) {
        // Rounded to the nearest even number of pixels.
        return 2 * int(std::lround(double(side) * draftShortSide / shortSide / 2.0));
    };
    return {scaled(full.width()), scaled(full.height())};
}

QSize encodedFrameSize(const RenderFormat& format, RenderQuality quality)
{
    return encodedFrameSize(format.pixels(), quality);
}

} // namespace corvana
