/*
 * Imports media files one at a time and keeps a copy of the library's list for the galleries.
 * import() puts paths into one queue shared by the kinds; the first call runs drain(), and calls
 * made meanwhile only add to the queue it is emptying. m_batch and m_done count files per kind,
 * which gives both busy() and the position shown during an import. After each file the list is
 * read again and importChanged is emitted.
 */
#include "state/media_shelf.h"

#include "services/media/command_runner.h"
#include "services/media/media_library.h"

#include <QFileInfo>
#include <QPointer>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// Index into m_batch and m_done, which have three places each, so a kind's value must be 0 to 2.
int slot(MediaKind kind)
{
    return int(kind);
}

} // namespace

MediaShelf::MediaShelf(MediaLibrary& library, QObject* parent)
    : QObject(parent)
    , m_library(library)
    , m_items(library.items())
{
}

QList<MediaItem> MediaShelf::items(MediaKind kind) const
{
    QList<MediaItem> found;
    for (const MediaItem& item : m_items) {
        if (item.kind == kind)
            found.append(item);
    }
    return found;
}

std::optional<MediaItem> MediaShelf::item(const QString& file) const
{
    for (const MediaItem& item : m_items) {
        if (item.file == file)
            return item;
    }
    return std::nullopt;
}

bool MediaShelf::busy(MediaKind kind) const
{
    return m_batch[slot(kind)] > m_done[slot(kind)];
}

QStringList MediaShelf::refusals(MediaKind kind) const
{
    QStringList found;
    for (const auto& [refusedKind, message] : m_refusals) {
        if (refusedKind == kind)
            found.append(message);
    }
    return found;
}

void MediaShelf::dismissRefusals(MediaKind kind)
{
    const qsizetype removed =
        m_refusals.removeIf([kind](const auto& refusal) { return refusal.first == kind; });
    if (removed > 0)
        Q_EMIT importChanged();
}

void MediaShelf::reload()
{
    QList<MediaItem> items = m_library.items();
    // An unchanged list emits nothing, so a refused import does not make the galleries refresh.
    if (items == m_items)
        return;
    m_items = std::move(items);
    Q_EMIT changed();
}

bool MediaShelf::remove(const QString& file)
{
    bool removed = false;
    try {
        removed = m_library.remove(file);
    } catch (const MediaImportException& error) {
        // The list could not be rewritten: the file stays listed, and the user learns why.
        m_refusals.append({item(file).value_or(MediaItem{}).kind, error.message()});
        Q_EMIT importChanged();
    }
    // Comes after the refusal is recorded, because item(file) looks up the kind in the list as it
    // was.
    reload();
    return removed;
}

QCoro::Task<> MediaShelf::import(QStringList paths, MediaKind kind)
{
    if (paths.isEmpty())
        co_return;
    // A new batch of a kind starts with a clean slate of refusals for it.
    if (!busy(kind)) {
        // Reset only when no file of this kind is left to do, since drain() relies on these counts
        // while it works.
        m_refusals.removeIf([kind](const auto& refusal) { return refusal.first == kind; });
        m_batch[slot(kind)] = 0;
        m_done[slot(kind)] = 0;
    }
    for (QString& path : paths)
        m_queue.append({std::move(path), kind});
    // With one of two images done, adding three more makes this 5, and the image under way becomes
    // "2 of 5".
    m_batch[slot(kind)] += int(paths.size());
    if (m_draining) {
        // The run under way takes these too: its "1 of 2" grows.
        if (m_importing && m_importing->kind == kind)
            m_importing->count = m_batch[slot(kind)];
        Q_EMIT importChanged();
        co_return;
    }
    QCoro::Task<> draining = drain();
    co_await std::move(draining);
}

void MediaShelf::setImporting(std::optional<MediaImporting> importing)
{
    // A progress report that changes nothing is not signalled.
    if (importing == m_importing)
        return;
    m_importing = std::move(importing);
    Q_EMIT importChanged();
}

QCoro::Task<> MediaShelf::drain()
{
    // Set before the first suspension, so an import() arriving meanwhile queues its files instead
    // of starting a second loop.
    m_draining = true;
    QPointer<MediaShelf> self(this);
    while (!m_queue.isEmpty()) {
        const Pending next = m_queue.takeFirst();
        const int kindSlot = slot(next.kind);
        const QString name = QFileInfo(next.path).fileName();
        MediaImporting now{next.kind, name, 0.0, m_done[kindSlot], m_batch[kindSlot]};
        setImporting(now);
        // The callback checks self because it may be called when the shelf is gone. It keeps its
        // own copy of the state and reads m_batch afresh; otherwise a batch that grew during the
        // import would fall back to its old count.
        const ImportProgress progress = [self, now](double fraction) mutable {
            if (!self)
                return;
            now.progress = fraction;
            now.count = self->m_batch[slot(now.kind)];
            self->setImporting(now);
        };
        std::optional<QString> refusal;
        try {
            QCoro::Task<MediaItem> importing = m_library.import(next.path, next.kind, progress);
            co_await std::move(importing);
        } catch (const MediaImportException& error) {
            refusal = error.message();
        } catch (const ProcessError& error) {
            // ffprobe or ffmpeg could not run at all: the file was not looked at.
            refusal = name + u" could not be checked: "_s + QString::fromUtf8(error.what());
        } catch (const std::exception& error) {
            refusal = u"Importing "_s + name + u" failed: "_s + QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
        // Refused files count as done too, or busy() would stay true for this kind.
        ++m_done[kindSlot];
        if (refusal)
            m_refusals.append({next.kind, *refusal});
        reload();
        Q_EMIT importChanged();
    }
    // Cleared before the signal, so a slot that calls import() starts a new drain().
    m_draining = false;
    m_importing.reset();
    Q_EMIT importChanged();
}

} // namespace corvana
