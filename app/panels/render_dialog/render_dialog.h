#pragma once

#include "state/render_run.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace corvana {

struct AppTheme;
class ButtonSpinner;

// The modal window in which a render happens: rendering (a bar of scenes done and the step
// under way), done (the file, with Reveal, Save a copy, Play and Done), failed (the render's own
// message, with Close, and "Start & retry" when the media tools are not running) or cancelled.
// Paints its RenderRun and hands it every action; closing it cancels a render that is still
// running.
class RenderDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int dialogWidth = 460;

    // Takes ownership of `run`; starts the render once shown.
    RenderDialog(const AppTheme& theme, RenderRun* run, QWidget* parent = nullptr);
    ~RenderDialog() override;

    [[nodiscard]] RenderRun& run() const { return *m_run; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* bodyLabel() const { return m_body; }
    [[nodiscard]] QLabel* progressLabel() const { return m_progressLine; }
    [[nodiscard]] QProgressBar* progressBar() const { return m_bar; }
    [[nodiscard]] QLabel* fileLabel() const { return m_file; }
    [[nodiscard]] QLabel* summaryLabel() const { return m_summary; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }
    [[nodiscard]] QLabel* mediaHintLabel() const { return m_mediaHint; }
    // The action buttons by caption: "Cancel", "Reveal", "Save a copy", "Play", "Done",
    // "Close", "Start & retry".
    [[nodiscard]] QPushButton* button(const QString& caption) const;

    // Starts the render and shows the dialog above its parent. Not window-modal: a modal dialog
    // would make the toolkit drop the window's close requests, so quitting during a render could
    // not even ask; the parent keeps its own input away meanwhile.
    void start();

protected:
    void done(int result) override;

private:
    void refresh();

    const AppTheme& m_theme;
    RenderRun* m_run;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_runtime;
    QWidget* m_rendering;
    QProgressBar* m_bar;
    QLabel* m_body;
    QLabel* m_progressLine;
    QWidget* m_done;
    QLabel* m_file;
    QLabel* m_summary;
    QLabel* m_error;
    QLabel* m_mediaHint;
    QPushButton* m_cancel;
    QPushButton* m_reveal;
    QPushButton* m_save;
    QPushButton* m_play;
    QPushButton* m_finish;
    QPushButton* m_close;
    QPushButton* m_retry;
    ButtonSpinner* m_retrySpinner;
};

} // namespace corvana
