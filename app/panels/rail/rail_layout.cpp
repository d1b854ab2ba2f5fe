/*
 * Places the rail's buttons and divider for a given height and finds the button under a point, so
 * drawing and clicks can share one geometry.
 */
#include "panels/rail/rail_layout.h"

#include "theme/theme.h"

namespace corvana::rail {

using namespace Qt::StringLiterals;

const QList<Item>& items()
{
    static const QList<Item> list{
        {u"Images"_s, glyph::picture, palette::cyan},
        {u"Clips"_s, glyph::film, palette::cyan},
        {u"Voice"_s, glyph::waveform, palette::cyan},
        {u"Music"_s, glyph::musicNote, palette::cyan},
        {u"Agent chat"_s, glyph::forum, palette::violet},
    };
    return list;
}

Layout layout(double height)
{
    Layout result;
    const double left = (width - button) / 2;
    for (int i = 0; i < 4; ++i)
        result.buttons.append(QRectF(left, top + i * (button + gap), button, button));
    // At height 400 the last button sits at 350 and the divider at 341. In a low rail it stops at
    // 210, below the fourth button's end at 194, and may be cut off.
    const double bottomTop = std::max(top + 4 * (button + gap) + gap, height - top - button);
    result.divider = QRectF(left + 8, bottomTop - gap - 1, button - 16, 1);
    result.buttons.append(QRectF(left, bottomTop, button, button));
    return result;
}

int hitTest(const Layout& layout, const QPointF& point)
{
    for (qsizetype i = 0; i < layout.buttons.size(); ++i) {
        if (layout.buttons[i].contains(point))
            return int(i);
    }
    return -1;
}

} // namespace corvana::rail
