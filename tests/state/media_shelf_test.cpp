/*
 * Runs the media shelf on a real library in a temporary folder, with small files that ffmpeg makes
 * once for the suite. An import goes from the shelf through the library, which copies the file and
 * makes a thumbnail, and comes back as a new item or as a refusal sentence for that gallery. The
 * changed signal reports the list of items, and importChanged reports progress and refusals, so
 * the tests count them separately. Imports are coroutines: most are awaited with runAsync, and one
 * is left running to show the queue.
 */
#include "state/media_shelf.h"

#include "services/media/command_runner.h"
#include "services/media/media_library.h"

#include "async_test.h"
#include "media_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;

namespace {

using test::ffmpeg;

} // namespace

class MediaShelfTest : public ::testing::Test {
protected:
    // Runs once before the first test, because starting ffmpeg for each test would be slow. The
    // files are shared, so tests may import them but must not change them.
    static void SetUpTestSuite()
    {
        fixtures = new QTemporaryDir;
        const QString dir = fixtures->path();
        ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"smptebars=s=640x360"_s, u"-frames:v"_s, u"1"_s,
                dir + u"/bars.png"_s});
        ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=320x240:rate=30"_s, u"-t"_s, u"3"_s,
                u"-pix_fmt"_s, u"yuv420p"_s, dir + u"/waves.mp4"_s});
        // Plain text under a picture's extension, which shows that an import judges the content
        // and not the name.
        QFile text(dir + u"/notes.png"_s);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("shopping list: milk, eggs\n");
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

    // The names of the copies on disk, to show that a refused import left nothing behind even
    // where the item list looks right.
    QStringList stored() const
    {
        return QDir(library.directory() + u"/files"_s).entryList(QDir::Files);
    }

    static inline QTemporaryDir* fixtures = nullptr;
    // The order of these members matters: the library is built from the runner and the work
    // folder, and the shelf from the library. They are destroyed in reverse, so nothing outlives
    // what it refers to.
    QTemporaryDir work;
    SystemCommandRunner runner;
    MediaLibrary library{runner, work.filePath(u"library"_s)};
    MediaShelf shelf{library};
};

TEST_F(MediaShelfTest, ImportsAPictureAndAClipAndListsThemWithThumbnails)
{
    EXPECT_TRUE(shelf.items().isEmpty());
    QSignalSpy changed(&shelf, &MediaShelf::changed);
    QList<double> progress;
    // The signal also comes when there is no import under way, so importing() is tested before its
    // progress is read.
    QObject::connect(&shelf, &MediaShelf::importChanged, &shelf, [&] {
        if (shelf.importing())
            progress.append(shelf.importing()->progress);
    });

    test::runAsync(shelf.import({fixture("bars.png")}, MediaKind::image));
    test::runAsync(shelf.import({fixture("waves.mp4")}, MediaKind::clip));

    EXPECT_EQ(changed.count(), 2) << "one change per file imported";
    ASSERT_EQ(shelf.items().size(), 2);
    EXPECT_EQ(shelf.items()[0].kind, MediaKind::clip) << "most recent first";
    ASSERT_EQ(shelf.items(MediaKind::image).size(), 1);
    const MediaItem picture = shelf.items(MediaKind::image).first();
    EXPECT_EQ(picture.name, u"bars.png");
    // The item keeps the name the user knows, while the copy on disk goes by a name of the
    // library's own form.
    EXPECT_TRUE(isLibraryName(picture.file));
    const MediaItem clip = shelf.items(MediaKind::clip).first();
    EXPECT_NEAR(clip.seconds, 3.0, 0.1);
    for (const MediaItem& item : shelf.items()) {
        EXPECT_TRUE(QFileInfo::exists(item.path)) << item.name.toStdString();
        const QImage thumbnail(item.thumbnail);
        EXPECT_FALSE(thumbnail.isNull()) << item.name.toStdString();
        // The picture is 640 wide, so its thumbnail must have been scaled down, not copied.
        EXPECT_LE(thumbnail.width(), 320);
    }
    EXPECT_FALSE(progress.isEmpty()) << "the copy reports its progress";
    EXPECT_FALSE(shelf.importing()) << "nothing under way once done";
    EXPECT_FALSE(shelf.busy(MediaKind::clip));
    EXPECT_TRUE(shelf.refusals(MediaKind::image).isEmpty());

    // A second shelf on the same library sees the same files (the list is the library's).
    MediaShelf again(library);
    EXPECT_EQ(again.items(), shelf.items());
}

