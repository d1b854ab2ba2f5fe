#pragma once

#include "models/media_item.h"
#include "models/studio_models.h"

#include <QList>
#include <QString>

#include <optional>

class QComboBox;
class QDoubleSpinBox;

// The project's music bed as a drop-down offers it, in the render dialog and the compose gate:
// "No music", then each item of the Music gallery, and a volume in dB.
namespace corvana::music_choice {

inline constexpr double minVolume = -40.0;
inline constexpr double maxVolume = 6.0;

struct Entry {
    QString label;
    QString file; // empty: no music
    friend bool operator==(const Entry&, const Entry&) = default;
};

// "No music", then the music among `items` in their order by name. A bed whose file is not
// among them (removed from the library since) stays on offer as "Missing: <file>", so what the
// project holds is always shown and never silently replaced.
QList<Entry> entries(const QList<MediaItem>& items, const std::optional<MusicBed>& bed);

// The entry that shows `bed`: 0 for none.
int currentIndex(const QList<Entry>& entries, const std::optional<MusicBed>& bed);

// The bed an entry stands for, at `volume` dB (kept within min ... maxVolume); none for
// "No music" and an index outside the list.
std::optional<MusicBed> chosen(const QList<Entry>& entries, int index, double volume);

// The volume a bed is shown at: its own, else the default level of a new bed.
double shownVolume(const std::optional<MusicBed>& bed);

// Shows `bed` in a drop-down of `entries` and in its volume box. The list is filled again only
// when its labels changed, so a refresh does not rebuild it under the user's pointer.
void show(QComboBox& box, QDoubleSpinBox& volume, const QList<Entry>& entries,
          const std::optional<MusicBed>& bed);

} // namespace corvana::music_choice
