#pragma once

// What a project, a model's plan and a render may hold. Beyond these the tools fail in ways that
// help nobody (an argument list too long for `say`, an endless encode), so the renderer refuses
// such input before any tool runs.

#include <QtGlobal>

namespace corvana::scene_limits {

// Scenes in one render.
inline constexpr int maxRenderScenes = 200;

// Scenes a model's plan keeps; later ones are dropped. The agent is asked for four to six.
inline constexpr int maxPlanScenes = 12;

// A scene lasts more than 0 and at most this many seconds.
inline constexpr double maxSceneSeconds = 600.0;

// Characters (UTF-16 code units) in one text of a scene: title, type, headline, subtitle or
// accent. Ten thousand characters take far longer than the longest scene to speak, and keep the
// narration well below the 128 KiB a single program argument may have on Linux.
inline constexpr qsizetype maxTextLength = 10000;

} // namespace corvana::scene_limits
