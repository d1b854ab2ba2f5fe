/*
 * Pictures, clips and music are copied into a library folder under names made from their content,
 * and listed in index.json. An import first probes the file with ffprobe, then makes a thumbnail,
 * copies and hashes the bytes on a worker thread, renames the copy into place and writes the index
 * last, so an entry appears only once its file is stored. The index is read from disk again for
 * each query and change; no list is kept in memory. Paths and thumbnails are worked out on
 * reading, since the index holds only the stored name, kind, shown name and length.
 */
#include "services/media/media_library.h"

#include "models/json_fields.h"
#include "models/studio_models.h"
#include "services/media/media_paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImage>
#include <QImageReader>
#include <QPromise>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace jf = json_fields;

namespace {

// The box that thumbnails fit into, in pixels; a music waveform takes its full width and half its
// height.
constexpr QSize thumbnailSize{320, 180};

// Uses a unit only when the size is a whole number of it, so the limit in a message is exact: 50
// << 20 gives "50 MB", one and a half GB gives "1536 MB", and 1500 gives "1500 bytes".
QString sizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 30) && bytes % (qint64(1) << 30) == 0)
        return QString::number(bytes >> 30) + u" GB"_s;
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QString::number(bytes >> 20) + u" MB"_s;
    return QString::number(bytes) + u" bytes"_s;
}

// Whole minutes are given as minutes, other lengths as seconds, so nothing is rounded to a minute:
// 60 gives "1 minute", 600 "10 minutes" and 90 "90 seconds".
QString minutesText(double seconds)
{
    const double minutes = seconds / 60.0;
    if (std::fmod(seconds, 60.0) == 0.0)
        return QString::number(qint64(minutes)) + (minutes == 1.0 ? u" minute"_s : u" minutes"_s);
    return QString::number(seconds) + u" seconds"_s;
}

// The second half of a message that starts with the file's name, as in "a.txt is not a picture".
QString notThatKind(MediaKind kind)
{
    switch (kind) {
    case MediaKind::image:
        return u"is not a picture"_s;
    case MediaKind::clip:
        return u"is not a readable video"_s;
    case MediaKind::music:
        return u"is not readable audio"_s;
    }
    return u"is not usable"_s;
}

// Formats ffprobe reports for a single picture.
bool isStillFormat(const QString& format)
{
    // A gif counts as a picture even when it is animated, so it is accepted as an image and
    // refused as a clip.
    return format.endsWith(u"_pipe") || format == u"image2" || format == u"gif" ||
           format == u"webp";
}

// The extension becomes part of the stored name, so only a short plain one is taken over:
// "IMG.JPEG" gives "jpeg", while a missing, long or unusual one gives way to a default for the
// kind.
QString extensionFor(const QString& path, MediaKind kind)
{
    static const QRegularExpression plain(u"^[a-z0-9]{1,5}$"_s);
    QString suffix = QFileInfo(path).suffix().toLower();
    if (plain.match(suffix).hasMatch())
        return suffix;
    switch (kind) {
    case MediaKind::image:
        return u"png"_s;
    case MediaKind::clip:
        return u"mp4"_s;
    case MediaKind::music:
        return u"m4a"_s;
    }
    return u"bin"_s;
}

// Hashes `source` while copying it to a temporary file in `folder`; returns the hash in hex
// and the temporary file's path (an empty path with the reason in the hash on failure).
void hashAndCopy(QPromise<std::pair<QString, QString>>& promise, const QString& source,
                 const QString& folder)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        promise.addResult(std::pair{in.errorString(), QString()});
        return;
    }
    // Made in the folder the file will end up in, so that import() can move it into place by a
    // rename within one file system. Until auto-removal is switched off, each early return below
    // deletes it.
    QTemporaryFile out(folder + u"/import-XXXXXX.part"_s);
    if (!out.open()) {
        promise.addResult(std::pair{out.errorString(), QString()});
        return;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // At least 1, because the progress is divided by it.
    const qint64 total = std::max<qint64>(1, in.size());
    qint64 done = 0;
    promise.setProgressRange(0, 1000);
    constexpr qint64 chunk = qint64(1) << 20;
    while (!in.atEnd()) {
        // Leaving without a result is how import() learns of a cancel; failures do add one.
        if (promise.isCanceled())
            return;
        const QByteArray bytes = in.read(chunk);
        if (bytes.isEmpty() && in.error() != QFileDevice::NoError) {
            promise.addResult(std::pair{in.errorString(), QString()});
            return;
        }
        hash.addData(bytes);
        if (out.write(bytes) != bytes.size()) {
            promise.addResult(std::pair{out.errorString(), QString()});
            return;
        }
        done += bytes.size();
        promise.setProgressValue(int(done * 1000 / total));
    }
    // Buffered bytes reach the file here, so a full disk may show only now, before the copy is
    // reported as complete.
    if (!out.flush()) {
        promise.addResult(std::pair{out.errorString(), QString()});
        return;
    }
    // From here on the file belongs to the caller, which must rename or delete it.
    out.setAutoRemove(false);
    promise.addResult(std::pair{QString::fromLatin1(hash.result().toHex()), out.fileName()});
}

