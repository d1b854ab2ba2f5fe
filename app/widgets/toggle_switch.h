#pragma once

#include <QAbstractButton>

namespace corvana {

// An on/off switch: a rounded track with a knob, cyan when on.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace corvana
