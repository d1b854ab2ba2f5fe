#pragma once

#include "models/studio_models.h"

#include <QWidget>

#include <functional>

namespace corvana {

// The home view until the full home screen lands: stored projects to reopen and a way to start
// the sample project.
class HomePlaceholder final : public QWidget {
    Q_OBJECT

public:
    HomePlaceholder(const QList<StudioProject>& projects, std::function<void()> onStartSample,
                    std::function<void(const StudioProject&)> onReopen,
                    std::function<void()> onSettings, QWidget* parent = nullptr);
};

// The settings view until the full settings screen lands.
class SettingsPlaceholder final : public QWidget {
    Q_OBJECT

public:
    SettingsPlaceholder(std::function<void()> onBack, QWidget* parent = nullptr);
};

} // namespace corvana
