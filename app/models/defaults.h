#pragma once

// What a project, the studio and the command line start with when nothing else is named.

#include <QString>

namespace corvana {

// The voice a new project speaks with: the macOS default US voice (the Linux stand-in for `say`
// maps it to its best voice).
inline QString defaultVoice()
{
    return QStringLiteral("Samantha");
}

// The runtime a new project starts with: "motion", which draws every scene kind (charts
// included) at about the cost of "ffmpeg", which draws text cards only.
inline QString newProjectRuntime()
{
    return QStringLiteral("motion");
}

// The runtime when none is named: what the command line renders with, and what a stored project
// that names none was made with.
inline QString unnamedRuntime()
{
    return QStringLiteral("ffmpeg");
}

// The pipeline stage a new project starts at: scene_plan, its scenes planned and up for review.
inline constexpr int newProjectStage = 2;

} // namespace corvana
