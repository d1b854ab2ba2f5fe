#pragma once

// What the render quality changes in an encode: the picture's size and the x264 preset. One
// place for every runtime, so a draft is the same draft whichever runtime makes it.

#include "services/media/render_job.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace corvana {

struct EncodeSettings {
    RenderFormat format; // the size the pictures are drawn at
    RenderQuality quality = RenderQuality::standard;

    // The size the video is encoded at (encodedFrameSize).
    [[nodiscard]] QSize size() const { return encodedFrameSize(format, quality); }
    // "medium" for the standard quality; a draft trades file size for speed.
    [[nodiscard]] QString preset() const;
    // The H.264 settings of every encode: libx264, CRF 20, the preset, 4:2:0.
    [[nodiscard]] QStringList x264Arguments() const;
    // The filter that brings pictures drawn at the format's size to size(); empty when they
    // already are.
    [[nodiscard]] QString scaleFilter() const;
};

} // namespace corvana