// The path and thumbnail are left out because readIndex() derives them from the file name.
Json itemJson(const MediaItem& item)
{
    return Json{{"file", jf::utf8(item.file)},
                {"kind", jf::utf8(mediaKindName(item.kind))},
                {"name", jf::utf8(item.name)},
                {"seconds", item.seconds}};
}

} // namespace

// A value outside the enum gets a limit of 0, with which probeMedia() refuses any file that has
// content.
qint64 MediaLimits::bytesFor(MediaKind kind) const
{
    switch (kind) {
    case MediaKind::image:
        return imageBytes;
    case MediaKind::clip:
        return clipBytes;
    case MediaKind::music:
        return musicBytes;
    }
    return 0;
}

// Cheap checks of the file itself come first, each with its own message, so ffprobe starts only
// for a readable, non-empty file within the size limit. What ffprobe then reports decides whether
// the file is of the wanted kind; its extension plays no part.
QCoro::Task<MediaProbe> probeMedia(const SystemCommandRunner& runner, QString path, MediaKind kind,
                                   MediaLimits limits)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!info.exists())
        throw MediaImportException(name + u" is missing"_s);
    if (!info.isFile() || !info.isReadable())
        throw MediaImportException(name + u" cannot be read"_s);
    if (info.size() == 0)
        throw MediaImportException(name + u" is empty"_s);
    if (info.size() > limits.bytesFor(kind))
        throw MediaImportException(name + u" is larger than "_s + sizeText(limits.bytesFor(kind)));

    // "-i" keeps a name that starts with "-" a file; "file:" keeps a colon in it from naming
    // a protocol.
    const QStringList arguments{u"-v"_s,
                                u"error"_s,
                                u"-show_entries"_s,
                                u"format=format_name,duration:stream=codec_type,codec_name,"
                                u"width,height"_s,
                                u"-of"_s,
                                u"json"_s,
                                u"-i"_s,
                                u"file:"_s + info.absoluteFilePath()};
    const RunOptions options{60s, {}, {}};
    const CommandResult result = co_await runner.run(u"ffprobe"_s, arguments, options);
    // One message serves for a failed ffprobe, unreadable output and the wrong streams, since all
    // mean the same to the user.
    const QString wrongKind = name + u' ' + notThatKind(kind);
    if (result.exitCode != 0)
        throw MediaImportException(wrongKind);
    Json probe;
    try {
        probe = Json::parse(result.stdoutText.toStdString());
    } catch (const Json::exception&) {
        throw MediaImportException(wrongKind);
    }
    const Json format = probe.value("format", Json::object());
    const QString formatName = QString::fromStdString(format.value("format_name", std::string()));
    // ffprobe writes the duration as a string. A missing or unparsable one leaves 0, which is
    // refused below for clips and music but does not matter for pictures.
    double seconds = 0.0;
    if (const auto duration = format.find("duration");
        duration != format.end() && duration->is_string())
        seconds = QString::fromStdString(duration->get<std::string>()).toDouble();
    MediaProbe found{kind, 0.0, 0, 0};
    bool hasVideo = false;
    bool hasAudio = false;
    for (const Json& stream : probe.value("streams", Json::array())) {
        const std::string type = stream.value("codec_type", std::string());
        // The first video stream gives the size; later ones are ignored.
        if (type == "video" && !hasVideo) {
            hasVideo = true;
            found.width = stream.value("width", 0);
            found.height = stream.value("height", 0);
        }
        hasAudio = hasAudio || type == "audio";
    }
    const bool still = isStillFormat(formatName);
    switch (kind) {
    case MediaKind::image:
        // Pictures return here, before the length check, with their seconds left at 0.
        if (!hasVideo || !still || found.width <= 0 || found.height <= 0)
            throw MediaImportException(wrongKind);
        co_return found;
    case MediaKind::clip:
        // Written as !(seconds > 0.0) so that a NaN is refused too, which seconds <= 0.0 would let
        // through.
        if (!hasVideo || still || found.width <= 0 || found.height <= 0 || !(seconds > 0.0))
            throw MediaImportException(wrongKind);
        break;
    case MediaKind::music:
        // A video stream is no obstacle: music files often carry their cover art as one, and the
        // sound of a video may be used as music.
        if (!hasAudio || !(seconds > 0.0))
            throw MediaImportException(wrongKind);
        break;
    }
    if (seconds > limits.maxSeconds)
        throw MediaImportException(name + u" is longer than "_s + minutesText(limits.maxSeconds));
    found.seconds = seconds;
    co_return found;
}

