#pragma once

// The user's own pictures, clips and music as the studio knows them once imported: plain values
// every layer can hold, and the form in which one is dragged from a gallery.

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvana {

enum class MediaKind { image, clip, music };

// "image", "clip", "music".
QString mediaKindName(MediaKind kind);
std::optional<MediaKind> mediaKindFromName(const QString& name);

// One imported file.
struct MediaItem {
    QString file; // its name in the library: "<sha256>.<extension>"
    MediaKind kind = MediaKind::image;
    QString name;         // the name it was imported under
    double seconds = 0.0; // 0 for a picture
    QString path;         // where it is stored
    QString thumbnail;    // a small PNG; empty when none could be made (music without waveform)

    friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

// Whether `reference` is a library file name rather than a path.
bool isLibraryName(const QString& reference);

// A gallery item being dragged (onto a scene of the timeline, say): its kind and library name.
inline constexpr char mediaDragMimeType[] = "application/x-corvana-media";
struct MediaDrag {
    MediaKind kind = MediaKind::image;
    QString file;

    [[nodiscard]] QByteArray encode() const;
    // Nothing unless `data` names a kind and a library file name.
    [[nodiscard]] static std::optional<MediaDrag> decode(const QByteArray& data);
};

} // namespace corvana
