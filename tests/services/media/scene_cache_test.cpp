#include "services/media/scene_cache.h"

#include "services/media/media_paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setAge(const QString& path, qint64 secondsAgo)
{
    const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    const timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

SceneCacheEntry commitEntry(SceneCache& cache, const QString& key, const QByteArray& bytes,
                            const Json& meta = Json::object())
{
    const QString staged = cache.stage(key);
    EXPECT_FALSE(staged.isEmpty());
    writeBytes(staged + u"/piece.mp4"_s, bytes);
    const std::optional<SceneCacheEntry> entry = cache.commit(key, staged, meta);
    EXPECT_TRUE(entry.has_value());
    return entry.value_or(SceneCacheEntry{});
}

} // namespace

TEST(SceneCacheTest, AnEntryIsFoundOnlyWholeAndAsWritten)
{
    QTemporaryDir dir;
    SceneCache cache(dir.path() + u"/cache"_s, SceneCache::defaultLimitBytes);
    const QString key = SceneCache::keyOf(Json{{"scene", "one"}});
    EXPECT_EQ(key.size(), 64);
    EXPECT_NE(key, SceneCache::keyOf(Json{{"scene", "two"}}));
    EXPECT_FALSE(cache.find(key));

    // A folder being written (or left by a cancelled render) is never taken for an entry.
    const QString staged = cache.stage(key);
    writeBytes(staged + u"/piece.mp4"_s, "half a pie");
    EXPECT_FALSE(cache.find(key));
    const std::optional<SceneCacheEntry> entry = cache.commit(key, staged, Json{{"seconds", 2.5}});
    ASSERT_TRUE(entry);
    EXPECT_FALSE(QDir(staged).exists());

    const std::optional<SceneCacheEntry> hit = cache.find(key);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->meta.value("seconds", 0.0), 2.5);
    EXPECT_EQ(readBytes(hit->file(u"piece.mp4"_s)), "half a pie");

    // Damage of every kind makes a miss and removes the entry, so it is rebuilt.
    const auto damages = std::initializer_list<std::pair<const char*, QByteArray>>{
        {"piece.mp4", "half"},           // truncated
        {"piece.mp4", "HALF A PIE"},     // same size, other bytes
        {"manifest.json", "{\"files\""}, // manifest unreadable
    };
    for (const auto& [file, bytes] : damages) {
        const SceneCacheEntry whole = commitEntry(cache, key, "half a pie");
        writeBytes(whole.file(QString::fromLatin1(file)), bytes);
        EXPECT_FALSE(cache.find(key)) << file << ' ' << bytes.constData();
        EXPECT_FALSE(QDir(whole.directory).exists());
    }
    commitEntry(cache, key, "whole");
    QFile::remove(cache.directory() + u'/' + key + u"/piece.mp4"_s);
    EXPECT_FALSE(cache.find(key)); // missing

    // A disabled cache keeps nothing.
    SceneCache off{QString(), 0};
    EXPECT_FALSE(off.enabled());
    EXPECT_TRUE(off.stage(key).isEmpty());
    EXPECT_FALSE(off.find(key));
}

TEST(SceneCacheTest, TrimEvictsTheLeastRecentlyUsedBeyondTheLimitButNotThisRendersPieces)
{
    QTemporaryDir dir;
    const QString root = dir.path() + u"/cache"_s;
    SceneCache cache(root, 2500);
    const QByteArray kilobyte(1000, 'x');
    const QString a = SceneCache::keyOf("a"), b = SceneCache::keyOf("b"),
                  c = SceneCache::keyOf("c"), d = SceneCache::keyOf("d");
    qint64 age = 4 * 3600;
    for (const QString& key : {a, b, c}) {
        commitEntry(cache, key, kilobyte);
        setAge(root + u'/' + key + u"/manifest.json"_s, age -= 3600);
    }
    // A hit counts as a use: c becomes the most recent... and a, the oldest, is kept.
    ASSERT_TRUE(cache.find(c));
    const QString stale = cache.stage(d);
    const QString fresh = cache.stage(d);
    setAge(stale, 48 * 3600);

    cache.trim({a});
    EXPECT_TRUE(QDir(root + u'/' + a).exists());
    EXPECT_FALSE(QDir(root + u'/' + b).exists()); // the oldest not kept
    EXPECT_TRUE(QDir(root + u'/' + c).exists());  // within the limit again
    EXPECT_FALSE(QDir(stale).exists());           // left by a killed render
    EXPECT_TRUE(QDir(fresh).exists());            // may belong to a render running now
}

