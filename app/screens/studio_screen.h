#pragma once

#include "screens/studio_state.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QTimer;
class QLineEdit;
class QDoubleSpinBox;

namespace corvana {

class ScenePreview;

// The studio workspace in its plain form: top bar, scene list, preview with transport and a
// compact scene editor over one StudioState. Rebuilt from the state on every change; every
// user action goes to the state.
class StudioScreen final : public QWidget {
    Q_OBJECT

public:
    StudioScreen(std::unique_ptr<StudioState> state, std::function<void()> onHome,
                 std::function<void()> onSettings, QWidget* parent = nullptr);
    ~StudioScreen() override;
    Q_DISABLE_COPY_MOVE(StudioScreen)

    [[nodiscard]] StudioState& state() const { return *m_state; }

private:
    void refresh();
    void showNotice(const QString& message);
    QWidget* buildTopBar();
    QWidget* buildEditor();

    std::unique_ptr<StudioState> m_state;
    std::function<void()> m_onHome;
    std::function<void()> m_onSettings;
    bool m_refreshing = false;

    QLabel* m_name = nullptr;
    QLabel* m_stage = nullptr;
    QListWidget* m_sceneList = nullptr;
    ScenePreview* m_preview = nullptr;
    QPushButton* m_play = nullptr;
    QSlider* m_scrubber = nullptr;
    QLabel* m_time = nullptr;
    QLineEdit* m_headline = nullptr;
    QLineEdit* m_subtitle = nullptr;
    QDoubleSpinBox* m_duration = nullptr;
    QPushButton* m_undo = nullptr;
    QPushButton* m_redo = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_earlier = nullptr;
    QPushButton* m_later = nullptr;
    QLabel* m_notice = nullptr;
    QTimer* m_noticeTimer = nullptr;
};

// The selected scene as a 16:9 card: accent, headline, chart bars and subtitle.
class ScenePreview final : public QWidget {
    Q_OBJECT

public:
    explicit ScenePreview(QWidget* parent = nullptr);
    void setScene(const Scene& scene);
    [[nodiscard]] QSize sizeHint() const override { return {640, 360}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return width * 9 / 16; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Scene m_scene;
};

// "m:ss.d", the figures the transport shows.
QString formatTimecode(double seconds);

} // namespace corvana
