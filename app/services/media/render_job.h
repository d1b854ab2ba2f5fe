#pragma once

// What a render is asked to make, read once where it comes in (a payload file, the studio's
// project) and handed to the renderer typed.

#include "models/studio_models.h"

#include <QList>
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
    QString id;                  // the project's scene id; "scene_<n>" (from 1) for a payload
    QString title;               // "title", else ""
    std::optional<QString> type; // "type" as given, nullopt when absent
    QString headline;            // "headline", else "title", else "" (an empty text counts)
    QString subtitle;            // "subtitle", else ""
    double seconds = 4.0;        // "seconds", else 4
    QString accent;              // "0xRRGGBB" (render_forms::normHex)
    Json chartData;              // a list of {"label", "value"} maps; null when absent
    // "background": a path (an image by its extension, else a clip) or a {"kind", "file",
    // "start"} map; a library file name is found in the library when the render starts.
    std::optional<SceneBackground> background;
};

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

// The picture every render makes today; a field for the options still to come.
struct RenderFormat {
    int width = 1920;
    int height = 1080;

    friend bool operator==(const RenderFormat&, const RenderFormat&) = default;
};

// Everything one render is made from.
struct RenderJob {
    QList<RenderScene> scenes;
    RenderRuntime runtime = RenderRuntime::ffmpeg;
    QString voice;
    RenderFormat format;
    bool captions = false;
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
