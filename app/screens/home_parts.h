#pragma once

#include "models/catalog.h"
#include "models/studio_models.h"
#include "services/updates/update_checker.h"
#include "theme/icons.h"
#include "theme/widget_kit.h"

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QTimer>

class QLineEdit;
class QToolButton;

namespace corvana {

enum class MediaPhase;

// The display parts of the home screen. Each shows the plain values it is given and reports
// each user action through one signal; none holds project data or calls a service.

// One line of plain text, cut with an ellipsis when it does not fit.
class ElidedLabel final : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(QString text = {}, QWidget* parent = nullptr);
    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }
    // The text as painted at the current width.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// A glyph of the icon font in one colour.
QLabel* iconLabel(Icon icon, kit::Tone tone, int pixelSize, QWidget* parent);

// Product icon, title and subtitle, and the Settings button.
class HomeHeader final : public QWidget {
    Q_OBJECT

public:
    explicit HomeHeader(const AppTheme& theme, QWidget* parent = nullptr);

Q_SIGNALS:
    void settingsClicked();
};

// "Version X is available · notes" with a Download button, enabled only for a web address.
class UpdateBanner final : public QFrame {
    Q_OBJECT

public:
    UpdateBanner(const AppTheme& theme, const UpdateInfo& update, QWidget* parent = nullptr);
    [[nodiscard]] QPushButton* downloadButton() const { return m_download; }
    [[nodiscard]] QString text() const;

Q_SIGNALS:
    void downloadClicked();

private:
    QLabel* m_text;
    QPushButton* m_download;
};

// The brief field and the Create button; while planning both are disabled, the button reads
// "Planning…" with a spinner and a line under the field counts the seconds.
class NewProjectCard final : public QFrame {
    Q_OBJECT

public:
    explicit NewProjectCard(const AppTheme& theme, QWidget* parent = nullptr);
    void setPlanning(bool planning, int seconds);
    [[nodiscard]] QLineEdit* briefField() const { return m_brief; }
    [[nodiscard]] QPushButton* createButton() const { return m_create; }
    [[nodiscard]] QPushButton* scriptButton() const { return m_script; }
    [[nodiscard]] QLabel* progressLine() const { return m_progress; }

Q_SIGNALS:
    void createRequested(const QString& brief);
    void scriptRequested();

private:
    void showSpinnerFrame();

    QLineEdit* m_brief;
    QPushButton* m_create;
    QPushButton* m_script;
    QLabel* m_progress;
    QTimer m_spinner;
    int m_spinnerStep = 0;
};

// A status pill: a dot and a label in one colour, on a patch of that colour.
class StatusPill final : public QWidget {
    Q_OBJECT

public:
    explicit StatusPill(const AppTheme& theme, QWidget* parent = nullptr);
    void setLook(const QString& label, quint32 color);
    [[nodiscard]] const QString& label() const { return m_label; }
    [[nodiscard]] quint32 color() const { return m_color; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    quint32 m_color = 0;
};

// "Local engine" with the Agent and "Voice + Render" pills and, when the media tools are
// neither up nor starting, a Start button.
class EngineStatus final : public QFrame {
    Q_OBJECT

public:
    explicit EngineStatus(const AppTheme& theme, QWidget* parent = nullptr);
    void setStatus(bool agentReady, MediaPhase mediaPhase);
    [[nodiscard]] StatusPill* agentPill() const { return m_agent; }
    [[nodiscard]] StatusPill* mediaPill() const { return m_media; }
    [[nodiscard]] QPushButton* startButton() const { return m_start; }

Q_SIGNALS:
    void startClicked();

private:
    StatusPill* m_agent;
    StatusPill* m_media;
    QPushButton* m_start;
};

// A small capital caption over a section.
QLabel* sectionLabel(const AppTheme& theme, const QString& text, QWidget* parent);

// One card per capability, three to a row, in catalog order.
class CapabilityGrid final : public QWidget {
    Q_OBJECT

public:
    CapabilityGrid(const AppTheme& theme, const QList<Capability>& capabilities,
                   QWidget* parent = nullptr);
};

// One saved project: tile, name, subtitle, "Play render" when it has one, chevron. A click
// anywhere but on Play opens it.
class ProjectRow final : public QFrame {
    Q_OBJECT

public:
    ProjectRow(const AppTheme& theme, const StudioProject& project, const QString& subtitle,
               QWidget* parent = nullptr);
    // Nothing when the project has no render.
    [[nodiscard]] QToolButton* playButton() const { return m_play; }
    [[nodiscard]] ElidedLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* subtitleLabel() const { return m_subtitle; }
    [[nodiscard]] QLabel* tileIcon() const { return m_tile; }

Q_SIGNALS:
    void opened();
    void playClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_tile;
    ElidedLabel* m_name;
    QLabel* m_subtitle;
    QToolButton* m_play = nullptr;
    bool m_pressed = false;
};

// The saved projects, or a panel inviting the first one.
class ProjectList final : public QWidget {
    Q_OBJECT

public:
    explicit ProjectList(const AppTheme& theme, QWidget* parent = nullptr);
    // `subtitles` holds one line per project.
    void setProjects(const QList<StudioProject>& projects, const QStringList& subtitles);
    [[nodiscard]] QList<ProjectRow*> rows() const { return m_rows; }
    [[nodiscard]] QWidget* emptyPanel() const { return m_empty; }

Q_SIGNALS:
    void openRequested(qsizetype index);
    void playRequested(qsizetype index);

private:
    const AppTheme& m_theme;
    QWidget* m_empty = nullptr;
    QList<ProjectRow*> m_rows;
};

} // namespace corvana
