#pragma once

#include "models/defaults.h"
#include "models/palette.h"
#include "models/video_format.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvana {

using Json = nlohmann::ordered_json;

// One bar or slice of a chart scene.
struct ChartDatum {
    QString label;
    double value = 0.0;

    [[nodiscard]] Json toJson() const;
    // Throws nlohmann::json::type_error when a key holds a value of the wrong JSON kind.
    [[nodiscard]] static ChartDatum fromJson(const Json& object);

    friend bool operator==(const ChartDatum&, const ChartDatum&) = default;
};

// What a scene shows behind its texts instead of its designed backdrop: one of the user's
// pictures or clips, named by its library file name ("<sha256>.<ext>") or, from a payload, a path.
struct SceneBackground {
    QString kind; // "image" or "clip"
    QString file;
    double start = 0.0; // where a clip starts playing, in seconds

    [[nodiscard]] bool isClip() const { return kind == QStringLiteral("clip"); }
    [[nodiscard]] Json toJson() const;
    // Nothing for a map without a known kind and a file; a value of the wrong JSON kind throws
    // nlohmann::json::type_error.
    [[nodiscard]] static std::optional<SceneBackground> fromJson(const Json& object);

    friend bool operator==(const SceneBackground&, const SceneBackground&) = default;
};

// A project's music under the narration: a library file (or a path) and its level in dB.
struct MusicBed {
    QString file;
    double volume = -6.0;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<MusicBed> fromJson(const Json& object);

    friend bool operator==(const MusicBed&, const MusicBed&) = default;
};

// One beat of the video: its place on the timeline, its texts, accent and chart data.
struct Scene {
    QString id = QStringLiteral("scene");
    QString type = QStringLiteral("text_card");
    QString title = QStringLiteral("Scene");
    double startSeconds = 0.0;
    double endSeconds = 4.0;
    Argb accent = palette::cyan;
    QString headline;
    QString subtitle;
    QList<ChartDatum> chartData;
    // The voiceover script; absent (and empty) the scene says its headline and subtitle.
    std::optional<QString> narration;
    // None: the designed backdrop (and so every scene of earlier versions).
    std::optional<SceneBackground> background;

    // The fields a copy may replace; id, type and title always stay.
    struct Changes {
        std::optional<double> startSeconds;
        std::optional<double> endSeconds;
        std::optional<Argb> accent;
        std::optional<QString> headline;
        std::optional<QString> subtitle;
        std::optional<QList<ChartDatum>> chartData;
        // A text that is empty once trimmed removes the script.
        std::optional<QString> narration;
    };

    [[nodiscard]] Scene copyWith(const Changes& changes) const;
    [[nodiscard]] bool isChart() const;
    [[nodiscard]] double duration() const { return endSeconds - startSeconds; }

    [[nodiscard]] Json toJson() const;
    // Missing or null keys take their defaults; a value of the wrong JSON kind throws
    // nlohmann::json::type_error and so fails the whole record.
    [[nodiscard]] static Scene fromJson(const Json& object);

    friend bool operator==(const Scene&, const Scene&) = default;
};

// A saved project with its scenes, pipeline stage, voice, runtime and last render.
struct StudioProject {
    QString id = QStringLiteral("p");
    QString name = QStringLiteral("Untitled");
    QList<Scene> scenes;
    int stage = newProjectStage;
    QString updatedAt;
    QString voice = defaultVoice();
    // A stored project keeps the runtime it names; one that names none was made with this one.
    QString runtime = unnamedRuntime();
    std::optional<QString> renderPath;
    std::optional<double> renderSeconds;
    std::optional<qint64> renderBytes;
    // A fingerprint of what the last render was made from (renderInputsFingerprint); absent
    // in projects of earlier versions, whose render then counts as current.
    std::optional<QString> renderInputs;
    // Stored as "aspect" and "size" only when not 16:9 1080p, which projects of earlier
    // versions are; a name this version does not know reads as 16:9 1080p.
    VideoFormat format;
    // Captions burned into the video; new projects set it, earlier ones render without.
    std::optional<bool> captions;
    // None: a video with the narration alone.
    std::optional<MusicBed> music;
    // The last render's quality, written only for a draft ("draft"); absent (projects of
    // earlier versions, standard renders) the render is a standard one.
    std::optional<QString> renderQuality;
    // The format the last render was made in, so an export is named for it after the project's
    // format changed; absent in projects of earlier versions (named for the project's format).
    std::optional<VideoFormat> renderFormat;

    [[nodiscard]] bool captionsOn() const { return captions.value_or(false); }
    [[nodiscard]] bool hasRender() const { return renderPath && !renderPath->isEmpty(); }

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static StudioProject fromJson(const Json& object);

    friend bool operator==(const StudioProject&, const StudioProject&) = default;
};

enum class WorkStatus { done, awaiting, pending };

struct PipelineStage {
    QString key;
    WorkStatus status;
};

// What a scene's narration says: its voiceover script when it has one, else its headline and
// subtitle, the empty ones left out, joined with ". ". The same words are spoken in the video,
// captioned, shown on the timeline and previewed.
QString narrationText(const QString& headline, const QString& subtitle);
QString narrationText(const Scene& scene);
// The script when it holds more than white space, else the headline-and-subtitle rule.
QString narrationText(const std::optional<QString>& narration, const QString& headline,
                      const QString& subtitle);

// An unhurried narrator's pace, about 150 words a minute.
inline constexpr double spokenWordsPerSecond = 2.5;
// About how long `text` takes to say, from its words at that pace.
double spokenSeconds(const QString& text);

// The fixed production pipeline; a project's stage is an index into it.
const QList<PipelineStage>& pipelineStages();

// The status a stage shows for a project at `currentStage`: before it done, at it awaiting,
// after it pending.
WorkStatus stageStatus(int stageIndex, int currentStage);

// Clamps a stored stage index into the pipeline; stored files may hold anything.
int clampStage(int stage);

// The built-in sample project: five scenes, 23 seconds.
const QList<Scene>& sampleScenes();

// Text of a chart value: whole numbers without a decimal point, others in the shortest form
// that reads back as the same number, "NaN" for what is not a number.
QString formatChartValue(double value);

} // namespace corvana
