#pragma once

#include "models/palette.h"
#include "models/provider_status.h"

#include <QString>

namespace corvana::top_bar {

inline constexpr int height = 52;

// The chip takes at most half the width the other items leave, never more than it needs.
double chipWidth(double freeWidth, double naturalWidth);

// The indicator's tooltip for the agent flag and the media phase.
QString serviceTooltip(bool agentReady, MediaPhase media);

// "Everything runs on your Mac — no cloud, no API keys, no cost", naming this machine.
QString localTooltip();

// The dots: green when ready / up, amber otherwise.
Argb agentDot(bool agentReady);
Argb mediaDot(MediaPhase media);

} // namespace corvana::top_bar
