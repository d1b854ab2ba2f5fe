#pragma once

// The user's own pictures, clips and music: checked with ffprobe, then copied into the studio's
// data folder under the SHA-256 of their content, so a file several projects use is stored once
// and a project never breaks when the original moves.

#include "models/media_item.h"
#include "services/media/command_runner.h"
#include "services/service_exception.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvana {

// Why a file is not taken: one sentence naming the file ("holiday.png is not a picture").
CORVANA_SERVICE_EXCEPTION(MediaImportException);

// What a file may be at most. The defaults are the documented limits.
struct MediaLimits {
    qint64 imageBytes = qint64(50) << 20;
    qint64 clipBytes = qint64(2) << 30;
    qint64 musicBytes = qint64(200) << 20;
    double maxSeconds = 30 * 60.0;

    [[nodiscard]] qint64 bytesFor(MediaKind kind) const;
};

// What ffprobe found in a usable file.
struct MediaProbe {
    MediaKind kind = MediaKind::image;
    double seconds = 0.0; // 0 for a picture
    int width = 0;
    int height = 0;
};

// Checks `path` as `kind` the way an import does: present and not empty, within the size
// limit, and what ffprobe reads there is that kind of media, no longer than the limit. Throws
// MediaImportException with the one sentence the user sees; ProcessError when ffprobe cannot run.
QCoro::Task<MediaProbe> probeMedia(const SystemCommandRunner& runner, QString path, MediaKind kind,
                                   MediaLimits limits = {});

// Import progress from 0 to 1.
using ImportProgress = std::function<void(double)>;

class MediaLibrary final {
public:
    explicit MediaLibrary(const SystemCommandRunner& runner, QString directory = defaultDirectory(),
                          MediaLimits limits = {});
    Q_DISABLE_COPY_MOVE(MediaLibrary)

    // studioDataDir() + "/library".
    [[nodiscard]] static QString defaultDirectory();
    [[nodiscard]] const QString& directory() const { return m_directory; }

    // Checks the file (probeMedia), then hashes and copies it on a worker thread through a
    // temporary file renamed into place, with progress, and makes its thumbnail. Content
    // already in the library is not stored again; its entry is returned. Nothing is copied
    // when the check fails. Throws MediaImportException.
    QCoro::Task<MediaItem> import(QString path, MediaKind kind, ImportProgress progress = {});

    // The imported files of one kind, most recent first.
    [[nodiscard]] QList<MediaItem> items(MediaKind kind) const;
    // Every imported file, most recent first.
    [[nodiscard]] QList<MediaItem> items() const { return readIndex(); }
    [[nodiscard]] std::optional<MediaItem> item(const QString& file) const;

    // Removes the file, its thumbnail and its entry. Returns whether it was there.
    bool remove(const QString& file);

    // Where a library file name or a path points: a library name resolves into the library,
    // anything else is taken as a path.
    [[nodiscard]] QString resolve(const QString& reference) const;
    [[nodiscard]] static QString resolveIn(const QString& directory, const QString& reference);

private:
    [[nodiscard]] QList<MediaItem> readIndex() const;
    void writeIndex(const QList<MediaItem>& items) const;
    QCoro::Task<QString> makeThumbnail(QString source, MediaKind kind, double seconds,
                                       QString target) const;

    const SystemCommandRunner& m_runner;
    QString m_directory;
    MediaLimits m_limits;
};

} // namespace corvana
