/*
 * Fetches preview stills on demand and keeps a bounded number in memory. A request becomes a key
 * from kind, tenth of a second and path; a hit returns at once, while a miss decodes a picture on
 * a worker thread or has ffmpeg write one clip frame to a temporary JPEG, decoded the same way.
 * The coroutines use members after they resume, so the object and its runner must outlive pending
 * requests.
 */
#include "services/media/background_frames.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString keyOf(const QString& path, MediaKind kind, double seconds)
{
    return mediaKindName(kind) + u'|' + QString::number(BackgroundFrames::timeKey(kind, seconds)) +
           u'|' + path;
}

// Reads a still, scaled down to fit `maxSize`; on a worker thread.
QImage readScaled(const QString& path, QSize maxSize)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // This is the size before any EXIF rotation, and it may be invalid for formats that cannot
    // tell it without decoding.
    const QSize size = reader.size();
    // Decoding at a reduced size where the format can (JPEG) saves most of the work.
    if (size.isValid() && (size.width() > maxSize.width() || size.height() > maxSize.height()))
        reader.setScaledSize(size.scaled(maxSize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // Catches what the reduced decode missed: a size unknown beforehand, or a rotated picture that
    // no longer fits a box that is not square.
    if (image.width() > maxSize.width() || image.height() > maxSize.height())
        image = image.scaled(maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

BackgroundFrames::BackgroundFrames(const SystemCommandRunner& runner, QSize maxSize, int capacity)
    : m_runner(runner)
    , m_maxSize(maxSize)
    , m_capacity(std::max(1, capacity))
{
}

BackgroundFrames::~BackgroundFrames() = default;

// Rounds to the nearest tenth, so 2.26 and 2.34 both give 23; zero, negative and non-finite times
// share key 0.
qint64 BackgroundFrames::timeKey(MediaKind kind, double seconds)
{
    if (kind != MediaKind::clip || !std::isfinite(seconds) || seconds <= 0)
        return 0;
    return std::llround(seconds * 10.0);
}

QImage BackgroundFrames::cached(const QString& path, MediaKind kind, double seconds) const
{
    return m_kept.value(keyOf(path, kind, seconds));
}

void BackgroundFrames::keep(const QString& key, const QImage& image)
{
    if (image.isNull())
        return; // a file put back later is read again
    // Overlapping requests can bring the same key twice. Listing it once keeps m_order and m_kept
    // in step; a repeat replaces the image but not its place in the queue.
    if (!m_kept.contains(key))
        m_order.append(key);
    m_kept.insert(key, image);
    while (m_order.size() > m_capacity)
        m_kept.remove(m_order.takeFirst());
}

QCoro::Task<QImage> BackgroundFrames::frame(QString path, MediaKind kind, double seconds)
{
    const QString key = keyOf(path, kind, seconds);
    if (const auto it = m_kept.constFind(key); it != m_kept.cend())
        co_return *it;
    QImage image;
    if (kind == MediaKind::clip) {
        // The time is rebuilt from the key, so a request for 2.34 takes the frame at 2.3 and the
        // still does not depend on which time came first.
        image = co_await takeClipFrame(path, double(timeKey(kind, seconds)) / 10.0);
    } else if (QFileInfo(path).isFile()) {
        // A copy lets the worker run without touching this object.
        const QSize maxSize = m_maxSize;
        QFuture<QImage> reading =
            QtConcurrent::run([path, maxSize] { return readScaled(path, maxSize); });
        image = co_await reading;
    }
    keep(key, image);
    co_return image;
}

QCoro::Task<QImage> BackgroundFrames::takeClipFrame(QString path, double seconds)
{
    if (!QFileInfo(path).isFile())
        co_return QImage();
    // Created with the first clip and then reused; a failed attempt is reset so that the next
    // request tries again.
    if (!m_folder) {
        m_folder = std::make_unique<QTemporaryDir>();
        if (!m_folder->isValid()) {
            m_folder.reset();
            co_return QImage();
        }
    }
    // A fresh number for each call keeps overlapping ffmpeg runs from writing to the same file.
    const QString target = m_folder->filePath(u"still-%1.jpg"_s.arg(++m_taken));
    const QString fit =
        u"scale=w=%1:h=%2:force_original_aspect_ratio=decrease"_s.arg(m_maxSize.width())
            .arg(m_maxSize.height());
    // Seeking before the input is fast, and lands on the frame shown at that time.
    QStringList args{u"-hide_banner"_s,
                     u"-loglevel"_s,
                     u"error"_s,
                     u"-y"_s,
                     u"-ss"_s,
                     QString::number(seconds, 'f', 2),
                     u"-i"_s,
                     u"file:"_s + QFileInfo(path).absoluteFilePath(),
                     u"-frames:v"_s,
                     u"1"_s,
                     u"-vf"_s,
                     fit,
                     u"-q:v"_s,
                     u"3"_s,
                     u"-f"_s,
                     u"image2"_s,
                     target};
    CommandResult result;
    const RunOptions options{30s, {}, {}};
    try {
        result = co_await m_runner.run(u"ffmpeg"_s, std::move(args), options);
    } catch (const ProcessError&) {
        QFile::remove(target);
        co_return QImage();
    }
    QImage image;
    // ffmpeg can succeed without writing a frame, for instance when the time lies past the clip's
    // end; a missing file has size 0.
    if (result.exitCode == 0 && QFileInfo(target).size() > 0) {
        const QSize maxSize = m_maxSize;
        QFuture<QImage> reading =
            QtConcurrent::run([target, maxSize] { return readScaled(target, maxSize); });
        image = co_await reading;
    }
    QFile::remove(target);
    co_return image;
}

} // namespace corvana
