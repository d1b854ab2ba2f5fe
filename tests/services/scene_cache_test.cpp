/*
 * Tests a disk cache of rendered pieces on real files in temporary folders. An entry passes
 * through a fixed order: stage gives a folder to fill, commit turns it into the entry for its key,
 * and find returns it only while its files still match what was committed. The tests change files,
 * times and permissions behind the cache's back, then check what find, trim and stage make of it.
 */
#include "services/scene_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Old content is dropped, so writing "half" over "half a pie" really leaves a shorter file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets access and modification time alike, so an entry or folder can look hours old without
// waiting.
void setAge(const QString& path, qint64 secondsAgo)
{
    const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    const timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

// Takes one piece through stage, write and commit. If commit fails, the test is marked as failed
// and an empty entry comes back, so callers never dereference an empty optional.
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
    // The key is also the name of the entry's folder, which the paths built by hand below rely on.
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
        // In the first round this commits over the entry already there; in later rounds find has
        // just removed it.
        const SceneCacheEntry whole = commitEntry(cache, key, "half a pie");
        // "half" has 4 bytes instead of 10, which the size gives away. "HALF A PIE" has 10 as
        // well, so only a look at the content can tell.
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
    // Three pieces of 1000 bytes exceed 2500, two with their small manifests do not, so exactly
    // one has to go.
    SceneCache cache(root, 2500);
    const QByteArray kilobyte(1000, 'x');
    const QString a = SceneCache::keyOf("a"), b = SceneCache::keyOf("b"),
                  c = SceneCache::keyOf("c"), d = SceneCache::keyOf("d");
    qint64 age = 4 * 3600;
    for (const QString& key : {a, b, c}) {
        commitEntry(cache, key, kilobyte);
        // The manifest's time stands for the last use. The age drops before it is used: a is 3
        // hours old, b 2 and c 1.
        setAge(root + u'/' + key + u"/manifest.json"_s, age -= 3600);
    }
    // A hit counts as a use: c becomes the most recent... and a, the oldest, is kept.
    ASSERT_TRUE(cache.find(c));
    const QString stale = cache.stage(d);
    // Staging the same key twice gives two separate folders, so age alone tells the abandoned one
    // from the live one.
    const QString fresh = cache.stage(d);
    setAge(stale, 48 * 3600);

    // Going by age, a would go first. As it is named here it is passed over, and b is the next
    // oldest.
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
    // Several levels of this path do not exist yet, so stage has to create them.
    const QString root = dir.path() + u"/cache/corvana-studio/render"_s;
    SceneCache cache(root, SceneCache::defaultLimitBytes);
    const QString key = SceneCache::keyOf("a");
    ::umask(022);
    ASSERT_FALSE(cache.stage(key).isEmpty());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &info), 0);
    // With a umask of 022 a plainly created folder would get 0755, so 0700 shows that the cache
    // sets the mode itself.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Left open by an older version: tightened. A link in its place: nothing is staged there.
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    // The same cache object is used again, so the permissions are put right on a later stage too,
    // not just when the folder is created.
    ASSERT_FALSE(cache.stage(key).isEmpty());
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const QString elsewhere = dir.path() + u"/elsewhere"_s;
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString linked = dir.path() + u"/linked"_s;
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    SceneCache throughLink(linked, SceneCache::defaultLimitBytes);
    // The refusal is the same empty path a disabled cache gives, and the link's target must stay
    // untouched.
    EXPECT_TRUE(throughLink.stage(key).isEmpty());
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}