TEST_F(MediaShelfTest, ARefusedFileLeavesTheGalleryAsItWasAndSaysWhy)
{
    test::runAsync(shelf.import({fixture("bars.png")}, MediaKind::image));
    const QList<MediaItem> before = shelf.items();
    const QStringList files = stored();
    QSignalSpy changed(&shelf, &MediaShelf::changed);

    // One good file among refused ones: each refused file gets its own sentence.
    const QString empty = work.filePath(u"empty.png"_s);
    // Opening the temporary QFile creates the file, and its destructor closes it at the end of the
    // statement, leaving zero bytes on disk.
    QFile(empty).open(QIODevice::WriteOnly);
    test::runAsync(shelf.import({fixture("notes.png"), empty, work.filePath(u"gone.png"_s)},
                                MediaKind::image));
    EXPECT_EQ(shelf.items(), before);
    EXPECT_EQ(stored(), files) << "nothing copied";
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(shelf.refusals(MediaKind::image),
              (QStringList{u"notes.png is not a picture"_s, u"empty.png is empty"_s,
                           u"gone.png is missing"_s}));
    EXPECT_TRUE(shelf.refusals(MediaKind::clip).isEmpty()) << "each gallery has its own";

    // A clip offered to the Images gallery is not a picture either.
    test::runAsync(shelf.import({fixture("waves.mp4")}, MediaKind::image));
    EXPECT_EQ(shelf.refusals(MediaKind::image), QStringList{u"waves.mp4 is not a picture"_s})
        << "a new import starts with a clean slate";

    // Dismissing alters only the sentences, so it is announced by importChanged and not by
    // changed.
    QSignalSpy importChanged(&shelf, &MediaShelf::importChanged);
    shelf.dismissRefusals(MediaKind::image);
    EXPECT_TRUE(shelf.refusals(MediaKind::image).isEmpty());
    EXPECT_EQ(importChanged.count(), 1);
}

TEST_F(MediaShelfTest, FilesDroppedWhileAnImportRunsJoinItsQueue)
{
    // Started, not awaited: the second call finds the first under way.
    QCoro::Task<> first = shelf.import({fixture("waves.mp4")}, MediaKind::clip);
    EXPECT_TRUE(shelf.busy(MediaKind::clip));
    ASSERT_TRUE(shelf.importing());
    EXPECT_EQ(shelf.importing()->name, u"waves.mp4");
    // This call returns while the first import is still under way: it only adds its file to the
    // queue. The next line relies on that when it reads importing() without a test.
    test::runAsync(shelf.import({fixture("notes.png")}, MediaKind::clip));
    EXPECT_EQ(shelf.importing()->count, 2) << "\"1 of 2\" now";
    // The first call works through the whole queue, so waiting for it also covers the file added
    // by the second, whose refusal is read below.
    test::runAsync(std::move(first));
    EXPECT_FALSE(shelf.busy(MediaKind::clip));
    EXPECT_EQ(shelf.items(MediaKind::clip).size(), 1);
    EXPECT_EQ(shelf.refusals(MediaKind::clip), QStringList{u"notes.png is not a readable video"_s});
}

TEST_F(MediaShelfTest, RemovingTakesTheFileOutOfTheGalleryAndTheLibrary)
{
    test::runAsync(shelf.import({fixture("bars.png")}, MediaKind::image));
    ASSERT_EQ(shelf.items().size(), 1);
    const MediaItem picture = shelf.items().first();
    QSignalSpy changed(&shelf, &MediaShelf::changed);
    // A successful removal deletes the copy and the thumbnail and emits changed once. A second
    // removal of the same name returns false and emits nothing.
    EXPECT_TRUE(shelf.remove(picture.file));
    EXPECT_TRUE(shelf.items().isEmpty());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(picture.path));
    EXPECT_FALSE(QFileInfo::exists(picture.thumbnail));
    EXPECT_FALSE(shelf.remove(picture.file)) << "already gone";
    EXPECT_EQ(changed.count(), 1);
}
