#pragma once

#include "models/studio_models.h"

#include <QSet>
#include <QString>

#include <optional>

namespace corvana {

// One entry of the scene cache: a folder of files and the small facts stored with them.
struct SceneCacheEntry {
    QString directory;
    Json meta;

    [[nodiscard]] QString file(const QString& name) const { return directory + u'/' + name; }
};

// Render pieces kept between renders, each under a key made of everything that shapes it, so
// a re-render reuses what did not change. An entry is a folder built privately and moved into
// place whole with its manifest (file sizes and SHA-256 sums); an entry is handed out only
// when every file reads back as recorded, so a cancelled or damaged write is never taken for
// a whole one. The folder is the user's alone (mode 0700) and bounded: the least recently used
// entries go first. At every use the folder must be a real folder of the user's (one left open
// is closed), else the cache is not used; an entry that is a link or that someone else could
// have written is removed as it is (a link as a link) and never read.
class SceneCache final {
public:
    static constexpr qint64 defaultLimitBytes = qint64(2) << 30;

    // `directory` empty: nothing is kept, every lookup misses.
    SceneCache(QString directory, qint64 limitBytes);
    Q_DISABLE_COPY_MOVE(SceneCache)

    // The user's cache folder (XDG_CACHE_HOME on Linux, ~/Library/Caches on macOS), shared by
    // the studio and the command line: <cache>/corvana-studio/render.
    [[nodiscard]] static QString defaultDirectory();

    [[nodiscard]] bool enabled() const { return !m_directory.isEmpty(); }
    [[nodiscard]] const QString& directory() const { return m_directory; }

    // The hex SHA-256 of the key material's compact JSON.
    [[nodiscard]] static QString keyOf(const Json& material);

    // The entry under `key` when its manifest and every file it lists read back whole; a
    // damaged entry is removed. A hit counts as a use for eviction.
    std::optional<SceneCacheEntry> find(const QString& key);

    // A fresh private folder to build an entry for `key` in; empty when none can be made.
    QString stage(const QString& key);
    // Records the staged files in a manifest with `meta` and moves the folder into place.
    // Returns the entry, or nullopt when the folder could not be moved (it is then removed).
    std::optional<SceneCacheEntry> commit(const QString& key, const QString& staged,
                                          const Json& meta = Json::object());
    void discard(const QString& staged);

    // Removes the least recently used entries beyond the size limit, never those in `keep`,
    // and staged folders left behind by an interrupted render.
    void trim(const QSet<QString>& keep);

private:
    // Whether the folder may be used now; `create` makes it when missing.
    bool usable(bool create);

    QString m_directory;
    qint64 m_limitBytes;
    bool m_warned = false;
};

} // namespace corvana
