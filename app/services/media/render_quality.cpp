#include "services/media/render_quality.h"

namespace corvana {

using namespace Qt::StringLiterals;

QString EncodeSettings::preset() const
{
    // CPU seconds for 300 frames of a Fast scene: 15.2 at 1080p medium; at 720p 6.6 medium, 3.3
    // veryfast, 2.0 ultrafast. A draft is for looking, not for keeping: its larger file is fine.
    return quality == RenderQuality::draft ? u"ultrafast"_s : u"medium"_s;
}

QStringList EncodeSettings::x264Arguments() const
{
    return {u"-c:v"_s,    u"libx264"_s, u"-crf"_s,     u"20"_s,
            u"-preset"_s, preset(),     u"-pix_fmt"_s, u"yuv420p"_s};
}

QString EncodeSettings::scaleFilter() const
{
    const QSize target = size();
    if (target == format.pixels())
        return QString();
    return u"scale=%1:%2:flags=bilinear"_s.arg(target.width()).arg(target.height());
}

} // namespace corvana
