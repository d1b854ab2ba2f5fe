#pragma once

#include <QWidget>

class QDialog;

namespace corvana {

// Darkens the window behind a modal dialog while the dialog is shown, so it reads as a step
// the user has to finish, not as another panel. Lives as long as the dialog.
class ModalDim final : public QWidget {
    Q_OBJECT

public:
    // Covers the window of the dialog's parent; does nothing for a dialog without a parent.
    static ModalDim* cover(QDialog* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ModalDim(QWidget* window, QDialog* dialog);

    QWidget* m_window;
    QDialog* m_dialog;
};

} // namespace corvana
