#pragma once

#include "models/provider_status.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace corvana {

struct AppTheme;
class Spinner;

// The project name in a rounded chip with a chevron, cut with an ellipsis to the width given.
// A click opens the project menu.
class ProjectChip final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ProjectChip(const AppTheme& theme, QWidget* parent = nullptr);
    void setName(const QString& name);
    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] int naturalWidth() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const AppTheme& m_theme;
    QString m_name;
};

// The agent and media indicator: one clickable area with two dots (or a spinner while the
// media provider starts) and their labels.
class ServiceStatus final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ServiceStatus(const AppTheme& theme, QWidget* parent = nullptr);
    void setStatus(bool agentReady, MediaPhase media);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const AppTheme& m_theme;
    bool m_agentReady = false;
    MediaPhase m_media = MediaPhase::unknown;
    Spinner* m_spinner;
};

// The strip across the top of the studio: home, the wordmark, the project chip, the service
// indicator, the "Local · free" pill, Render and Settings. One signal per action.
class TopBar final : public QWidget {
    Q_OBJECT

public:
    explicit TopBar(const AppTheme& theme, QWidget* parent = nullptr);

    void setProjectName(const QString& name);
    void setProviderStatus(bool agentReady, MediaPhase media);

    [[nodiscard]] QToolButton* homeButton() const { return m_home; }
    [[nodiscard]] ProjectChip* projectChip() const { return m_chip; }
    [[nodiscard]] ServiceStatus* serviceStatus() const { return m_status; }
    [[nodiscard]] QLabel* localChip() const { return m_local; }
    [[nodiscard]] QPushButton* renderButton() const { return m_render; }
    [[nodiscard]] QToolButton* settingsButton() const { return m_settings; }

protected:
    void resizeEvent(QResizeEvent* event) override;

Q_SIGNALS:
    void homeClicked();
    void projectClicked();
    void serviceClicked();
    void renderClicked();
    void settingsClicked();

private:
    QToolButton* m_home;
    ProjectChip* m_chip;
    ServiceStatus* m_status;
    QLabel* m_local;
    QPushButton* m_render;
    QToolButton* m_settings;
};

} // namespace corvana
