#include "main_window.h"

#include <QApplication>
#include <QLabel>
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

    window.resize(640, 400);
    EXPECT_EQ(window.size(), QSize(1100, 720));
    EXPECT_EQ(window.minimumSize(), QSize(1100, 720));
}

TEST(MainWindow, ClosingItEndsTheEventLoop)
{
    auto* window = new MainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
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
