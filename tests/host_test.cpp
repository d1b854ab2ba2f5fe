/*
 * Checks the main window's size floor and closing behaviour, and the choice of the folder a save
 * dialog opens in. The window tests show real widgets, so they need a QApplication, and one of
 * them runs its event loop until the window closes. The folder test uses directories made in a
 * temporary tree that goes away with the test.
 */
#include "main_window.h"
#include "platform_services.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace corvana;

TEST(MainWindow, CannotShrinkBelowTheMinimumAndKeepsItsFrame)
{
    MainWindow window;
    window.show();
    const QRect frame = window.geometry();
    EXPECT_GE(frame.width(), 1100);
    EXPECT_GE(frame.height(), 720);

    auto* root = new QLabel(QStringLiteral("root"));
    root->setMinimumSize(200, 100); // a small root must not shrink the window
    window.setRoot(root);
    EXPECT_EQ(window.geometry(), frame);

    // Less than the minimum in both directions, so Qt raises 640x400 to 1100x720.
    window.resize(640, 400);
    EXPECT_EQ(window.size(), QSize(1100, 720));
    EXPECT_EQ(window.minimumSize(), QSize(1100, 720));
}

TEST(MainWindow, ClosingItEndsTheEventLoop)
{
    auto* window = new MainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // A zero timer fires once events are processed, so the close happens inside exec() below, not
    // before the loop starts.
    QTimer::singleShot(0, window, &QWidget::close);
    // A watchdog: if closing did not quit, this fails instead of hanging.
    bool timedOut = false;
    QTimer::singleShot(5000, qApp, [&timedOut] {
        timedOut = true;
        QApplication::exit(1);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
}

TEST(MainWindow, TheCloseGuardDecidesWhetherItCloses)
{
    MainWindow window;
    window.show();
    int asked = 0;
    bool allow = false;
    window.setCloseGuard([&] {
        ++asked;
        return allow;
    });
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    // The guard captured this flag by reference, so the second close gets a new answer from the
    // same guard. One question per close makes two.
    allow = true;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(asked, 2);
}

TEST(SaveDialog, OpensInTheLastFolderElseVideosElseHome)
{
    QTemporaryDir dir;
    const QString last = dir.filePath(QStringLiteral("last"));
    const QString videos = dir.filePath(QStringLiteral("Videos"));
    const QString home = dir.path();
    const QString gone = dir.filePath(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(last));
    ASSERT_TRUE(QDir().mkpath(videos));
    EXPECT_EQ(saveDialogFolder(last, videos, home), last);
    EXPECT_EQ(saveDialogFolder(QString(), videos, home), videos);
    EXPECT_EQ(saveDialogFolder(gone, videos, home), videos) << "a folder removed since";
    EXPECT_EQ(saveDialogFolder(gone, gone, home), home) << "no Videos folder";
}
