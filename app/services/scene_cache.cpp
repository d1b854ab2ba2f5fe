/*
 * Keeps finished render pieces on disk, one folder per key, each with a manifest giving the size
 * and SHA-256 of its files. A caller derives a key, asks for the entry, and on a miss fills a
 * staged folder that is then committed under the key or discarded. Lookups recheck the files
 * against the manifest and refresh its modification time, which trimming reads as the time of last
 * use. The disk is the only shared state, so a folder must be complete before it takes its final
 * name.
 */
#include "services/scene_cache.h"

#include "services/media_paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

const QString manifestName = u"manifest.json"_s;
const QString stagedMark = u".part-"_s;

// A staged folder this old belongs to a render that was killed; no render takes that long.
constexpr qint64 staleStagedSeconds = 6 * 60 * 60;

// Feeds the file to the hash through the device, so a large clip is not loaded whole. The result
// is lower-case hex, the same text the manifest stores, so the two compare directly.
std::optional<QByteArray> fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

// Counts the files directly in the folder, manifest and hidden ones included; subfolders add
// nothing.
qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    for (const QFileInfo& info : QDir(path).entryInfoList(QDir::Files | QDir::Hidden))
        total += info.size();
    return total;
}

// ReadWrite leaves the content in place, where WriteOnly would truncate the manifest. A failure
// here is ignored: the entry just looks older to trim().
void touch(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

} // namespace

SceneCache::SceneCache(QString directory, qint64 limitBytes)
    : m_directory(std::move(directory))
    , m_limitBytes(limitBytes)
{
}

QString SceneCache::defaultDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // An empty base must stay empty; appending to it would give "/corvana-studio/render" at the
    // root of the file system.
    return base.isEmpty() ? QString() : base + u"/corvana-studio/render"_s;
}

// Hashes the serialized JSON, so any changed value in the material leads to another folder. The 64
// hex digits serve as the folder name as they are.
QString SceneCache::keyOf(const Json& material)
{
    const std::string text = material.dump();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
}

std::optional<SceneCacheEntry> SceneCache::find(const QString& key)
{
    if (!enabled())
        return std::nullopt;
    const QString folder = m_directory + u'/' + key;
    if (!QFileInfo(folder).isDir())
        return std::nullopt;

    // Removes the whole entry and reports a miss, so the caller produces the piece again instead
    // of meeting the same bad folder each time.
    const auto damaged = [&folder]() -> std::optional<SceneCacheEntry> {
        QDir(folder).removeRecursively();
        return std::nullopt;
    };
    QFile manifestFile(folder + u'/' + manifestName);
    if (!manifestFile.open(QIODevice::ReadOnly))
        return damaged();
    // With exceptions turned off, broken JSON gives a discarded value, which the is_object() test
    // below turns down.
    const Json manifest = Json::parse(manifestFile.readAll().toStdString(), nullptr, false);
    manifestFile.close();
    if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array())
        return damaged();
    for (const Json& item : manifest["files"]) {
        if (!item.is_object() || !item.value("name", Json()).is_string() ||
            !item.value("size", Json()).is_number_integer() ||
            !item.value("sha256", Json()).is_string())
            return damaged();
        const QString path =
            folder + u'/' + QString::fromStdString(item["name"].get<std::string>());
        const QFileInfo info(path);
        // The size comparison is cheap and catches a truncated file before the whole of it is read
        // for the hash.
        if (!info.isFile() || info.size() != item["size"].get<qint64>())
            return damaged();
        const std::optional<QByteArray> sum = fileSha256(path);
        if (!sum || sum->toStdString() != item["sha256"].get<std::string>())
            return damaged();
    }
    touch(manifestFile.fileName());
    return SceneCacheEntry{folder, manifest.value("meta", Json::object())};
}

QString SceneCache::stage(const QString& key)
{
    if (!enabled() || !QDir().mkpath(QFileInfo(m_directory).path()))
        return QString();
    // The pieces hold the user's narration and texts: the folder is theirs alone.
    try {
        ensurePrivateFolder(m_directory);
    } catch (const MediaFolderError&) {
        return QString();
    }
    // Staging inside the cache directory keeps the later rename on one file system, and the random
    // suffix lets two renders stage the same key side by side.
    QTemporaryDir staged(m_directory + u'/' + key + stagedMark + u"XXXXXX"_s);
    if (!staged.isValid())
        return QString();
    // The folder has to outlive this object: from here the caller owns it and passes it to
    // commit() or discard().
    staged.setAutoRemove(false);
    return staged.path();
}

std::optional<SceneCacheEntry> SceneCache::commit(const QString& key, const QString& staged,
                                                  const Json& meta)
{
    Json files = Json::array();
    // The listing runs before the manifest is created, so the manifest does not list itself.
    for (const QFileInfo& info : QDir(staged).entryInfoList(QDir::Files, QDir::Name)) {
        const std::optional<QByteArray> sum = fileSha256(info.filePath());
        if (!sum) {
            discard(staged);
            return std::nullopt;
        }
        files.push_back({{"name", info.fileName().toStdString()},
                         {"size", info.size()},
                         {"sha256", sum->toStdString()}});
    }
    const Json manifest{{"files", std::move(files)}, {"meta", meta}};
    QFile manifestFile(staged + u'/' + manifestName);
    const std::string text = manifest.dump();
    if (!manifestFile.open(QIODevice::WriteOnly) ||
        manifestFile.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !manifestFile.flush()) {
        discard(staged);
        return std::nullopt;
    }
    manifestFile.close();

    // The folder appears under its key only once it is whole. An older folder there failed
    // its check or was written by another render at the same time: this one replaces it.
    const QString folder = m_directory + u'/' + key;
    // QDir::rename() does not replace an existing folder, so a taken key makes the first attempt
    // fail.
    if (!QDir().rename(staged, folder)) {
        QDir(folder).removeRecursively();
        if (!QDir().rename(staged, folder)) {
            discard(staged);
            return std::nullopt;
        }
    }
    return SceneCacheEntry{folder, meta};
}

void SceneCache::discard(const QString& staged)
{
    if (!staged.isEmpty())
        QDir(staged).removeRecursively();
}

// Deletes the least recently used entries until the total fits. Folders named in `keep` count
// towards the total but are not candidates, so it can stay above the limit. With a limit of 100, a
// kept 60 and others of 30 (older) and 40, the total of 130 drops to 100 and the 40 survives.
void SceneCache::trim(const QSet<QString>& keep)
{
    if (!enabled())
        return;
    struct Item {
        QString path;
        QDateTime used;
        qint64 bytes;
    };
    QList<Item> items;
    qint64 total = 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList folders =
        QDir(m_directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : folders) {
        const bool stagedFolder = info.fileName().contains(stagedMark);
        const QFileInfo manifest(info.filePath() + u'/' + manifestName);
        // A folder without a manifest is treated like a staged one: left alone for six hours,
        // since a render may still be filling it, and left out of the total.
        if (stagedFolder || !manifest.isFile()) {
            if (info.lastModified().secsTo(now) > staleStagedSeconds)
                QDir(info.filePath()).removeRecursively();
            continue;
        }
        const qint64 bytes = folderBytes(info.filePath());
        total += bytes;
        if (!keep.contains(info.fileName()))
            items.append(Item{info.filePath(), manifest.lastModified(), bytes});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.used < b.used; });
    for (const Item& item : std::as_const(items)) {
        if (total <= m_limitBytes)
            break;
        // Only a completed removal lowers the total; after a failed one the loop goes on to the
        // next oldest entry.
        if (QDir(item.path).removeRecursively())
            total -= item.bytes;
    }
}

} // namespace corvana
