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

Gallery gallery(const QString& section)
{
    if (section == u"Images")
        return {glyph::picture, u"On-device image generation is on the roadmap"_s,
                u"Today the studio composes designed motion cards locally. Connecting a local or "
                u"cloud image model is a planned upgrade."_s};
    if (section == u"Clips")
        return {glyph::film, u"Video clips are on the roadmap"_s,
                u"The render composites designed scenes with transitions today. Generated B-roll "
                u"is a planned upgrade."_s};
    if (section == u"Voice")
        return {
            glyph::waveform, u"Narration is generated per scene"_s,
            u"Select a scene and use \u201CGenerate narration\u201D in the inspector \u2014 the "
            u"voice is synthesized on "_s +
                yourMachine() + u" and baked into the render."_s};
    return {glyph::musicNote, u"Music is on the roadmap"_s,
            u"Renders carry your narration today. A local/licensed music track is a planned "
            u"upgrade."_s};
}

StatusLine statusLine(std::optional<bool> online, const QString& model)
{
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
