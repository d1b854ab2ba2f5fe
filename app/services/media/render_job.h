#pragma once

// What a render is asked to make, read once where it comes in (a payload file, the studio's
// project) and handed to the renderer typed.

#include "models/studio_models.h"
#include "models/video_format.h"

#include <QList>
#include <QSize>
#include <QString>

#include <optional>
#include <stdexcept>

namespace corvana {

// The ways of turning timed scenes into a video: ffmpeg text cards ("Fast"), the studio's scene
// painter ("Motion"), the composer project ("Cinematic").
enum class RenderRuntime { ffmpeg, motion, remotion };

// "ffmpeg", "motion", "remotion".
QString runtimeName(RenderRuntime runtime);
// The runtime of that name; any other name is ffmpeg, the runtime every machine can run.
RenderRuntime runtimeFromName(const QString& name);

// One scene as every renderer reads it.
struct RenderScene {
    QString id;                       // the project's scene id; "scene_<n>" (from 1) for a payload
    QString title;                    // "title", else ""
    std::optional<QString> type;      // "type" as given, nullopt when absent
    QString headline;                 // "headline", else "title", else "" (an empty text counts)
    QString subtitle;                 // "subtitle", else ""
    double seconds = 4.0;             // "seconds", else 4
    QString accent;                   // "0xRRGGBB" (render_forms::normHex)
    Json chartData;                   // a list of {"label", "value"} maps; null when absent
    std::optional<QString> narration; // "narration", the voiceover script; nullopt when absent
    // "background": a path (an image by its extension, else a clip) or a {"kind", "file",
    // "start"} map; a library file name is found in the library when the render starts.
    std::optional<SceneBackground> background;
};

// What the scene says (narrationText of its script, headline and subtitle).
QString narrationText(const RenderScene& scene);

// Input beyond the limits of scene_limits.h: too many scenes, a duration that is not a finite
// number in (0, maxSceneSeconds], a text that is too long (counted in characters), too many
// chart entries or a chart label that is too long.
class PayloadLimitError final : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Reads every scene map of a render payload (a JSON list of scene maps). Throws
// nlohmann::json::type_error naming the scene (from 1) and the field when the payload is not a
// list of objects or a field has the wrong JSON kind ("chartData" a list of maps with a text
// "label" and a number "value"), and PayloadLimitError (naming the scene likewise) beyond the
// limits. NUL characters are removed from the texts, as every tool would end the text there.
QList<RenderScene> readRenderScenes(const Json& payload);

// The studio's scenes, in timeline order, as the renderer reads them; NULs removed. Never
// throws: the limits are checked by checkRenderLimits.
QList<RenderScene> renderScenes(const QList<Scene>& scenes);

// Throws PayloadLimitError, worded as readRenderScenes words it, for scenes beyond the limits.
void checkRenderLimits(const QList<RenderScene>& scenes);

// The picture a render makes: its aspect and size (pixels() gives width and height) at
// VideoFormat::fps frames a second. A payload carries none (a list of scenes has no place for
// it): the command line's options or the saved project give it.
using RenderFormat = VideoFormat;

// How finely a render is made: the full picture, or a quick look at a smaller size with a fast
// encoder setting. A draft's pieces are cached apart from the standard ones.
enum class RenderQuality { standard, draft };

// "standard", "draft".
QString qualityName(RenderQuality quality);
// The quality of that name; nullopt for any other name.
std::optional<RenderQuality> qualityFromName(const QString& name);

// The picture size a render of `format` is encoded at: the format itself, or for a draft the
// format scaled so that its short side is 720 pixels (both sides even, as 4:2:0 video needs).
QSize encodedFrameSize(QSize full, RenderQuality quality);
QSize encodedFrameSize(const RenderFormat& format, RenderQuality quality);

// Everything one render is made from.
struct RenderJob {
    QList<RenderScene> scenes;
    RenderRuntime runtime = RenderRuntime::ffmpeg;
    QString voice;
    RenderFormat format;
    bool captions = false; // burned into the picture
    // Captions timed sentence by sentence for the result (RenderResult::captions) even when none
    // are burned in, for caption files beside the video.
    bool captionTiming = false;
    RenderQuality quality = RenderQuality::standard;
    // Mixed under the narration; none: the narration alone.
    std::optional<MusicBed> music;

    // A render payload read with readRenderScenes (and throwing as it does).
    [[nodiscard]] static RenderJob fromPayload(const Json& payload, RenderRuntime runtime,
                                               QString voice);
    // The studio's scenes; the limits are checked when the job is rendered.
    [[nodiscard]] static RenderJob fromScenes(const QList<Scene>& scenes, RenderRuntime runtime,
                                              QString voice);
};

} // namespace corvana
