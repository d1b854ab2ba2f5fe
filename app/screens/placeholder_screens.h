#pragma once

#include <QWidget>

#include <functional>

namespace corvana {

struct AppTheme;

// The settings view until the full settings screen lands.
class SettingsPlaceholder final : public QWidget {
    Q_OBJECT

public:
    SettingsPlaceholder(const AppTheme& theme, std::function<void()> onBack,
                        QWidget* parent = nullptr);
};

} // namespace corvana
