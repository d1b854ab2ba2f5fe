#pragma once

#include "models/studio_models.h"
#include "platform.h"

#include <QList>

namespace corvana {

// All projects as one JSON array under "projects" in the preferences store, the most
// recently saved first, at most 24. Neither operation reports an error.
class ProjectStore final {
public:
    static constexpr int capacity = 24;
    static inline const QString key = QStringLiteral("projects");

    explicit ProjectStore(PreferencesStore& preferences)
        : m_preferences(preferences)
    {
    }
    Q_DISABLE_COPY_MOVE(ProjectStore)

    // Sorted by updatedAt, newest first; empty when the stored value cannot be read.
    [[nodiscard]] QList<StudioProject> load() const;

    // Puts `project` first, drops other entries with its id and keeps the first 24. A stored
    // value that cannot be read is moved aside under its own key before it is replaced, so a
    // save never destroys what it could not understand.
    void save(const StudioProject& project);

    // Where an unreadable value went, "projects.unreadable" or a numbered variant.
    static inline const QString asideKey = QStringLiteral("projects.unreadable");

private:
    // nullopt when the stored value cannot be read.
    [[nodiscard]] std::optional<QList<StudioProject>> read() const;
    bool keepAside(const QString& unreadable);

    PreferencesStore& m_preferences;
};

} // namespace corvana
