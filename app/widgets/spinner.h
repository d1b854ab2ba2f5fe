#pragma once

#include "models/palette.h"

#include <QTimer>
#include <QWidget>

namespace corvana {

// An indeterminate progress indicator: an arc turning while the widget is shown.
class Spinner final : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int diameter, Argb color = palette::cyan, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    Argb m_color;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace corvana
