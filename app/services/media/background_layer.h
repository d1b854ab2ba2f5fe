#pragma once

// The user's pictures and clips behind the scenes, and the music bed under the narration, as
// each runtime takes them: ffmpeg inputs and filter fragments for the fast renderer and the
// music mix, frames and a painter function for the motion renderer. Internal to the render
// client's source files.

#include "models/studio_models.h"
#include "services/media/render_job.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace corvana::media_layers {

// How far the picture behind the texts is darkened (the share of black laid over it).
inline constexpr double backgroundShade = 0.55;
// How much larger the picture is at the end of its scene than at its start.
inline constexpr double pushIn = 0.08;
// The music's dip while the narration speaks, and its fades.
inline constexpr double duckDecibels = 12.0;
inline constexpr double musicFadeIn = 1.0;
inline constexpr double musicFadeOut = 2.0;

// Resolves every library file name of the job (backgrounds, music) into `libraryDirectory` and
// checks that each file is there. Throws RenderException naming the scene (from 1) and the file
// ("Scene 2's background is missing: beach.png") or the music, so a file that left the library
// never turns into a black frame or a silent bed.
void resolveMediaFiles(RenderJob& job, const QString& libraryDirectory);

// The fast renderer: the input arguments for a background whose first frame is at `offset`
// seconds into its scene, and the chain from that input ("[N:v]" prepended by the caller) to
// `frames` frames of `frame`'s size, covered, pushed in over a scene of `sceneFrames` frames,
// shaded.
QStringList fastInputArguments(const SceneBackground& background, double offset);
QString fastChain(const SceneBackground& background, QSize frame, int offsetFrames, int sceneFrames,
                  int frames);

// The music bed's filter graph: from the narration `narration` and the music `music` (labels
// without brackets) to `out`: the music looped, at `volume` dB, ducked under the narration,
// faded in and out over a video of `seconds`; the narration on top.
QString musicGraph(const QString& narration, const QString& music, double seconds, double volume,
                   const QString& out);

// ffmpeg's arguments that mix the bed into a finished video's sound track, the pictures copied.
QStringList musicPassArguments(const QString& video, const MusicBed& music, double seconds,
                               const QString& output);

// The same for the motion renderer's raw narration track (s16le stereo 44.1 kHz) into `output`,
// raw as well.
QStringList musicTrackArguments(const QString& track, const MusicBed& music, double seconds,
                                const QString& output);

// The motion renderer: a clip's frames for a scene of `seconds`, covered and cut to `frame`'s
// size and shaded for the texts, 30 per second, as numbered JPEG files (`pattern` holds "%05d";
// the first is 1).
QStringList clipFramesArguments(const SceneBackground& background, QSize frame, double seconds,
                                const QString& pattern);

// A picture scaled to cover `size` (cut to it, centred) and shaded for the texts on top. Null
// when it cannot be read.
QImage coverImage(const QString& path, QSize size);

// Draws `cover` (as coverImage made it) over `area`, pushed in by `progress` (0 at the scene's
// start, 1 at its end).
void paintBackground(QPainter& painter, const QRectF& area, const QImage& cover, double progress);

} // namespace corvana::media_layers
