#pragma once

// What the Images, Clips and Music galleries show and decide, as pure functions of plain
// values: the widget only lays them out.

#include "models/media_item.h"
#include "models/studio_models.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QMimeData;

namespace corvana::media_gallery {

// The gallery a rail index opens (Images 0, Clips 1, Music 3); none for Voice and the agent.
std::optional<MediaKind> kindForRail(int railIndex);

// A length as a clock shows it: "0:03", "2:05", "1:02:09"; empty for a picture (0 seconds).
QString lengthText(double seconds);

struct Texts {
    char16_t icon;
    QString emptyTitle; // over the empty gallery
    QString emptyBody;
    QString importLabel; // the button
    QString dialogTitle; // the file dialog
    QStringList filters; // the file dialog's name filters, the kind's own first
    QString noun;        // "picture", "clip", "track"
    QString hint;        // under the tiles: what to do with them
};
Texts texts(MediaKind kind);

// "Importing clip.mp4 · 42%"; with more files queued, "Importing 2 of 3 · clip.mp4 · 42%".
QString progressText(const QString& name, double progress, int index, int count);

// What a tile carries when dragged: the MediaDrag of the file only, so a drop on a text field
// types nothing.
std::unique_ptr<QMimeData> dragData(const MediaItem& item);

// The files a drop carries that are worth trying: local files only, in order, no repeats.
QStringList droppedFiles(const QStringList& localPaths);

// The question asked before removing `item` from the library while the open project uses it
// ("Scene 3 uses this picture. Remove it from the library?"); none when nothing uses it.
std::optional<QString> removalQuestion(const MediaItem& item, const QList<Scene>& scenes,
                                       const std::optional<MusicBed>& music);

// Tiles: two columns in the panel's width, a 16:9 thumbnail across each.
inline constexpr int columns = 2;
inline constexpr int margin = 12;
inline constexpr int spacing = 10;
// The panel's right border, and the style sheet's scroll bar.
inline constexpr int border = 1;
inline constexpr int scrollBar = 10;
// The tile's size (its thumbnail's width and 16:9 height) for a panel `panelWidth` wide. Room
// is kept for the scroll bar, so a long list does not push the second column out of view.
QSize thumbnailSize(int panelWidth);

} // namespace corvana::media_gallery
