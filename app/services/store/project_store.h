#pragma once

#include "models/studio_models.h"
#include "services/platform.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace corvana {

// One account's projects as one JSON array under its own key in the preferences store
// (ownerKey), the most recently saved first, at most 24. Projects saved before they belonged to
// accounts are under "projects": a store without an owner works on that list, and the first
// account to sign in adopts it. Loading never fails; a save that could not be written says why.
class ProjectStore final {
public:
    static constexpr int capacity = 24;
    // The list of the projects that belong to no account.
    static inline const QString key = QStringLiteral("projects");

    explicit ProjectStore(PreferencesStore& preferences, const QString& owner = QString());
    Q_DISABLE_COPY_MOVE(ProjectStore)

    // The key of an account's list: "projects.account." and the id made safe as a key.
    [[nodiscard]] static QString ownerKey(const QString& accountId);
    [[nodiscard]] const QString& listKey() const { return m_key; }

    // Makes a store on the same list over its own handle on the preferences, to be called on
    // and used from one other thread. Empty when the preferences offer no such handle.
    using Opener = std::function<std::unique_ptr<ProjectStore>()>;
    [[nodiscard]] Opener opener() const;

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

    // Moves the projects that belong to no account into this store's list, under the lock:
    // this list is written first and the old one removed after, so a failure in between
    // leaves a copy, never a loss. Projects of this list win over adopted ones with their id;
    // an unreadable old list is first copied aside. Nothing to do for a store without an owner.
    // Nothing when done, otherwise why not.
    std::optional<QString> adoptUnowned();

    // Removes this store's list and what was set aside from it, returning the projects it held
    // (those that could be read), or why it could not.
    struct Removal {
        QList<StudioProject> projects;
        std::optional<QString> failure;
    };
    Removal removeAll();

    // Where an unreadable value went, "projects.unreadable" or a numbered variant.
    static inline const QString asideKey = QStringLiteral("projects.unreadable");

private:
    ProjectStore(std::unique_ptr<PreferencesStore> own, QString listKey);

    struct Stored {
        QList<StudioProject> projects; // those that could be read, in stored order
        bool complete = true;          // false when anything stored could not be read
    };
    [[nodiscard]] Stored read(const QString& listKey) const;
    std::optional<QString> saveLocked(const StudioProject& project);
    bool keepAside(const QString& listKey, const QVariant& unreadable);
    bool writeList(const QList<StudioProject>& projects);

    std::unique_ptr<PreferencesStore> m_own; // the handle of a store made by an opener
    PreferencesStore& m_preferences;
    QString m_key;
};

} // namespace corvana
