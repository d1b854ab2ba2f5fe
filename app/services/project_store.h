#pragma once

#include "models/studio_models.h"
#include "platform.h"

#include <QList>

#include <optional>

namespace corvana {

// All projects as one JSON array under "projects" in the preferences store, the most
// recently saved first, at most 24. Loading never fails; a save that could not be written says
// why.
class ProjectStore final {
public:
    static constexpr int capacity = 24;
    static inline const QString key = QStringLiteral("projects");

    explicit ProjectStore(PreferencesStore& preferences)
        : m_preferences(preferences)
    {
    }
    Q_DISABLE_COPY_MOVE(ProjectStore)

    // Sorted by updatedAt, newest first. Entries that cannot be read (the wrong JSON kinds,
    // nesting deeper than json_fields::maxJsonDepth) are left out; a stored value that is not a
    // JSON array of text loads as an empty list.
    [[nodiscard]] QList<StudioProject> load() const;

    // Puts `project` first, drops other entries with its id and keeps the first 24, under the
    // store's lock so another instance's save in between is kept. A stored value that cannot be
    // read in full is first copied aside under its own key, so a save never destroys what it
    // could not understand. Nothing when the project was written, otherwise why not; the store
    // then holds what it held before.
    std::optional<QString> save(const StudioProject& project);

    // Where an unreadable value went, "projects.unreadable" or a numbered variant.
    static inline const QString asideKey = QStringLiteral("projects.unreadable");

private:
    struct Stored {
        QList<StudioProject> projects; // those that could be read, in stored order
        bool complete = true;          // false when anything stored could not be read
    };
    [[nodiscard]] Stored read() const;
    std::optional<QString> saveLocked(const StudioProject& project);
    bool keepAside(const QVariant& unreadable);

    PreferencesStore& m_preferences;
};

} // namespace corvana
