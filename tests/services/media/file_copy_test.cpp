/*
 * Tests replacing a target file with a copy of a source. Each test builds its files in a fresh
 * temporary folder, runs the copy, and then reads source or target back, since what is on disk
 * afterwards decides the result. Most run copyFileReplacing in this process to its end; the last
 * starts a separate tool, so that the copy can run under another user, and judges it by exit
 * status as well.
 */
#include "services/media/file_copy.h"

#include "async_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace corvana;

namespace {

// A failed open is recorded as a failure but returns only from this helper, so the calling test
// runs on. The file is flushed and closed when it goes out of scope, before the copy under test
// starts.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Empty for a file that cannot be opened as well as for an empty one, so the tests compare with
// non-empty contents.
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
    // A symbolic link has a path of its own but leads to the same bytes; writing through it would
    // truncate the source while it is being read.
    ASSERT_TRUE(QFile::link(path("render.mp4"), path("link.mp4")));
    test::runAsync(copyFileReplacing(path("render.mp4"), path("link.mp4")));
    EXPECT_EQ(read(path("render.mp4")), "video");
}

TEST_F(FileCopyTest, FailuresLeaveTheTargetAsItWas)
{
    write(path("out.mp4"), "old");
    EXPECT_THROW(test::runAsync(copyFileReplacing(path("missing.mp4"), path("out.mp4"))),
                 FileCopyException);
    // The target must not be emptied before the source is known to open.
    EXPECT_EQ(read(path("out.mp4")), "old");
    write(path("render.mp4"), "video");
    EXPECT_THROW(test::runAsync(copyFileReplacing(path("render.mp4"), path("no/such/dir.mp4"))),
                 FileCopyException);
}

// A target in a folder the user cannot write to: the copy fails and the file there stays whole.
// Permissions do not bind root, so as root the copy runs as the user "nobody".
TEST_F(FileCopyTest, AFolderTheUserCannotWriteKeepsItsFile)
{
    const auto readable = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const auto enterable = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    // QTemporaryDir makes its folder for the owner alone; another user must be able to enter it to
    // reach the source.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), readable | enterable | QFileDevice::WriteOwner));
    write(path("render.mp4"), "video");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    write(path("locked/out.mp4"), "old");
    // Only now, with out.mp4 inside: without write permission no entry of the folder can be
    // created, renamed or removed.
    ASSERT_TRUE(QFile::setPermissions(path("locked"), readable | enterable));

    QProcess tool;
    const QStringList copy{path("render.mp4"), path("locked/out.mp4")};
    if (::geteuid() == 0)
        tool.start(QStringLiteral("setpriv"),
                   QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                               QStringLiteral("--clear-groups"),
                               QStringLiteral(CORVANA_FILE_COPY_TOOL)} +
                       copy);
    else
        tool.start(QStringLiteral(CORVANA_FILE_COPY_TOOL), copy);
    ASSERT_TRUE(tool.waitForFinished(60'000));
    // Writable again, or the temporary folder could not be removed with its contents.
    QFile::setPermissions(path("locked"), readable | enterable | QFileDevice::WriteOwner);

    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    // 1 is the tool's status for a FileCopyException; a wrong number of arguments would give 2.
    EXPECT_EQ(tool.exitCode(), 1) << tool.readAllStandardError().toStdString();
    EXPECT_EQ(read(path("locked/out.mp4")), "old");
    EXPECT_EQ(QDir(path("locked")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("out.mp4")});
}
