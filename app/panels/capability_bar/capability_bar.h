#pragma once

#include <QWidget>

class QLabel;

namespace corvana {

struct AppTheme;

// The strip under the timeline: the studio's capabilities as chips (ready or on the roadmap),
// scrolling sideways when narrow, and the project's render runtime at the right end. Takes no
// input.
class CapabilityBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 32;
    explicit CapabilityBar(const AppTheme& theme, QWidget* parent = nullptr);

    // "runtime: ffmpeg"; nothing without one.
    void setRuntime(const QString& runtime);
    [[nodiscard]] QLabel* runtimeLabel() const { return m_runtime; }
    // The engine behind the system voices, named in the voiceover chip's tip where known.
    void setSpeechEngine(const QString& engine);
    [[nodiscard]] const QList<QWidget*>& chips() const { return m_chips; }

private:
    QLabel* m_runtime;
    QList<QWidget*> m_chips;
};

} // namespace corvana
