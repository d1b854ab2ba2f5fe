/*
 * Supplies the wording of the quality picker and the dialog's header, apart from the widgets.
 */
#include "panels/render_dialog/render_dialog_layout.h"

namespace corvana::render_dialog {

using namespace Qt::StringLiterals;

const QList<QualityOption>& qualityOptions()
{
    static const QList<QualityOption> options{
        {u"standard"_s, u"Standard"_s, u"The full picture, for publishing"_s},
        {u"draft"_s, u"Draft \u00B7 720p, faster"_s,
         u"A quick look: 720p with a fast encoder, marked as a draft"_s},
    };
    return options;
}

QString qualityHint(bool draftsOffered, bool choosable)
{
    // Tested first, so this reason wins even when `choosable` is true. With drafts on offer but no
    // click taken, the tooltip stays empty.
    if (!draftsOffered)
        return u"Cinematic draws every frame at full quality"_s;
    if (choosable)
        return u"Choosing the other quality starts the render again"_s;
    return {};
}

QString headerText(const QString& runtime, const QString& frame)
{
    return runtime + u" \u00B7 "_s + frame;
}

} // namespace corvana::render_dialog
