#pragma once

// The two-pass render's crossfaded join; internal to the render client's source files.
//
// The clips are never all decoded at once (that grew with the scene count, past a gigabyte at
// five scenes): each clip's body (what plays outside the crossfades) and each half-second join
// of two neighbours is encoded in a run of its own that decodes at most two clips, the pieces
// are then copied one after the other, and the sound is made in one light pass from the clips'
// own tracks, each cut or padded to its clip's exact length, so sound and pictures end together.

#include "services/media/render_quality.h"
#include "services/media/render_steps.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace corvana {

// Joins `clips` (each `frames[i]` whole frames at 30 per second, with a sound track) into
// `output` with a crossfade of `fadeFrames` between neighbours, encoded with `settings`; returns
// the video's frames. Throws RenderException when a step fails (the caller may then concatenate
// the clips instead), as the workspace's tools do otherwise.
QCoro::Task<int> joinClips(const render_steps::RenderWorkspace& run, QStringList clips,
                           QList<int> frames, int fadeFrames, EncodeSettings settings,
                           QString output);

} // namespace corvana
