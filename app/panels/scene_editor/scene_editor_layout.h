#pragma once

#include "models/media_item.h"
#include "models/palette.h"
#include "models/studio_models.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvana::scene_editor {

inline constexpr int width = 308; // the runtime picker's three segments, unclipped
inline constexpr double minDuration = 1.0;
inline constexpr double maxDuration = 15.0;

// Which of "Move left", "Move right", "Add scene", "Delete scene" take a tap.
struct SceneOps {
    bool moveLeft;
    bool moveRight;
    bool add;
    bool remove;
};
SceneOps sceneOps(int index, int count);

// "SCENE 2 / 5".
QString sceneCounter(int index, int count);

// The duration a stepper button asks for: d - 0.5 or d + 0.5, within 1.0 ... 15.0.
double steppedDuration(double duration, int direction);

// "4.0s", "4.3s": one decimal, halves away from zero.
QString durationText(double duration);
// The voiceover's estimated spoken length: "~4.2 s spoken", "" for no words.
QString spokenText(const QString& narration);

// The four accent swatches, in order.
const QList<Argb>& swatches();
// The swatch framed for `accent`, if it is one of the four.
std::optional<int> framedSwatch(Argb accent);

// A value field's number: the trimmed text read as a decimal (optional sign, digits with an
// optional point, an optional exponent) or "NaN" / "Infinity" with an optional sign; anything
// else, the empty text included, reads as 0.
double parseChartValue(const QString& text);

// The editor keeps its fields for the same scene with as many data; otherwise it re-seeds.
bool chartNeedsReseed(const QString& oldSceneId, qsizetype oldCount, const QString& newSceneId,
                      qsizetype newCount);

// One segment of the runtime picker.
struct RuntimeSegment {
    QString runtime;
    QString label;
    char16_t icon;
    // What the runtime draws, for the segment's tooltip; empty when there is nothing to say.
    QString tooltip;
};

// The segments for the runtimes on offer, in the renderer's order: none with fewer than two,
// else one per runtime ("Fast", "Motion", "Cinematic", ...).
QList<RuntimeSegment> runtimeSegments(const QStringList& runtimes);

// The publish card: "Render: NAME", with " · Draft · 720p" after it for a draft and a second
// line when the project changed after the render.
QString publishCardText(const QString& renderName, bool draft, bool outdated);

// The voice the drop-down shows: `voice` when listed, else the first voice.
QString shownVoice(const QString& voice, const QStringList& voices);

// The pictures and clips a scene can show behind its texts, in the library's order.
QList<MediaItem> backgroundItems(const QList<MediaItem>& items);
// The background `item` gives a scene: a clip from `start` seconds (kept within the clip),
// a picture from its start.
SceneBackground backgroundOf(const MediaItem& item, double start = 0.0);
// The item among `items` that `background` shows, or -1 (none, or a file the library no
// longer holds).
int backgroundIndex(const QList<MediaItem>& items,
                    const std::optional<SceneBackground>& background);

} // namespace corvana::scene_editor
