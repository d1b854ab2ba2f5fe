#pragma once

#include <QWidget>

namespace corvana {

struct AppTheme;

// The strip under the timeline: the studio's capabilities as chips (ready or on the roadmap),
// scrolling sideways when narrow, and the runtime note at the right end. Takes no input.
class CapabilityBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 32;
    explicit CapabilityBar(const AppTheme& theme, QWidget* parent = nullptr);
};

} // namespace corvana
