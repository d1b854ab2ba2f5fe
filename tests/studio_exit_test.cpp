// The real studio program: with stand-in tools that take long, nothing it started may outlive
// it; its picture options take what they document and refuse the rest.
#include "fake_tools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace corvana;

namespace {

QList<qint64> pidsIn(const QString& file)
{
    QList<qint64> pids;
    QFile in(file);
    if (in.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : in.readAll().split('\n')) {
            if (const qint64 pid = line.trimmed().toLongLong(); pid > 0)
                pids.append(pid);
        }
    }
    return pids;
}

// The width and height a PNG file's header gives; empty when it is no PNG.
QSize pngSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return {};
    const auto big = [&head](int at) {
        return (int(uchar(head[at])) << 24) | (int(uchar(head[at + 1])) << 16) |
               (int(uchar(head[at + 2])) << 8) | int(uchar(head[at + 3]));
    };
    return {big(16), big(20)};
}

} // namespace

TEST(StudioExit, LeavesNoProbeOrWhatItStartedRunning)
{
    test::FakeTools tools;
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString pids = work.filePath(QStringLiteral("pids"));
    const QString ready = work.filePath(QStringLiteral("ready"));
    // `say -v ?` runs at start: this one starts a speech engine that waits, and another that
    // ignores SIGTERM, and waits for both; it records every process id, then that it got so far.
    tools.add(QStringLiteral("say"),
              QStringLiteral("echo $$ >> '%1'\n"
                             "sleep 60 & echo $! >> '%1'\n"
                             "(trap '' TERM; exec sleep 61) & echo $! >> '%1'\n"
                             ": > '%2'\n"
                             "wait\n")
                  .arg(pids, ready)
                  .toLocal8Bit());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVANA_TOOLS_DIR"), tools.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("http://127.0.0.1:9"));

    // The studio pictures its first frame and exits; on a busy machine that can come before
    // the stand-in got going, so it runs again until the stand-in was well under way.
    bool probed = false;
    for (int attempt = 0; attempt < 5 && !probed; ++attempt) {
        QFile::remove(pids);
        QFile::remove(ready);
        QProcess studio;
        studio.setProcessEnvironment(environment);
        studio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        studio.start(QStringLiteral(CORVANA_STUDIO),
                     {QStringLiteral("--screenshot"), work.filePath(QStringLiteral("shot.png")),
                      QStringLiteral("--view"), QStringLiteral("studio")});
        ASSERT_TRUE(studio.waitForFinished(120000)) << "the studio did not exit";
        EXPECT_EQ(studio.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(studio.exitCode(), 0);
        probed = QFile::exists(ready);

        // A killed process may take a moment to be gone from /proc; one left behind stays for
        // a minute.
        for (const qint64 pid : pidsIn(pids)) {
            for (int i = 0; i < 100 && test::processRunning(pid); ++i)
                QThread::msleep(50);
            EXPECT_FALSE(test::processRunning(pid))
                << "process " << pid << " outlived the studio (attempt " << attempt + 1 << ")";
        }
    }
    EXPECT_TRUE(probed) << "the studio never ran `say -v ?` long enough to start its engine";
}

TEST(StudioScreenshot, PicturesTheStudioInAFormatAndRefusesWhatItCannotPicture)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("http://127.0.0.1:9"));
    const QString shot = work.filePath(QStringLiteral("shot.png"));
    const struct {
        QStringList arguments;
        int exitCode;
        const char* error; // the one line on standard error; "" none expected
    } cases[] = {
        {{QStringLiteral("--format"), QStringLiteral("9:16")}, 0, ""},
        {{QStringLiteral("--format"), QStringLiteral("1:1"), QStringLiteral("--view"),
          QStringLiteral("studio")},
         0,
         ""},
        {{QStringLiteral("--format"), QStringLiteral("4:5")},
         2,
         "corvana_studio: --format takes 16:9, 9:16 or 1:1\n"},
        {{QStringLiteral("--format"), QStringLiteral("9:16"), QStringLiteral("--view"),
          QStringLiteral("home")},
         2,
         "corvana_studio: --format pictures the studio; use it with --screenshot and the studio "
         "view\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QFile::remove(shot);
        QProcess studio;
        studio.setProcessEnvironment(environment);
        studio.start(QStringLiteral(CORVANA_STUDIO),
                     QStringList{QStringLiteral("--screenshot"), shot, QStringLiteral("--size"),
                                 QStringLiteral("1100x720")} +
                         c.arguments);
        ASSERT_TRUE(studio.waitForFinished(120000)) << "the studio did not exit";
        EXPECT_EQ(studio.exitCode(), c.exitCode);
        if (c.exitCode == 0) {
            EXPECT_EQ(pngSize(shot), QSize(1100, 720));
        } else {
            EXPECT_EQ(QString::fromLocal8Bit(studio.readAllStandardError()),
                      QString::fromUtf8(c.error));
            EXPECT_FALSE(QFile::exists(shot));
        }
    }
}
