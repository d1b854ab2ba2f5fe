#pragma once

#include <QMainWindow>

#include <functional>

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
    // Asked before the window closes (the user may be asked in turn); false keeps it open.
    void setCloseGuard(std::function<bool()> guard) { m_closeGuard = std::move(guard); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> m_closeGuard;
};

} // namespace corvana
