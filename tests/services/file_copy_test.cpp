/*
 * Checks copyFileReplacing() on real files in a temporary folder made anew for each test. A copy
 * has to deliver the source's bytes, replace an existing target and leave no extra file behind. A
 * failed copy throws FileCopyException and an existing target keeps its content. When source and
 * target are one file, the content must survive.
 */
#include "services/file_copy.h"

#include "async_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvana;

namespace {

// A failed ASSERT leaves only this helper, not the test that called it.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so a comparison with expected content simply fails.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class FileCopyTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(FileCopyTest, CopiesAndReplacesAConfirmedTarget)
{
    const QByteArray video(3 << 20, 'v'); // several chunks
    write(path("render.mp4"), video);
    write(path("out.mp4"), "old");
    test::runAsync(copyFileReplacing(path("render.mp4"), path("out.mp4")));
    EXPECT_EQ(read(path("out.mp4")), video);
    EXPECT_EQ(read(path("render.mp4")), video);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file left";
}

TEST_F(FileCopyTest, TheFileItselfAsTargetIsLeftAlone)
{
    write(path("render.mp4"), "video");
    test::runAsync(copyFileReplacing(path("render.mp4"), path("render.mp4")));
    EXPECT_EQ(read(path("render.mp4")), "video");
    // The same file through another spelling of its path.
    test::runAsync(
        copyFileReplacing(path("render.mp4"), dir.path() + QStringLiteral("/./render.mp4")));
    EXPECT_EQ(read(path("render.mp4")), "video");
    // Opening the link for writing would reach the source itself and could empty it before it was
    // read.
    ASSERT_TRUE(QFile::link(path("render.mp4"), path("link.mp4")));
    test::runAsync(copyFileReplacing(path("render.mp4"), path("link.mp4")));
    EXPECT_EQ(read(path("render.mp4")), "video");
}

TEST_F(FileCopyTest, FailuresLeaveTheTargetAsItWas)
{
    write(path("out.mp4"), "old");
    EXPECT_THROW(test::runAsync(copyFileReplacing(path("missing.mp4"), path("out.mp4"))),
                 FileCopyException);
    EXPECT_EQ(read(path("out.mp4")), "old");
    write(path("render.mp4"), "video");
    EXPECT_THROW(test::runAsync(copyFileReplacing(path("render.mp4"), path("no/such/dir.mp4"))),
                 FileCopyException);
    // A target folder that cannot be written to.
    QDir(dir.path()).mkdir(QStringLiteral("locked"));
    QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // For a user such as root the folder stays writable and the copy would succeed, so the last
    // check is skipped. The ones above have already run.
    if (QFileInfo(path("locked")).isWritable())
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_THROW(test::runAsync(copyFileReplacing(path("render.mp4"), path("locked/x.mp4"))),
                 FileCopyException);
}
