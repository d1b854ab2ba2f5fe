#pragma once

#include <QLabel>

class QTimer;

namespace corvana {

struct AppTheme;

// The studio's transient notice: one at a time, the newest replacing any shown, floating above
// the bottom of its parent, 420 wide, gone after four seconds.
class NoticeToast final : public QLabel {
    Q_OBJECT

public:
    static constexpr int noticeWidth = 420;
    static constexpr int lifetimeMs = 4000;

    NoticeToast(const AppTheme& theme, QWidget* parent);

    void showNotice(const QString& message);
    [[nodiscard]] QString message() const { return text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QTimer* m_timer;
};

} // namespace corvana
