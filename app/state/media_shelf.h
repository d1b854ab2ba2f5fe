#pragma once

// The studio's view of the media library: what each gallery lists, the import under way and
// the files an import refused, as plain values with change signals.

#include "models/media_item.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvana {

class MediaLibrary;

// The file being imported and how far it is.
struct MediaImporting {
    MediaKind kind = MediaKind::image;
    QString name;
    double progress = 0.0; // 0 to 1
    int index = 0;         // from 0, of `count` files queued for that kind
    int count = 1;

    friend bool operator==(const MediaImporting&, const MediaImporting&) = default;
};

class MediaShelf final : public QObject {
    Q_OBJECT

public:
    explicit MediaShelf(MediaLibrary& library, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(MediaShelf)

    // Every imported file, most recent first; and those of one kind.
    [[nodiscard]] const QList<MediaItem>& items() const { return m_items; }
    [[nodiscard]] QList<MediaItem> items(MediaKind kind) const;
    [[nodiscard]] std::optional<MediaItem> item(const QString& file) const;
    // The import under way, if any.
    [[nodiscard]] const std::optional<MediaImporting>& importing() const { return m_importing; }
    // Whether files of `kind` wait to be imported (the one under way among them).
    [[nodiscard]] bool busy(MediaKind kind) const;
    // One sentence per file the latest imports of `kind` refused, until dismissed.
    [[nodiscard]] QStringList refusals(MediaKind kind) const;

    // Imports `paths` as `kind` one after the other, behind any import already under way. A
    // refused file adds its sentence to refusals(kind) and leaves the library as it was; the
    // task ends when these files are done.
    QCoro::Task<> import(QStringList paths, MediaKind kind);
    // Removes the file from the library. Returns whether it was there.
    bool remove(const QString& file);
    void dismissRefusals(MediaKind kind);
    // Reads the library's list again.
    void reload();

Q_SIGNALS:
    // The list of files changed.
    void changed();
    // The import under way, its progress or the refusals changed.
    void importChanged();

private:
    struct Pending {
        QString path;
        MediaKind kind;
    };

    QCoro::Task<> drain();
    void setImporting(std::optional<MediaImporting> importing);

    MediaLibrary& m_library;
    QList<MediaItem> m_items;
    QList<Pending> m_queue;
    std::optional<MediaImporting> m_importing;
    QList<std::pair<MediaKind, QString>> m_refusals;
    // Files of each kind in the current run of the queue, for "2 of 3".
    int m_batch[3] = {0, 0, 0};
    int m_done[3] = {0, 0, 0};
    bool m_draining = false;
};

} // namespace corvana
