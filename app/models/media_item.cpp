/*
 * Names the kinds of media, recognises library file names and packs a dragged item into bytes and
 * back. Encoding writes the kind's name, a newline and the file name; decoding reverses this and
 * rejects data that does not fit.
 */
#include "models/media_item.h"

#include <QRegularExpression>

namespace corvana {

using namespace Qt::StringLiterals;

QString mediaKindName(MediaKind kind)
{
    switch (kind) {
    case MediaKind::image:
        return u"image"_s;
    case MediaKind::clip:
        return u"clip"_s;
    case MediaKind::music:
        return u"music"_s;
    }
    return u"image"_s;
}

// The inverse of mediaKindName, so a new kind has to be added to both. The comparison is
// case-sensitive: "Image" gives nothing.
std::optional<MediaKind> mediaKindFromName(const QString& name)
{
    if (name == u"image")
        return MediaKind::image;
    if (name == u"clip")
        return MediaKind::clip;
    if (name == u"music")
        return MediaKind::music;
    return std::nullopt;
}

bool isLibraryName(const QString& reference)
{
    // Sixty-four lowercase hex digits, a dot and a short extension; a path separator or an
    // uppercase letter does not match.
    static const QRegularExpression pattern(u"^[0-9a-f]{64}\\.[a-z0-9]{1,5}$"_s);
    return pattern.match(reference).hasMatch();
}

QByteArray MediaDrag::encode() const
{
    return (mediaKindName(kind) + u'\n' + file).toUtf8();
}

std::optional<MediaDrag> MediaDrag::decode(const QByteArray& data)
{
    const QString text = QString::fromUtf8(data);
    // The first newline is the separator, so "clip", a newline and a library name decode to a
    // clip.
    const qsizetype newline = text.indexOf(u'\n');
    if (newline < 0)
        return std::nullopt;
    const std::optional<MediaKind> kind = mediaKindFromName(text.left(newline));
    const QString file = text.mid(newline + 1);
    // Both halves must hold, since dropped bytes need not come from encode.
    if (!kind || !isLibraryName(file))
        return std::nullopt;
    return MediaDrag{*kind, file};
}

} // namespace corvana
