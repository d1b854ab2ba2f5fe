/*
 * Turns a rail index, the agent's status and the typed text into the words, colours and decisions
 * the panel's widgets use, keeping no state.
 */
#include "panels/side_panel/side_panel_layout.h"

#include "panels/common/platform_text.h"
#include "theme/theme.h"

namespace corvana::side_panel {

using namespace Qt::StringLiterals;

Header header(int railIndex)
{
    if (railIndex == agentView)
        return {u"Agent"_s, palette::violet};
    return {section(railIndex), palette::cyan};
}

// Every index but 0, 1 and 2 gives "Music", so header() sorts out the agent's 4 before asking.
QString section(int railIndex)
{
    switch (railIndex) {
    case 0:
        return u"Images"_s;
    case 1:
        return u"Clips"_s;
    case 2:
        return u"Voice"_s;
    default:
        return u"Music"_s;
    }
}

Note voiceNote()
{
    return {glyph::waveform, u"Narration is generated per scene"_s,
            u"Select a scene and use \u201CGenerate narration\u201D in the inspector \u2014 the "
            u"voice is synthesized on "_s +
                yourMachine() + u" and baked into the render."_s};
}

StatusLine statusLine(std::optional<bool> online, const QString& model)
{
    // Tested before the value is read: no answer and offline are both amber and differ only in
    // their words.
    if (!online)
        return {palette::amber, u"connecting\u2026"_s};
    if (*online)
        return {palette::green, model};
    return {palette::amber, u"agent offline"_s};
}

bool shouldSend(const QString& text, bool enabled)
{
    return enabled && !text.trimmed().isEmpty();
}

} // namespace corvana::side_panel
