#include "services/media/scene_cache.h"

#include "services/media/media_paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

const QString manifestName = u"manifest.json"_s;
const QString stagedMark = u".part-"_s;

// A staged folder this old belongs to a render that was killed; no render takes that long.
constexpr qint64 staleStagedSeconds = 6 * 60 * 60;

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

qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    for (const QFileInfo& info : QDir(path).entryInfoList(QDir::Files | QDir::Hidden))
        total += info.size();
    return total;
}

// A name from a manifest that stays inside the entry's folder.
bool plainFileName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(0));
}

// A regular file of the user's, not a link. Inside an entry folder that is theirs alone, that
// is all it takes: no one else could have put it there.
bool ownFile(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
#else
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile();
#endif
}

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
    return base.isEmpty() ? QString() : base + u"/corvana-studio/render"_s;
}

QString SceneCache::keyOf(const Json& material)
{
    const std::string text = material.dump();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
}

bool SceneCache::usable(bool create)
{
    if (!enabled())
        return false;
    if (!create && !QFileInfo::exists(m_directory) && !QFileInfo(m_directory).isSymLink())
        return false;
    if (create && !QDir().mkpath(QFileInfo(m_directory).path()))
        return false;
    // Checked at every use, not once: the folder can be replaced or opened up between renders.
    // The pieces hold the user's narration and texts, and one planted here would be taken
    // into the video: the folder is theirs alone, or not used at all.
    try {
        ensurePrivateFolder(m_directory);
    } catch (const MediaFolderError& error) {
        if (!m_warned)
            qWarning().noquote() << "The render cache is not used:" << error.what();
        m_warned = true;
        return false;
    }
    return true;
}

std::optional<SceneCacheEntry> SceneCache::find(const QString& key)
{
    if (!usable(false))
        return std::nullopt;
    const QString folder = m_directory + u'/' + key;
    const QFileInfo entry(folder);
    if (!entry.exists() && !entry.isSymLink())
        return std::nullopt;

    // Removed, never followed, when it is damaged or not the user's alone.
    const auto damaged = [&folder]() -> std::optional<SceneCacheEntry> {
        removeTree(folder);
        return std::nullopt;
    };
    if (!isUsersOwn(folder) || !entry.isDir())
        return damaged();
    QFile manifestFile(folder + u'/' + manifestName);
    if (!ownFile(manifestFile.fileName()))
        return damaged();
    if (!manifestFile.open(QIODevice::ReadOnly))
        return damaged();
    const Json manifest = Json::parse(manifestFile.readAll().toStdString(), nullptr, false);
    manifestFile.close();
    if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array())
        return damaged();
    for (const Json& item : manifest["files"]) {
        if (!item.is_object() || !item.value("name", Json()).is_string() ||
            !item.value("size", Json()).is_number_integer() ||
            !item.value("sha256", Json()).is_string())
            return damaged();
        const QString name = QString::fromStdString(item["name"].get<std::string>());
        if (!plainFileName(name))
            return damaged();
        const QString path = folder + u'/' + name;
        const QFileInfo info(path);
        if (!ownFile(path) || info.size() != item["size"].get<qint64>())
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
    if (!usable(true))
        return QString();
    QTemporaryDir staged(m_directory + u'/' + key + stagedMark + u"XXXXXX"_s);
    if (!staged.isValid())
        return QString();
    staged.setAutoRemove(false);
    return staged.path();
}

std::optional<SceneCacheEntry> SceneCache::commit(const QString& key, const QString& staged,
                                                  const Json& meta)
{
    Json files = Json::array();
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
    if (!usable(false)) {
        discard(staged);
        return std::nullopt;
    }
    if (!QDir().rename(staged, folder)) {
        removeTree(folder);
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
        removeTree(staged);
}

void SceneCache::trim(const QSet<QString>& keep)
{
    if (!usable(false))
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
        QDir(m_directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& info : folders) {
        // A link or a folder another user could have made or filled is nothing of ours: it goes
        // (as a link, never through it) and is never measured or read.
        if (!isUsersOwn(info.filePath())) {
            removeTree(info.filePath());
            continue;
        }
        const bool stagedFolder = info.fileName().contains(stagedMark);
        const QFileInfo manifest(info.filePath() + u'/' + manifestName);
        if (stagedFolder || !manifest.isFile()) {
            if (info.lastModified().secsTo(now) > staleStagedSeconds)
                removeTree(info.filePath());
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
        if (removeTree(item.path))
            total -= item.bytes;
    }
}

} // namespace corvana
