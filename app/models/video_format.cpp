/*
 * Works out the pixel size, display label and file-name suffix of a video format, and converts its
 * aspect and size to and from the names used in JSON. aspectName and sizeName are the single
 * source of those names: writing uses them directly, and reading searches for the value whose name
 * matches. An unknown name throws VideoFormatError, which leaves the fallback to the caller.
 */
#include "models/video_format.h"

#include "models/json_fields.h"

#include <QStringList>

namespace corvana {

using namespace Qt::StringLiterals;
namespace jf = json_fields;

QSize VideoFormat::pixels() const
{
    int shortSide = 1080;
    switch (size) {
    case VideoSize::p720:
        shortSide = 720;
        break;
    case VideoSize::p1080:
        shortSide = 1080;
        break;
    case VideoSize::p2160:
        shortSide = 2160;
        break;
    }
    // Multiplying before dividing matters, as 16 / 9 alone is 1 in integers. The three sizes
    // divide evenly: 720 gives 1280, 1080 gives 1920 and 2160 gives 3840.
    const int longSide = shortSide * 16 / 9;
    switch (aspect) {
    case VideoAspect::widescreen:
        return {longSide, shortSide};
    case VideoAspect::vertical:
        return {shortSide, longSide};
    case VideoAspect::square:
        return {shortSide, shortSide};
    }
    // Reached only by a value outside the enum, which is treated as widescreen.
    return {longSide, shortSide};
}

QString VideoFormat::pixelsText() const
{
    const QSize size = pixels();
    return u"%1 × %2"_s.arg(size.width()).arg(size.height());
}

// For example "Vertical 9:16 · 1080p".
QString VideoFormat::label() const
{
    QString shape;
    switch (aspect) {
    case VideoAspect::widescreen:
        shape = u"Widescreen"_s;
        break;
    case VideoAspect::vertical:
        shape = u"Vertical"_s;
        break;
    case VideoAspect::square:
        shape = u"Square"_s;
        break;
    }
    return shape + u' ' + aspectName(aspect) + u" · "_s + sizeName(size);
}

// Names only what differs from a standard widescreen 1080p render, which gets an empty suffix. A
// vertical 2160p draft gives " (vertical, 4K, draft)"; the leading blank lets it follow a file
// name directly.
QString VideoFormat::fileNameSuffix(bool draft) const
{
    QStringList parts;
    if (aspect == VideoAspect::vertical)
        parts << u"vertical"_s;
    else if (aspect == VideoAspect::square)
        parts << u"square"_s;
    if (size == VideoSize::p720)
        parts << u"720p"_s;
    else if (size == VideoSize::p2160)
        parts << u"4K"_s;
    if (draft)
        parts << u"draft"_s;
    return parts.isEmpty() ? QString() : u" ("_s + parts.join(u", "_s) + u')';
}

// Grouped by aspect, with sizes rising inside each group, starting at widescreen 720p.
QList<VideoFormat> allVideoFormats()
{
    QList<VideoFormat> formats;
    for (const VideoAspect aspect :
         {VideoAspect::widescreen, VideoAspect::vertical, VideoAspect::square}) {
        for (const VideoSize size : {VideoSize::p720, VideoSize::p1080, VideoSize::p2160})
            formats.append({aspect, size});
    }
    return formats;
}

// Saved projects hold these texts, so changing one makes files with the old name fail in
// aspectFromName.
QString aspectName(VideoAspect aspect)
{
    switch (aspect) {
    case VideoAspect::widescreen:
        return u"16:9"_s;
    case VideoAspect::vertical:
        return u"9:16"_s;
    case VideoAspect::square:
        return u"1:1"_s;
    }
    return u"16:9"_s;
}

QString sizeName(VideoSize size)
{
    switch (size) {
    case VideoSize::p720:
        return u"720p"_s;
    case VideoSize::p1080:
        return u"1080p"_s;
    case VideoSize::p2160:
        return u"2160p"_s;
    }
    return u"1080p"_s;
}

VideoAspect aspectFromName(const QString& name)
{
    // The match is exact, case included. A new aspect must be added to this list as well as to
    // aspectName, or its own saved name would be rejected.
    for (const VideoAspect aspect :
         {VideoAspect::widescreen, VideoAspect::vertical, VideoAspect::square}) {
        if (name == aspectName(aspect))
            return aspect;
    }
    throw VideoFormatError("unknown aspect \"" + name.toStdString() + "\"; use 16:9, 9:16 or 1:1");
}

VideoSize sizeFromName(const QString& name)
{
    // Compares with sizeName, so the "4K" of file names is not accepted here; that size is
    // "2160p".
    for (const VideoSize size : {VideoSize::p720, VideoSize::p1080, VideoSize::p2160}) {
        if (name == sizeName(size))
            return size;
    }
    throw VideoFormatError("unknown size \"" + name.toStdString() + "\"; use 720p, 1080p or 2160p");
}

namespace video_format_json {

VideoFormat read(const Json& object)
{
    // Each missing key keeps its own default, so an object with only "aspect" is valid.
    VideoFormat format;
    if (const std::optional<QString> aspect = jf::text(object, "aspect"))
        format.aspect = aspectFromName(*aspect);
    if (const std::optional<QString> size = jf::text(object, "size"))
        format.size = sizeFromName(*size);
    return format;
}

void write(Json& object, const VideoFormat& format)
{
    // Sets both keys, replacing earlier values and leaving the object's other keys alone.
    object["aspect"] = jf::utf8(aspectName(format.aspect));
    object["size"] = jf::utf8(sizeName(format.size));
}

} // namespace video_format_json

} // namespace corvana
