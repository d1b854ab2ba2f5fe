#pragma once

#include "models/media_item.h"
#include "services/media/command_runner.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <memory>

namespace corvana {

// Stills of the user's pictures and clips for the studio's preview: a picture read and scaled,
// or a clip's frame at a time taken with ffmpeg, both off the UI thread. The last `capacity`
// stills are kept by file and time (to a tenth of a second), so scrubbing back and forth or
// returning to a scene shows its background at once.
class BackgroundFrames final {
public:
    // Stills fit within `maxSize` (the preview never shows more).
    explicit BackgroundFrames(const SystemCommandRunner& runner, QSize maxSize = {1280, 1280},
                              int capacity = 48);
    ~BackgroundFrames();
    Q_DISABLE_COPY_MOVE(BackgroundFrames)

    // The still of `path`: a picture (seconds ignored) or a clip's frame `seconds` in. A null
    // image when the file is gone or cannot be read; never throws.
    QCoro::Task<QImage> frame(QString path, MediaKind kind, double seconds);

    // A kept still, without waiting: null when it has not been taken yet.
    [[nodiscard]] QImage cached(const QString& path, MediaKind kind, double seconds) const;

    // The time a still is kept under: a picture has one still, a clip one per tenth of a second.
    [[nodiscard]] static qint64 timeKey(MediaKind kind, double seconds);

private:
    QCoro::Task<QImage> takeClipFrame(QString path, double seconds);
    void keep(const QString& key, const QImage& image);

    const SystemCommandRunner& m_runner;
    const QSize m_maxSize;
    const int m_capacity;
    std::unique_ptr<QTemporaryDir> m_folder; // ffmpeg's stills, each read back and removed
    QHash<QString, QImage> m_kept;
    QList<QString> m_order; // oldest first
    quint64 m_taken = 0;
};

} // namespace corvana
