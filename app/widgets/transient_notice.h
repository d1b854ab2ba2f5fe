#pragma once

#include <QLabel>
#include <QTimer>

#include <chrono>

namespace corvana {

// A short message floating at the bottom of a window for a few seconds. One per window: the
// newest replaces any shown.
class TransientNotice final : public QLabel {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultDuration = std::chrono::seconds(4);

    // Shows `text` (plain text) over the window that holds `anchor`.
    static TransientNotice* showOn(QWidget* anchor, const QString& text,
                                   std::chrono::milliseconds duration = defaultDuration);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TransientNotice(QWidget* window);
    void place();

    QTimer m_timer;
};

} // namespace corvana