MediaLibrary::MediaLibrary(const SystemCommandRunner& runner, QString directory, MediaLimits limits)
    : m_runner(runner)
    , m_directory(std::move(directory))
    , m_limits(limits)
{
}

QString MediaLibrary::defaultDirectory()
{
    return studioDataDir() + u"/library"_s;
}

// A reference is either a library name, which is looked up under files, or something else, such as
// a plain path, which comes back unchanged. Whether the file exists is not checked.
QString MediaLibrary::resolveIn(const QString& directory, const QString& reference)
{
    if (isLibraryName(reference))
        return directory + u"/files/"_s + reference;
    return reference;
}

QString MediaLibrary::resolve(const QString& reference) const
{
    return resolveIn(m_directory, reference);
}

// A missing or unreadable index is an empty library, not an error. Entries keep their stored
// order, newest first, because import() prepends.
QList<MediaItem> MediaLibrary::readIndex() const
{
    QList<MediaItem> items;
    QFile file(m_directory + u"/index.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return items;
    // With exceptions off, broken JSON gives a discarded value, which is not an array and so ends
    // in the empty list too.
    const Json index = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!index.is_array())
        return items;
    for (const Json& entry : index) {
        if (!entry.is_object())
            continue;
        MediaItem item;
        try {
            item.file = jf::text(entry, "file").value_or(QString());
            const std::optional<MediaKind> kind =
                mediaKindFromName(jf::text(entry, "kind").value_or(QString()));
            // After this check resolve() below leads into the files folder.
            if (!kind || !isLibraryName(item.file))
                continue;
            item.kind = *kind;
            item.name = jf::text(entry, "name").value_or(item.file);
            item.seconds = jf::number(entry, "seconds").value_or(0.0);
        } catch (const Json::exception&) {
            continue;
        }
        item.path = resolve(item.file);
        // The thumbnail shares the hash but not the extension: "ab.mp4" has "ab.png". If none
        // exists, the item's thumbnail stays empty.
        const QString thumbnail =
            m_directory + u"/thumbnails/"_s + QFileInfo(item.file).completeBaseName() + u".png"_s;
        if (QFileInfo::exists(thumbnail))
            item.thumbnail = thumbnail;
        items.append(std::move(item));
    }
    return items;
}

// Replaces the whole index. QSaveFile keeps the old one until commit() succeeds, so a failure
// throws and leaves the previous list in place.
void MediaLibrary::writeIndex(const QList<MediaItem>& items) const
{
    Json index = Json::array();
    for (const MediaItem& item : items)
        index.push_back(itemJson(item));
    QSaveFile file(m_directory + u"/index.json"_s);
    if (!file.open(QIODevice::WriteOnly))
        throw MediaImportException(u"The library's list cannot be written: "_s +
                                   file.errorString());
    // The result needs no check here: QSaveFile remembers a failed write and commit() then returns
    // false.
    file.write(QByteArray::fromStdString(index.dump(2)));
    if (!file.commit())
        throw MediaImportException(u"The library's list cannot be written: "_s +
                                   file.errorString());
}