TEST(SceneCacheTest, TheFolderIsTheUsersAlone)
{
    QTemporaryDir dir;
    const QString root = dir.path() + u"/cache/corvana-studio/render"_s;
    SceneCache cache(root, SceneCache::defaultLimitBytes);
    const QString key = SceneCache::keyOf("a");
    ::umask(022);
    ASSERT_FALSE(cache.stage(key).isEmpty());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Left open by an older version: tightened. A link in its place: nothing is staged there.
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    ASSERT_FALSE(cache.stage(key).isEmpty());
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const QString elsewhere = dir.path() + u"/elsewhere"_s;
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString linked = dir.path() + u"/linked"_s;
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    SceneCache throughLink(linked, SceneCache::defaultLimitBytes);
    EXPECT_TRUE(throughLink.stage(key).isEmpty());
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

namespace {

// An entry as an attacker would write it: a piece and a manifest that matches it.
QByteArray manifestFor(const QString& name, const QByteArray& bytes)
{
    const Json manifest{
        {"files",
         Json::array({{{"name", name.toStdString()},
                       {"size", bytes.size()},
                       {"sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)
                                      .toHex()
                                      .toStdString()}}})},
        {"meta", Json::object()}};
    return QByteArray::fromStdString(manifest.dump());
}

void plantEntry(const QString& folder, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    writeBytes(folder + u"/piece.mp4"_s, bytes);
    writeBytes(folder + u"/manifest.json"_s, manifestFor(u"piece.mp4"_s, bytes));
}

// Runs `script` with sh as the unprivileged user "nobody", as another local user would.
int runAsNobody(const QString& script, const QStringList& arguments)
{
    QProcess process;
    process.start(u"setpriv"_s,
                  QStringList{u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                              u"sh"_s, u"-c"_s, script, u"sh"_s} +
                      arguments);
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// nobody writes a piece and its matching manifest (the sum computed in the test) under FOLDER.
const QString plantScript = uR"(set -e
mkdir -p "$1"
printf '%s' "$2" > "$1/piece.mp4"
printf '%s' "$3" > "$1/manifest.json")"_s;

unsigned modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// Another local user plants a solid red piece with a matching manifest, in a cache folder left
// open to everyone and in a cache folder of their own: neither is ever taken.
TEST(SceneCacheTest, WhatAnotherUserPlantedIsNeverTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user (setpriv)";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString key = SceneCache::keyOf("scene");
    const QByteArray red = "solid red";

    // Our own folder, opened to everyone by mistake: the planted entry is refused and removed,
    // and the folder is closed again.
    const QString open = dir.path() + u"/open"_s;
    SceneCache ours(open, SceneCache::defaultLimitBytes);
    commitEntry(ours, SceneCache::keyOf("kept"), "ours");
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_EQ(runAsNobody(plantScript, {open + u'/' + key, QString::fromUtf8(red),
                                        QString::fromUtf8(manifestFor(u"piece.mp4"_s, red))}),
              0);
    EXPECT_FALSE(ours.find(key));
    EXPECT_EQ(modeOf(open), 0700u);
    EXPECT_FALSE(QFileInfo::exists(open + u'/' + key));
    ASSERT_TRUE(ours.find(SceneCache::keyOf("kept"))) << "the user's own entries stay";

    // A folder another user made where the cache goes (a shared or mistyped cache path): not
    // used at all, nothing in it read, changed or deleted.
    const QString shared = dir.path() + u"/shared"_s;
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString foreign = shared + u"/render"_s;
    ASSERT_EQ(runAsNobody(plantScript + u"\nchmod 777 \"$1\" \"$(dirname \"$1\")\""_s,
                          {foreign + u'/' + key, QString::fromUtf8(red),
                           QString::fromUtf8(manifestFor(u"piece.mp4"_s, red))}),
              0);
    SceneCache theirs(foreign, 1);
    EXPECT_FALSE(theirs.find(key));
    EXPECT_TRUE(theirs.stage(key).isEmpty());
    theirs.trim({});
    EXPECT_EQ(readBytes(foreign + u'/' + key + u"/piece.mp4"_s), red);
    EXPECT_EQ(QDir(foreign).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{key});
    EXPECT_EQ(modeOf(foreign), 0777u) << "not ours to change";
}

// Entries replaced by links or naming files outside themselves: missed, and removing them never
// deletes anything the links point at.
TEST(SceneCacheTest, APlantedLinkIsRemovedAsALinkAndNeverRead)
{
    QTemporaryDir dir;
    const QString root = dir.path() + u"/cache"_s;
    const QString victim = dir.path() + u"/victim"_s;
    const QString key = SceneCache::keyOf("scene");
    const QString entry = root + u'/' + key;

    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const std::vector<Case> cases{
        {"the entry is a link to a folder with a matching manifest",
         [&] {
             plantEntry(victim, "red");
             ASSERT_TRUE(QFile::link(victim, entry));
         }},
        {"the piece is a link to a file with the recorded bytes",
         [&] {
             plantEntry(victim, "red");
             ASSERT_TRUE(QDir().mkpath(entry));
             ::chmod(QFile::encodeName(entry).constData(), 0700);
             writeBytes(entry + u"/manifest.json"_s, manifestFor(u"piece.mp4"_s, "red"));
             ASSERT_TRUE(QFile::link(victim + u"/piece.mp4"_s, entry + u"/piece.mp4"_s));
         }},
        {"the manifest names a file outside the entry",
         [&] {
             plantEntry(victim, "red");
             ASSERT_TRUE(QDir().mkpath(entry));
             ::chmod(QFile::encodeName(entry).constData(), 0700);
             writeBytes(entry + u"/manifest.json"_s,
                        manifestFor(u"../../victim/piece.mp4"_s, "red"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneCache cache(root, SceneCache::defaultLimitBytes);
        ASSERT_FALSE(cache.stage(SceneCache::keyOf("warm")).isEmpty());
        const auto plant = [&] {
            removeTree(entry);
            c.plant();
        };
        plant();
        EXPECT_FALSE(cache.find(key));
        EXPECT_FALSE(QFileInfo(entry).isSymLink());
        EXPECT_EQ(readBytes(victim + u"/piece.mp4"_s), "red");
        EXPECT_TRUE(QFileInfo::exists(victim + u"/manifest.json"_s));

        // The same plant met by the clean-up (trim) and by a new entry under its key.
        plant();
        cache.trim({});
        EXPECT_EQ(readBytes(victim + u"/piece.mp4"_s), "red");
        plant();
        ASSERT_TRUE(cache.commit(key, cache.stage(key)));
        EXPECT_EQ(readBytes(victim + u"/piece.mp4"_s), "red");
        EXPECT_TRUE(QFileInfo::exists(victim + u"/manifest.json"_s));
        removeTree(root);
        removeTree(victim);
    }

    // The cache folder itself a link: nothing behind it is read or deleted.
    plantEntry(victim + u'/' + key, "red");
    ASSERT_TRUE(QFile::link(victim, root));
    SceneCache throughLink(root, 1);
    EXPECT_FALSE(throughLink.find(key));
    throughLink.trim({});
    EXPECT_EQ(readBytes(victim + u'/' + key + u"/piece.mp4"_s), "red");
}

// Removal takes links as links wherever they are, and leaves absurdly deep nesting alone.
TEST(RemoveTreeTest, LinksAreRemovedNeverFollowed)
{
    QTemporaryDir dir;
    const QString victim = dir.path() + u"/victim"_s;
    ASSERT_TRUE(QDir().mkpath(victim + u"/inner"_s));
    writeBytes(victim + u"/inner/file"_s, "keep");

    const QString tree = dir.path() + u"/tree"_s;
    ASSERT_TRUE(QDir().mkpath(tree + u"/a/b"_s));
    writeBytes(tree + u"/a/b/file"_s, "x");
    writeBytes(tree + u"/.hidden"_s, "x");
    ASSERT_TRUE(QFile::link(victim, tree + u"/a/link"_s));
    ASSERT_TRUE(QFile::link(victim + u"/inner/file"_s, tree + u"/filelink"_s));
    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));

    const QString top = dir.path() + u"/top"_s;
    ASSERT_TRUE(QFile::link(victim, top));
    EXPECT_TRUE(removeTree(top));
    EXPECT_FALSE(QFileInfo(top).isSymLink());
    EXPECT_TRUE(removeTree(dir.path() + u"/missing"_s));
    EXPECT_EQ(readBytes(victim + u"/inner/file"_s), "keep");

    QString deep = dir.path() + u"/deep"_s;
    const QString deepRoot = deep;
    for (int i = 0; i < 40; ++i)
        deep += u"/d"_s;
    ASSERT_TRUE(QDir().mkpath(deep));
    EXPECT_FALSE(removeTree(deepRoot));
    EXPECT_TRUE(QFileInfo::exists(deepRoot));
}
