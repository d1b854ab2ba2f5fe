/*
 * Tests importing media into a library folder and reading it back. Three small media files are
 * generated once with ffmpeg and shared by the fixture's tests, while each of those tests opens
 * its libraries in a work folder of its own. Imports run to their end, and the results are judged
 * by the returned item, the library's lists and the files found in its folder. The last test needs
 * no media and checks only how names turn into paths.
 */
#include "services/media/media_library.h"

#include "async_test.h"
#include "media_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

using test::ffmpeg;

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A folder that does not exist lists as empty, so this also works before anything has been stored.
QStringList storedFiles(const QString& library)
{
    return QDir(library + u"/files"_s).entryList(QDir::Files);
}

} // namespace

class MediaLibraryTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The tests share these files, so they only read them and copy
    // one into their work folder before changing or deleting it.
    static void SetUpTestSuite()
    {
        fixtures = new QTemporaryDir;
        const QString dir = fixtures->path();
        ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=s=640x360"_s, u"-frames:v"_s, u"1"_s,
                dir + u"/picture.png"_s});
        ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=s=320x240:rate=30"_s, u"-t"_s, u"3"_s,
                u"-pix_fmt"_s, u"yuv420p"_s, dir + u"/clip.mp4"_s});
        // Ten seconds, to exceed the limit of 5 that the refusal test sets; the clip's three
        // seconds stay below it.
        ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440"_s, u"-t"_s, u"10"_s,
                dir + u"/tone.m4a"_s});
    }
    static void TearDownTestSuite()
    {
        delete fixtures;
        fixtures = nullptr;
    }

    static QString fixture(const char* name)
    {
        return fixtures->path() + u'/' + QString::fromLatin1(name);
    }

    QString path(const char* name) const { return work.filePath(QString::fromLatin1(name)); }

    // The sentence an import of `file` as `kind` fails with; empty when it succeeds.
    QString importFailure(MediaLibrary& library, const QString& file, MediaKind kind)
    {
        // Only the import's own exception becomes text. Any other leaves this function and fails
        // the test.
        try {
            test::runAsync(library.import(file, kind));
        } catch (const MediaImportException& error) {
            return error.message();
        }
        return QString();
    }

    // A pointer, so that the folder is made and removed by the suite's set-up and tear-down
    // instead of living as long as the program.
    static inline QTemporaryDir* fixtures = nullptr;
    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // work folder.
    QTemporaryDir work;
    SystemCommandRunner runner;
};

TEST_F(MediaLibraryTest, ImportsEachKindWithThumbnailAndLength)
{
    MediaLibrary library(runner, path("library"));
    double lastProgress = 0.0;
    const MediaItem picture = test::runAsync(library.import(
        fixture("picture.png"), MediaKind::image, [&](double value) { lastProgress = value; }));
    // The callback keeps only the latest value, so this checks that the last report was
    // completion, not how many came before.
    EXPECT_DOUBLE_EQ(lastProgress, 1.0);
    const MediaItem clip = test::runAsync(library.import(fixture("clip.mp4"), MediaKind::clip));
    const MediaItem tone = test::runAsync(library.import(fixture("tone.m4a"), MediaKind::music));

    EXPECT_TRUE(isLibraryName(picture.file)) << picture.file.toStdString();
    EXPECT_TRUE(picture.file.endsWith(u".png"));
    EXPECT_EQ(picture.name, u"picture.png");
    // Encoded streams end on whole frames, so the length may be slightly off the requested one.
    EXPECT_NEAR(clip.seconds, 3.0, 0.1);
    EXPECT_NEAR(tone.seconds, 10.0, 0.1);
    for (const MediaItem& item : {picture, clip, tone}) {
        EXPECT_EQ(QFileInfo(item.path).size(), QFileInfo(library.resolve(item.file)).size());
        const QImage thumbnail(item.thumbnail);
        ASSERT_FALSE(thumbnail.isNull()) << item.name.toStdString();
        EXPECT_LE(thumbnail.width(), 320);
        // The bounds hold in both directions: the 320x240 clip already fits the width but is too
        // high.
        EXPECT_LE(thumbnail.height(), 180);
    }
    // The copy is the original byte for byte.
    QFile original(fixture("clip.mp4"));
    QFile stored(clip.path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), stored.readAll());

    // The galleries read the list back, each kind on its own.
    MediaLibrary reopened(runner, path("library"));
    // A second library object on the same folder has nothing in memory from the first, so its
    // lists must come from disk.
    ASSERT_EQ(reopened.items(MediaKind::clip).size(), 1);
    EXPECT_EQ(reopened.items(MediaKind::clip).first().file, clip.file);
    EXPECT_EQ(reopened.items(MediaKind::music).first().name, u"tone.m4a");
    EXPECT_EQ(reopened.items(MediaKind::image).first().thumbnail, picture.thumbnail);
}

