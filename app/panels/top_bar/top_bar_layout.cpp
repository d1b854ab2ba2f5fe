/*
 * Chooses the top bar's chip width, tooltip texts and dot colours from plain values, holding no
 * state of its own.
 */
#include "panels/top_bar/top_bar_layout.h"

#include "panels/common/platform_text.h"

#include <algorithm>

namespace corvana::top_bar {

using namespace Qt::StringLiterals;

double chipWidth(double freeWidth, double naturalWidth)
{
    // With 300 free, a natural 200 is cut to 150 while a natural 100 stays 100; a negative free
    // width gives 0.
    return std::max(0.0, std::min(naturalWidth, freeWidth / 2));
}

QString serviceTooltip(bool agentReady, MediaPhase media)
{
    if (media == MediaPhase::starting)
        return u"Starting the media provider\u2026"_s;
    const QString agent = u"Agent: "_s + (agentReady ? u"online"_s : u"offline"_s);
    if (media == MediaPhase::up)
        return agent + u" \u00B7 Media: online"_s;
    // Reached for each phase but starting and up, so unknown reads as offline too.
    return agent + u" \u00B7 Media: offline \u2014 click to start"_s;
}

QString localTooltip()
{
    return u"Everything runs on "_s + yourMachine() + u" \u2014 no cloud, no API keys, no cost"_s;
}

Argb agentDot(bool agentReady)
{
    return agentReady ? palette::green : palette::amber;
}

Argb mediaDot(MediaPhase media)
{
    return media == MediaPhase::up ? palette::green : palette::amber;
}

} // namespace corvana::top_bar
