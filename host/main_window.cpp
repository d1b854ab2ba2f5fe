/*
 * Places the main window centred on the primary screen, hosts the app's root widget, and lets an
 * optional guard veto closing.
 */
#include "main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace corvana {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Corvana Studio"));
    setMinimumSize(minimumWindowSize);
    QRect frame(QPoint(), initialWindowSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // The minimum is applied last and so wins over the screen: 1280x700 available gives a
        // 1280x720 window.
        frame.setSize(initialWindowSize.boundedTo(available.size()).expandedTo(minimumWindowSize));
        frame.moveCenter(available.center());
    }
    setGeometry(frame);
}

void MainWindow::setRoot(QWidget* root)
{
    const QRect frame = geometry();
    setCentralWidget(root);
    setGeometry(frame);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Without a guard the window simply closes.
    if (m_closeGuard && !m_closeGuard()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace corvana