QList<MediaItem> MediaLibrary::items(MediaKind kind) const
{
    QList<MediaItem> found;
    for (MediaItem& item : readIndex()) {
        if (item.kind == kind)
            found.append(std::move(item));
    }
    return found;
}

// The first entry with this name wins; one file can be listed both as a clip and as music.
std::optional<MediaItem> MediaLibrary::item(const QString& file) const
{
    for (MediaItem& item : readIndex()) {
        if (item.file == file)
            return std::move(item);
    }
    return std::nullopt;
}

// Drops each entry with this name, whatever its kind, and returns false without touching the disk
// when there is none.
bool MediaLibrary::remove(const QString& file)
{
    QList<MediaItem> items = readIndex();
    const qsizetype before = items.size();
    items.removeIf([&](const MediaItem& item) { return item.file == file; });
    // resolve() returns anything but a library name unchanged, so this check also keeps a path
    // elsewhere on the disk from being deleted below.
    if (items.size() == before || !isLibraryName(file))
        return false;
    // The index goes first: if it cannot be written, this throws while the file is still there and
    // still listed.
    writeIndex(items);
    QFile::remove(resolve(file));
    QFile::remove(m_directory + u"/thumbnails/"_s + QFileInfo(file).completeBaseName() + u".png"_s);
    return true;
}

