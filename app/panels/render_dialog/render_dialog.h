#pragma once

#include "models/media_item.h"
#include "models/studio_models.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace corvana {

struct AppTheme;
class ButtonSpinner;

// What the render dialog shows, as plain values.
struct RenderDialogView {
    enum class Phase { rendering, done, error, cancelled };
    Phase phase = Phase::rendering;
    QString runtime;
    // The short side of the video made: "1080p", "720p" for a draft.
    QString frame = QStringLiteral("1080p");
    // The quality rendered at, "standard" or "draft"; whether the runtime makes drafts, and
    // whether another quality takes a click now (while rendering).
    QString quality = QStringLiteral("standard");
    bool draftsOffered = true;
    bool qualityChoosable = false;
    // The line under the bar: "Compositing 5 scenes with ffmpeg + narration…".
    QString renderingText;
    int stepCount = 1;
    int stepsDone = 0;
    // "Scene 2 of 5 · encoding"; empty before the first report.
    QString progressLine;
    // Once done: the file's name, its path and "23s · 4180 KB".
    QString fileName;
    QString filePath;
    QString summary;
    QString errorText;
    // The failed render found the media tools not running: "Start & retry" is on offer.
    bool mediaDown = false;
    // "Start & retry" is under way.
    bool starting = false;
    // The music bed the render mixes in, and whether another may be chosen now.
    std::optional<MusicBed> music;
    bool musicChoosable = false;
};

// The modal window in which a render happens, with the quality it renders at (standard or a
// draft, which can be changed while it renders): rendering (a bar of scenes done and the step
// under way), done (the file, with Reveal, Save a copy, Play and Done), failed (the render's own
// message, with Close, and "Start & retry" when the media tools are not running) or cancelled.
// Paints what it is shown and reports each action; whoever runs the render listens.
class RenderDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int dialogWidth = 460;

    explicit RenderDialog(const AppTheme& theme, QWidget* parent = nullptr);

    void setView(const RenderDialogView& view);
    // The library's items (all kinds): its music is offered as the bed. The row shows once there
    // is music to choose or a bed is set.
    void setMediaItems(const QList<MediaItem>& items);
    [[nodiscard]] QComboBox* musicBox() const { return m_music; }
    [[nodiscard]] QDoubleSpinBox* musicVolumeBox() const { return m_musicVolume; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* bodyLabel() const { return m_body; }
    [[nodiscard]] QLabel* progressLabel() const { return m_progressLine; }
    [[nodiscard]] QProgressBar* progressBar() const { return m_bar; }
    [[nodiscard]] QLabel* fileLabel() const { return m_file; }
    [[nodiscard]] QLabel* summaryLabel() const { return m_summary; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }
    [[nodiscard]] QLabel* mediaHintLabel() const { return m_mediaHint; }
    [[nodiscard]] QLabel* runtimeLabel() const { return m_runtime; }
    [[nodiscard]] QWidget* qualityPicker() const { return m_qualityPicker; }
    // The picker's segment for "standard" or "draft".
    [[nodiscard]] QToolButton* qualityButton(const QString& quality) const;
    // The action buttons by caption: "Cancel", "Reveal", "Save a copy", "Play", "Done",
    // "Close", "Start & retry".
    [[nodiscard]] QPushButton* button(const QString& caption) const;

Q_SIGNALS:
    void revealRequested();
    void saveCopyRequested();
    void playRequested();
    void retryRequested();
    // Another bed (or none) was chosen, or the bed's volume changed.
    void musicChosen(const std::optional<corvana::MusicBed>& music);
    // A segment of the quality picker other than the current quality: "standard" or "draft".
    void qualityChosen(const QString& quality);
    // The dialog closes, by any of its buttons or the window's close: a render still running is
    // to be cancelled.
    void closing();

protected:
    void done(int result) override;

private:
    void updateMusicRow();

    const AppTheme& m_theme;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_runtime;
    QWidget* m_qualityPicker;
    QList<QToolButton*> m_qualityButtons;
    QString m_quality;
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
    QWidget* m_musicRow = nullptr;
    QComboBox* m_music = nullptr;
    QDoubleSpinBox* m_musicVolume = nullptr;
    QList<MediaItem> m_mediaItems;
    std::optional<MusicBed> m_shownMusic;
    bool m_musicChoosable = false;
    bool m_updatingMusic = false;
};

} // namespace corvana
