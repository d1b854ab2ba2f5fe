#pragma once

#include <QMainWindow>

namespace corvana {

// The one window: at least 1100 x 720, keeps the size and position it was given.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize minimumWindowSize{1100, 720};
    static constexpr QSize initialWindowSize{1440, 900};

    explicit MainWindow(QWidget* parent = nullptr);
    // Puts the app's root in the window without letting its size hint resize the window.
    void setRoot(QWidget* root);
};

} // namespace corvana