// Returns `target` when a picture was written and an empty string otherwise, with no partial file
// left by ffmpeg. Pictures are tried with Qt first; clips, music and pictures Qt fails on go
// through ffmpeg, with arguments that differ by kind up to the common output part.
QCoro::Task<QString> MediaLibrary::makeThumbnail(QString source, MediaKind kind, double seconds,
                                                 QString target) const
{
    const QString input = u"file:"_s + QFileInfo(source).absoluteFilePath();
    // Fits the picture into the box with its proportions kept: 1920 x 1080 becomes 320 x 180 and
    // 1000 x 1000 becomes 180 x 180.
    const QString fit =
        u"scale=%1:%2:force_original_aspect_ratio=decrease"_s.arg(thumbnailSize.width())
            .arg(thumbnailSize.height());
    QStringList arguments{u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s};
    switch (kind) {
    case MediaKind::image: {
        // Off the UI thread: a 50 MB picture takes a while to decode.
        QFuture<bool> scaling = QtConcurrent::run([source, target] {
            QImageReader reader(source);
            // Applies the orientation stored in the picture, without which many phone photos would
            // lie on their side.
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            return !image.isNull() &&
                   image.scaled(thumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       .save(target, "PNG");
        });
        if (co_await scaling)
            co_return target;
        // A format Qt cannot read: ffmpeg's picture.
        arguments << u"-i"_s << input << u"-frames:v"_s << u"1"_s << u"-vf"_s << fit;
        break;
    }
    case MediaKind::clip:
        // A second in (or the middle of a shorter clip): the first frame is often black.
        arguments << u"-ss"_s << QString::number(std::min(1.0, seconds / 2.0), 'f', 3) << u"-i"_s
                  << input << u"-frames:v"_s << u"1"_s << u"-vf"_s << fit;
        break;
    case MediaKind::music:
        // A square-root scale: a quietly mastered track still shows its shape.
        arguments << u"-i"_s << input << u"-filter_complex"_s
                  << u"aformat=channel_layouts=mono,"
                     u"showwavespic=s=%1x%2:colors=0x22d3ee:scale=sqrt"_s.arg(thumbnailSize.width())
                         .arg(thumbnailSize.height() / 2)
                  << u"-frames:v"_s << u"1"_s;
        break;
    }
    arguments << u"-f"_s << u"image2"_s << u"-c:v"_s << u"png"_s << target;
    const RunOptions options{120s, {}, {}};
    const CommandResult result = co_await m_runner.run(u"ffmpeg"_s, arguments, options);
    // ffmpeg can exit with 0 without having written a frame, so the size is checked too; a file
    // that does not exist also has size 0.
    if (result.exitCode != 0 || QFileInfo(target).size() == 0) {
        QFile::remove(target);
        co_return QString();
    }
    co_return target;
}

// Steps that can refuse the file come before those that change the library. Each failure after the
// thumbnail was made must remove the pending one, and each failure after the copy the temporary
// file as well.
QCoro::Task<MediaItem> MediaLibrary::import(QString path, MediaKind kind, ImportProgress progress)
{
    const MediaProbe probe = co_await probeMedia(m_runner, path, kind, m_limits);
    const QString files = m_directory + u"/files"_s;
    const QString thumbnails = m_directory + u"/thumbnails"_s;
    if (!QDir().mkpath(files) || !QDir().mkpath(thumbnails))
        throw MediaImportException(u"The library folder cannot be made: "_s + m_directory);

    // The clip's poster frame is also the proof that its pictures decode: made first, so a
    // video ffprobe accepts but ffmpeg cannot read is refused before anything is copied.
    const QString pendingThumbnail = thumbnails + u"/pending-"_s +
                                     QString::number(QDateTime::currentMSecsSinceEpoch()) +
                                     u".png"_s;
    const QString thumbnail = co_await makeThumbnail(path, kind, probe.seconds, pendingThumbnail);
    // Music may go without a waveform, as ffprobe has already found its audio. Nothing is left to
    // clean up here, since makeThumbnail() removes what it could not finish.
    if (thumbnail.isEmpty() && kind != MediaKind::music)
        throw MediaImportException(QFileInfo(path).fileName() + u' ' + notThatKind(kind));

    QFutureWatcher<std::pair<QString, QString>> watcher;
    if (progress) {
        // Connected before setFuture() so that early progress is not missed. The worker counts
        // from 0 to 1000, the callback gets 0 to 1.
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, &watcher,
                         [progress](int value) { progress(value / 1000.0); });
    }
    QFuture<std::pair<QString, QString>> copying = QtConcurrent::run(hashAndCopy, path, files);
    watcher.setFuture(copying);
    co_await copying;
    // No result means that the worker saw a cancel; its temporary file is already gone.
    if (copying.resultCount() == 0) {
        QFile::remove(pendingThumbnail);
        throw MediaImportException(u"Importing "_s + QFileInfo(path).fileName() +
                                   u" was stopped"_s);
    }
    const auto [hash, temporary] = copying.result();
    // An empty path marks a failure, and `hash` then holds the reason instead of a hash.
    if (temporary.isEmpty()) {
        QFile::remove(pendingThumbnail);
        throw MediaImportException(u"Importing "_s + QFileInfo(path).fileName() + u" failed: "_s +
                                   hash);
    }
    MediaItem item;
    // Named by content, so the user's file name cannot clash with another or bring in odd
    // characters; it lives on only as the name shown.
    item.file = hash + u'.' + extensionFor(path, kind);
    item.kind = kind;
    item.name = QFileInfo(path).fileName();
    item.seconds = probe.seconds;
    item.path = resolve(item.file);
    // Stored once: the same content is already there under the same name.
    if (QFileInfo::exists(item.path)) {
        QFile::remove(temporary);
    } else if (!QFile::rename(temporary, item.path)) {
        QFile::remove(temporary);
        QFile::remove(pendingThumbnail);
        throw MediaImportException(u"Importing "_s + item.name +
                                   u" failed: the file cannot be "
                                   u"stored in "_s +
                                   files);
    }
    const QString finalThumbnail = thumbnails + u'/' + hash + u".png"_s;
    if (!thumbnail.isEmpty()) {
        // QFile::rename() does not overwrite, so an earlier thumbnail of the same content has to
        // go first.
        QFile::remove(finalThumbnail);
        if (QFile::rename(thumbnail, finalThumbnail))
            item.thumbnail = finalThumbnail;
    }
    // Has an effect only if the rename failed; after a successful one nothing is left under this
    // name.
    QFile::remove(pendingThumbnail);

    // Read only now, after the last co_await, so that changes made while this import was waiting
    // are kept. No suspension may be put between here and writeIndex(), or another import on this
    // thread could change the index in between and have its entry overwritten.
    QList<MediaItem> items = readIndex();
    for (const MediaItem& known : std::as_const(items)) {
        // The kind is compared too, so one video can be listed once as a clip and once as music. A
        // repeated import returns the existing entry, with the name it was first given, and leaves
        // the index as it is.
        if (known.file == item.file && known.kind == kind) {
            if (progress)
                progress(1.0);
            co_return known;
        }
    }
    items.prepend(item);
    writeIndex(items);
    if (progress)
        progress(1.0);
    co_return item;
}

} // namespace corvana
