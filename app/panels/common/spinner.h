#pragma once

#include "models/palette.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QTimer;

namespace corvana {

// A small indeterminate progress indicator: an arc that turns while the widget is shown.
class Spinner final : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(Argb color, int size = 14, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Argb m_color;
    int m_size;
    int m_angle = 0;
    QTimer* m_timer;
};

// Puts a turning arc in place of a button's icon while `on`, and gives the icon back after.
class ButtonSpinner final : public QObject {
    Q_OBJECT

public:
    ButtonSpinner(QAbstractButton* button, Argb color);
    void setSpinning(bool on);
    [[nodiscard]] bool spinning() const;

private:
    void step();

    QPointer<QAbstractButton> m_button;
    Argb m_color;
    QIcon m_icon;
    int m_angle = 0;
    QTimer* m_timer;
};

} // namespace corvana
