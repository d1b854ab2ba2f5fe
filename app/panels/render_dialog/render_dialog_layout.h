#pragma once

#include <QList>
#include <QString>

namespace corvana::render_dialog {

// One segment of the quality picker: the quality's name as the renderer knows it ("standard",
// "draft") and what the segment says.
struct QualityOption {
    QString quality;
    QString label;
    QString tooltip;
};

// Standard first, then the draft.
const QList<QualityOption>& qualityOptions();

// The picker's tooltip: why it takes no click, or what a click does.
QString qualityHint(bool draftsOffered, bool choosable);

// The figures at the header's right: "ffmpeg · 1080p".
QString headerText(const QString& runtime, const QString& frame);

} // namespace corvana::render_dialog
