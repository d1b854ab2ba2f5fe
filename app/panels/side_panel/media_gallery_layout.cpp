/*
 * Works out what the media galleries say and measure, without touching a widget: wording per kind,
 * lengths and progress as text, tile sizes, the drag payload and the question asked before a
 * removal. The functions keep no state and depend only on their arguments and constants. The
 * wording table also supplies the noun that the removal question uses.
 */
#include "panels/side_panel/media_gallery_layout.h"

#include "theme/theme.h"

#include <QMimeData>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace corvana::media_gallery {

using namespace Qt::StringLiterals;

std::optional<MediaKind> kindForRail(int railIndex)
{
    // Index 2 and anything outside 0 to 3 have no gallery, so a caller has to handle the empty
    // result.
    switch (railIndex) {
    case 0:
        return MediaKind::image;
    case 1:
        return MediaKind::clip;
    case 3:
        return MediaKind::music;
    default:
        return std::nullopt;
    }
}

QString lengthText(double seconds)
{
    // Written as a negated test so that NaN is caught along with zero and negative lengths. The
    // empty text makes a tile leave out its length label.
    if (!(seconds > 0.0))
        return {};
    // Rounded, but never down to nothing: a half-second sting reads "0:01".
    const auto total = std::max<qint64>(1, std::llround(seconds));
    // 3725.4 seconds round to 3725: 1 hour, 62 % 60 = 2 minutes and 5 seconds, read as "1:02:05".
    // Rounding comes before the split, so 3599.6 becomes "1:00:00" and not "59:60".
    const qint64 hours = total / 3600;
    const qint64 minutes = total / 60 % 60;
    const qint64 rest = total % 60;
    const QString secondsText = u"%1"_s.arg(rest, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return u"%1:%2:%3"_s.arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secondsText);
    return u"%1:%2"_s.arg(minutes).arg(secondsText);
}

Texts texts(MediaKind kind)
{
    const QString allFiles = u"All files (*)"_s;
    const QString stored = u" They are copied into the studio\u2019s library on this computer, so "
                           u"moving the originals later breaks nothing."_s;
    // The values are positional and must follow the order of the fields in Texts. The "All files"
    // filter means a dialog can return any type of file.
    switch (kind) {
    case MediaKind::image:
        return {glyph::picture,
                u"No pictures yet"_s,
                u"Import pictures or drop them here to use them behind your scenes."_s + stored,
                u"Import pictures\u2026"_s,
                u"Import pictures"_s,
                {u"Pictures (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff)"_s, allFiles},
                u"picture"_s,
                u"Drag a picture onto a scene in the timeline to put it behind that scene."_s};
    case MediaKind::clip:
        return {glyph::film,
                u"No clips yet"_s,
                u"Import video clips or drop them here to play them behind your scenes."_s + stored,
                u"Import clips\u2026"_s,
                u"Import clips"_s,
                {u"Videos (*.mp4 *.mov *.m4v *.mkv *.webm *.avi)"_s, allFiles},
                u"clip"_s,
                u"Drag a clip onto a scene in the timeline to play it behind that scene."_s};
    case MediaKind::music:
        // Music leaves the switch for the return below, which also gives the function a result on
        // every path.
        break;
    }
    return {glyph::musicNote,
            u"No music yet"_s,
            u"Import a track or drop one here to play it under the narration."_s + stored,
            u"Import music\u2026"_s,
            u"Import music"_s,
            {u"Audio (*.mp3 *.m4a *.aac *.wav *.flac *.ogg *.opus *.aiff *.aif)"_s, allFiles},
            u"track"_s,
            u"Choose a track as the video\u2019s music in the render dialog."_s};
}

QString progressText(const QString& name, double progress, int index, int count)
{
    // Rounded down, so 0.999 still reads 99% and 100% waits for the end.
    const int percent = int(std::floor(std::clamp(progress, 0.0, 1.0) * 100.0));
    // Joined on after the arg calls, so a file name containing "%1" is not mistaken for a
    // placeholder.
    const QString tail = name + u" \u00B7 "_s + QString::number(percent) + u'%';
    if (count > 1)
        return u"Importing %1 of %2 \u00B7 "_s.arg(index + 1).arg(count) + tail;
    return u"Importing "_s + tail;
}

std::unique_ptr<QMimeData> dragData(const MediaItem& item)
{
    auto data = std::make_unique<QMimeData>();
    // Only the kind and the file travel with the drag. The caller owns the data until it hands it
    // to a QDrag.
    data->setData(QString::fromLatin1(mediaDragMimeType), MediaDrag{item.kind, item.file}.encode());
    return data;
}

QStringList droppedFiles(const QStringList& localPaths)
{
    QStringList files;
    QSet<QString> seen;
    for (const QString& path : localPaths) {
        // The first occurrence keeps its place and later ones are dropped. Paths are compared as
        // exact text, and whether the file exists is not checked.
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        files.append(path);
    }
    return files;
}

namespace {

// "Scene 3", "Scenes 1 and 3", "Scenes 1, 2 and 5".
QString sceneList(const QList<int>& numbers)
{
    // Needs at least one number, since last() on an empty list is invalid; removalQuestion checks
    // this before calling.
    if (numbers.size() == 1)
        return u"Scene "_s + QString::number(numbers.first());
    QStringList parts;
    for (qsizetype i = 0; i + 1 < numbers.size(); ++i)
        parts.append(QString::number(numbers[i]));
    return u"Scenes "_s + parts.join(u", "_s) + u" and "_s + QString::number(numbers.last());
}

} // namespace

std::optional<QString> removalQuestion(const MediaItem& item, const QList<Scene>& scenes,
                                       const std::optional<MusicBed>& music)
{
    // Scenes are matched by file alone and numbered from 1. An empty result means that neither a
    // scene nor the music uses the item.
    QList<int> users;
    for (qsizetype i = 0; i < scenes.size(); ++i) {
        const std::optional<SceneBackground>& background = scenes[i].background;
        if (background && background->file == item.file)
            users.append(int(i) + 1);
    }
    const QString noun = texts(item.kind).noun;
    QString use;
    if (!users.isEmpty())
        use = sceneList(users) + (users.size() == 1 ? u" uses this "_s : u" use this "_s) + noun;
    // The music either starts the sentence or extends it: "Scene 2 uses this track, and the
    // project’s music plays it".
    if (music && music->file == item.file)
        use = use.isEmpty() ? u"The project\u2019s music uses this "_s + noun
                            : use + u", and the project\u2019s music plays it"_s;
    if (use.isEmpty())
        return std::nullopt;
    return use + u". Remove it from the library?"_s;
}

QSize thumbnailSize(int panelWidth)
{
    // Room for the scroll bar is set aside whether or not it shows, so tiles keep their size when
    // it appears.
    const int room = panelWidth - border - 2 * margin - scrollBar;
    const int tile = (room - (columns - 1) * spacing) / columns;
    // Multiplied before dividing, as 9 / 16 alone would be 0 in integers: a width of 150 gives
    // 1350 / 16 = 84.
    return {tile, tile * 9 / 16};
}

} // namespace corvana::media_gallery
