#pragma once

// The texts the renderers hand to their tools: number forms, filter graphs, list files and the
// composer's props. Pure functions, so the exact forms are testable without running anything.

#include "models/studio_models.h"
#include "services/media/captions.h"
#include "services/media/render_job.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace corvana::render_forms {

// The accent as ffmpeg's "0xRRGGBB": the first "#" removed, "0x" put in front when missing,
// "22D3EE" when absent. Anything that is not then exactly six hex digits (a line feed after
// them included) becomes the default, so an accent can never smuggle options or filters into
// the filter graph.
QString normHex(const std::optional<QString>& accent);

// A tool's error text cut to its last three lines, trimmed.
QString tail(const QString& errorText);

// Shortest decimal text that reads back as the same double, always with a fraction ("4.0").
QString durationText(double seconds);
// Exactly `decimals` digits after the point.
QString fixedText(double value, int decimals);

// At least the scene's seconds, the narration plus 0.3 s, and 1.5 s.
double clipDuration(double seconds, double narrationSeconds);
int headlineFontSize(const QString& kind, const QString& headline);

// `text` escaped for an option value inside a filter graph description: first for the
// filter's option parser, then for the graph parser, so quotes, colons, commas, brackets,
// semicolons and backslashes in a path stay literal.
QString filterGraphValue(const QString& text);
// One line of a concat demuxer list: file '<path>' with quotes in the path escaped.
QString concatListLine(const QString& path);

// One line of a burned-in caption: its text file, when it shows in the clip's time, and its
// place counted from the lowest line (0) up.
struct CaptionLineFile {
    QString file;
    double start = 0.0;
    double end = 0.0;
    int fromBottom = 0;
};

// The text files of one scene; an empty path means the entry is left out.
struct SceneTextFiles {
    QString kicker;
    QString headline;
    QString subtitle;
    QList<CaptionLineFile> captions;
};

// Where the fast renderer's texts go on a frame of `frame` pixels, in whole pixels: the tops of
// the kicker, accent bar, headline and subtitle and their sizes. A 1920 x 1080 frame has the
// layout every earlier version drew; other widescreen sizes scale it. Vertical and square frames
// centre the texts in the safe area (vertical: below the top 10 % and above the bottom 20 %,
// which the platforms' controls cover) with larger type, shrunk until the longest text fits
// the width, as the texts are drawn on one line.
struct FastTextLayout {
    int kickerY = 356;
    int kickerSize = 32;
    int barY = 432;
    int barWidth = 96;
    int barHeight = 6;
    int headlineY = 486;
    int headlineSize = 98;
    int subtitleY = 614;
    int subtitleSize = 44;
};
FastTextLayout fastTextLayout(const RenderScene& scene, QSize frame);
// The drawtext filters of the caption lines on a clip of `frame` pixels, joined with ","; empty
// without captions. Each line is white on its own translucent dark box, centred, shown from its
// start to its end.
QString captionChain(const QString& font, const QList<CaptionLineFile>& lines,
                     QSize frame = QSize(1920, 1080));

// The "-vf" chain of one fast-renderer clip: sceneBackdropFilter, then sceneOverlayChain.
QString sceneFilterChain(const RenderScene& scene, const QString& font, const SceneTextFiles& files,
                         double clipSeconds, bool first, bool last,
                         QSize frame = QSize(1920, 1080));
// What every clip's background gets before its texts.
inline constexpr char16_t sceneBackdropFilter[] = u"vignette=PI/4.5";
// The texts and fades drawn over the background; empty for an empty scene in the middle.
QString sceneOverlayChain(const RenderScene& scene, const QString& font,
                          const SceneTextFiles& files, double clipSeconds, bool first, bool last,
                          QSize frame = QSize(1920, 1080));

// The crossfade join of two or more clips.
struct CrossfadeJoin {
    QString graph;
    QString videoLabel; // the last labels, without brackets
    QString audioLabel;
    double fadeSeconds = 0.0;
    double videoSeconds = 0.0; // the sum of the clips less one fade per join
};
CrossfadeJoin crossfadeJoin(const QList<double>& clipSeconds);

// Chart bars derived from a subtitle such as "Tokyo · Delhi · Shanghai": up to six labels with
// values falling evenly from 100. Nothing for fewer than two labels.
std::optional<Json> chartDataFromText(const QString& text);

// One timed cut of the composer's props.
Json sceneToCut(int index, const RenderScene& scene, double start, double clipSeconds);

// The props file's bytes: compact UTF-8 JSON with the cuts and the narration track; when given,
// the video's "format" ({"width", "height", "fps"}), and when there are any, the burned-in
// captions as {"start", "end", "text"} maps in the video's seconds, after them, so a composer
// that knows neither reads the rest as before.
std::string propsFileText(const Json& cuts, const std::optional<RenderFormat>& format = {},
                          const QList<captions::Cue>& captions = {});

// The render dialog's line while a render of `sceneCount` scenes runs, by the runtime asked for
// (a fallback to ffmpeg keeps the line of the runtime asked for).
QString renderingLine(const QString& runtime, qsizetype sceneCount);

// Where a composer project is looked for, each folder once: the executable's folder and its
// ancestors (12 folders at most, so a bundle's neighbour is found), then the user's data folder.
// Never the working folder: a project planted there would be run.
QStringList composerCandidates(const QString& executableDir, const QString& dataDir);
// The first candidate's "remotion-composer" with node_modules, its own node_modules/.bin/remotion
// and src/index.tsx; without its own program, npx would download one. A project that another
// user could have put or changed is skipped: the project, each of those entries (links
// followed) and the folder holding the project must belong to the user or to root and must not
// be writable by everyone (the holding folder may be, when it is sticky, as /tmp is).
std::optional<QString> findComposerIn(const QStringList& candidates);

} // namespace corvana::render_forms