TEST_F(MediaLibraryTest, TheSameContentIsStoredOnce)
{
    MediaLibrary library(runner, path("library"));
    ASSERT_TRUE(QFile::copy(fixture("picture.png"), path("elsewhere.png")));
    const MediaItem first =
        test::runAsync(library.import(fixture("picture.png"), MediaKind::image));
    const MediaItem second =
        test::runAsync(library.import(path("elsewhere.png"), MediaKind::image));
    // The same bytes under another name and folder give the same stored name, so that name depends
    // on the content.
    EXPECT_EQ(first.file, second.file);
    EXPECT_EQ(storedFiles(library.directory()), QStringList{first.file});
    EXPECT_EQ(library.items(MediaKind::image).size(), 1);
    // The library keeps its copy when the original goes.
    QFile::remove(path("elsewhere.png"));
    EXPECT_TRUE(QFileInfo::exists(library.resolve(first.file)));

    EXPECT_TRUE(library.remove(first.file));
    EXPECT_TRUE(storedFiles(library.directory()).isEmpty());
    EXPECT_TRUE(library.items(MediaKind::image).isEmpty());
    // The first removal took the entry away, so a repeated one reports that there was nothing to
    // remove.
    EXPECT_FALSE(library.remove(first.file));
}

TEST_F(MediaLibraryTest, UnusableFilesAreRefusedWithOneSentenceAndNothingCopied)
{
    write(path("notes.png"), "These are my notes, not a picture.\n");
    write(path("empty.mp4"), {});
    QFile clip(fixture("clip.mp4"));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    // ffmpeg by default writes an MP4's index at the end, so the first half has none and cannot be
    // decoded.
    write(path("cut.mp4"), clip.read(clip.size() / 2));
    ASSERT_TRUE(QFile::copy(fixture("tone.m4a"), path("long.m4a")));
    ASSERT_TRUE(QFile::copy(fixture("clip.mp4"), path("big.mp4")));

    MediaLimits small;
    // One byte below the clip's size, so big.mp4, an exact copy, is over the limit by the smallest
    // amount.
    small.clipBytes = QFileInfo(fixture("clip.mp4")).size() - 1;
    small.maxSeconds = 5.0;
    MediaLibrary library(runner, path("library"), small);
    // Default limits on the same folder. The ten second tone would break the small limit on
    // length, so here it must be refused for its content. Sharing the folder lets the checks below
    // cover both libraries.
    MediaLibrary roomy(runner, path("library"));
    const struct {
        QString file;
        MediaKind kind;
        QString message;
        // Null stands for the library with the small limits.
        MediaLibrary* into = nullptr;
    } cases[] = {
        {path("notes.png"), MediaKind::image, u"notes.png is not a picture"_s},
        {path("empty.mp4"), MediaKind::clip, u"empty.mp4 is empty"_s},
        {path("cut.mp4"), MediaKind::clip, u"cut.mp4 is not a readable video"_s},
        {path("big.mp4"), MediaKind::clip,
         u"big.mp4 is larger than "_s + QString::number(small.clipBytes) + u" bytes"_s},
        {path("long.m4a"), MediaKind::music, u"long.m4a is longer than 5 seconds"_s},
        {fixture("tone.m4a"), MediaKind::clip, u"tone.m4a is not a readable video"_s, &roomy},
        {fixture("picture.png"), MediaKind::music, u"picture.png is not readable audio"_s, &roomy},
        {path("missing.png"), MediaKind::image, u"missing.png is missing"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(importFailure(c.into ? *c.into : library, c.file, c.kind).toStdString(),
                  c.message.toStdString());
        // Checked after each case, so that a leftover is blamed on the file that caused it.
        EXPECT_TRUE(storedFiles(library.directory()).isEmpty()) << c.file.toStdString();
        EXPECT_TRUE(QDir(library.directory() + u"/thumbnails"_s).entryList(QDir::Files).isEmpty())
            << c.file.toStdString();
    }
    EXPECT_TRUE(library.items(MediaKind::clip).isEmpty());

    // The documented limits word themselves in whole units.
    MediaLimits documented;
    documented.imageBytes = 1;
    MediaLibrary strict(runner, path("strict"), documented);
    EXPECT_EQ(importFailure(strict, fixture("picture.png"), MediaKind::image).toStdString(),
              "picture.png is larger than 1 bytes");
    // 2 x 1024 x 1024 x 1024 = 2147483648 bytes, one more than a 32-bit int holds, hence the cast
    // before the shift.
    EXPECT_EQ(MediaLimits().clipBytes, qint64(2) << 30);
}

TEST(MediaLibraryNames, OnlyHashNamesResolveIntoTheLibrary)
{
    const QString hash(64, u'a');
    EXPECT_EQ(MediaLibrary::resolveIn(u"/lib"_s, hash + u".png"_s),
              u"/lib/files/"_s + hash + u".png"_s);
    // An absolute path, a climb out of the folder before or after a good name, and a hash one
    // character short all come back unchanged instead of being joined to the library's folder.
    for (const QString& path : {u"/home/me/a.png"_s, u"../"_s + hash + u".png"_s,
                                hash + u".png/../x"_s, hash.left(63) + u".png"_s})
        EXPECT_EQ(MediaLibrary::resolveIn(u"/lib"_s, path), path) << path.toStdString();
}
