/*
 * Turns the media library and the project's bed into drop-down rows, and a picked row back into a
 * bed. Rows and bed are matched by file, and an empty file stands for no music. An index means
 * something only with the list the box was filled from, so filling and reading back need the same
 * `entries`.
 */
#include "panels/render_dialog/music_choice.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace corvana::music_choice {

using namespace Qt::StringLiterals;

QList<Entry> entries(const QList<MediaItem>& items, const std::optional<MusicBed>& bed)
{
    QList<Entry> result{{u"No music"_s, QString()}};
    // Without a bed nothing can be missing, so this starts true; it also keeps `bed->file` below
    // from being read on an empty optional.
    bool listed = !bed;
    for (const MediaItem& item : items) {
        if (item.kind != MediaKind::music)
            continue;
        result.append({item.name.isEmpty() ? item.file : item.name, item.file});
        listed = listed || item.file == bed->file;
    }
    if (!listed)
        result.append({u"Missing: "_s + bed->file, bed->file});
    return result;
}

int currentIndex(const QList<Entry>& entries, const std::optional<MusicBed>& bed)
{
    if (!bed)
        return 0;
    const auto it = std::find_if(entries.cbegin(), entries.cend(),
                                 [&](const Entry& entry) { return entry.file == bed->file; });
    return it == entries.cend() ? 0 : int(it - entries.cbegin());
}

std::optional<MusicBed> chosen(const QList<Entry>& entries, int index, double volume)
{
    if (index < 0 || index >= entries.size() || entries[index].file.isEmpty())
        return std::nullopt;
    // std::clamp would hand a NaN back, so a volume that is not finite takes the default level;
    // 9.0 becomes 6.0.
    const double level =
        std::isfinite(volume) ? std::clamp(volume, minVolume, maxVolume) : MusicBed{}.volume;
    return MusicBed{entries[index].file, level};
}

double shownVolume(const std::optional<MusicBed>& bed)
{
    return std::clamp(bed ? bed->volume : MusicBed{}.volume, minVolume, maxVolume);
}

void show(QComboBox& box, QDoubleSpinBox& volume, const QList<Entry>& entries,
          const std::optional<MusicBed>& bed)
{
    QStringList labels;
    for (const Entry& entry : entries)
        labels.append(entry.label);
    QStringList listed;
    for (int i = 0; i < box.count(); ++i)
        listed.append(box.itemText(i));
    if (listed != labels) {
        box.clear();
        box.addItems(labels);
    }
    // Set after the filling, since clear() drops the selection.
    box.setCurrentIndex(currentIndex(entries, bed));
    volume.setValue(shownVolume(bed));
}

} // namespace corvana::music_choice
