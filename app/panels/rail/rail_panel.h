#pragma once

#include "panels/rail/rail_layout.h"

#include <QWidget>

namespace corvana {

struct AppTheme;

// The icon column at the left of the workspace: four asset sections and the agent chat. The
// selected item is drawn from the rail index alone; a click reports its item.
class RailPanel final : public QWidget {
    Q_OBJECT

public:
    explicit RailPanel(const AppTheme& theme, QWidget* parent = nullptr);

    void setRailIndex(int index);
    [[nodiscard]] int railIndex() const { return m_index; }
    [[nodiscard]] rail::Layout currentLayout() const { return rail::layout(height()); }
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void itemClicked(int index);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const AppTheme& m_theme;
    int m_index = 4;
    int m_hover = -1;
};

} // namespace corvana
