#pragma once

#include "models/media_item.h"
#include "models/studio_models.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace corvana {

struct AppTheme;

// The chart data editor: one label field and one value field per datum. It keeps its fields
// (and so the caret) while the same scene keeps as many data, and seeds them anew otherwise.
class ChartDataEditor final : public QWidget {
    Q_OBJECT

public:
    explicit ChartDataEditor(const AppTheme& theme, QWidget* parent = nullptr);

    void setData(const QString& sceneId, const QList<ChartDatum>& data, Argb accent);

    [[nodiscard]] qsizetype rowCount() const { return m_rows.size(); }
    [[nodiscard]] QLineEdit* labelField(qsizetype row) const { return m_rows.at(row).label; }
    [[nodiscard]] QLineEdit* valueField(qsizetype row) const { return m_rows.at(row).value; }
    [[nodiscard]] QToolButton* removeButton(qsizetype row) const { return m_rows.at(row).remove; }
    [[nodiscard]] QToolButton* addButton() const { return m_add; }

Q_SIGNALS:
    void dataEdited(const QList<ChartDatum>& data);
    // A label or value field was left (or Return pressed in it).
    void fieldLeft();

private:
    struct Row {
        QWidget* container;
        QLabel* square;
        QLineEdit* label;
        QLineEdit* value;
        QToolButton* remove;
    };
    void seed();
    void emitFromFields();

    const AppTheme& m_theme;
    QString m_sceneId;
    QList<ChartDatum> m_data;
    Argb m_accent = 0;
    bool m_seeded = false;
    QList<Row> m_rows;
    QVBoxLayout* m_rowsLayout;
    QToolButton* m_add;
};

// Everything the scene editor shows, handed in by the studio on every change.
struct SceneEditorInputs {
    QString stageName;
    QString approveLabel;
    QString voice;
    QStringList voices;
    QString runtime;
    QStringList runtimes;
    // The last render's file name (empty: none); with renderOutdated and renderDraft below,
    // whether the project changed since and whether it is a draft; shown at the publish stage.
    QString renderName;
    // The library's items, all kinds, most recent first: the pictures and clips are offered as
    // the scene's background, the music (at compose) as the project's bed.
    QList<MediaItem> media;
    std::optional<MusicBed> music;
    Scene scene;
    int index = 0;
    int count = 1;
    VideoFormat format;
    bool narrating = false;
    bool revising = false;
    bool captions = false;
    bool canUndo = false;
    bool canRedo = false;
    bool renderOutdated = false;
    bool renderDraft = false;
};

// The fixed-width column on the right of the studio (captioned "Inspector" on screen): scene
// operations, the selected scene's fields, and the approval gate. Owns no project data; every
// control reports through exactly one signal, and an edit carries the scene it was typed for.
class SceneEditorPanel final : public QWidget {
    Q_OBJECT

public:
    explicit SceneEditorPanel(const AppTheme& theme, QWidget* parent = nullptr);

    void setInputs(const SceneEditorInputs& inputs);

    // For tests and the screen: the controls by role.
    [[nodiscard]] QToolButton* moveLeftButton() const { return m_moveLeft; }
    [[nodiscard]] QToolButton* moveRightButton() const { return m_moveRight; }
    [[nodiscard]] QToolButton* addButton() const { return m_add; }
    [[nodiscard]] QToolButton* deleteButton() const { return m_delete; }
    [[nodiscard]] QToolButton* durationMinus() const { return m_minus; }
    [[nodiscard]] QToolButton* durationPlus() const { return m_plus; }
    [[nodiscard]] QLabel* durationLabel() const { return m_duration; }
    [[nodiscard]] QLineEdit* headlineField() const { return m_headline; }
    [[nodiscard]] QPlainTextEdit* subtitleField() const { return m_subtitle; }
    [[nodiscard]] QPlainTextEdit* voiceoverField() const { return m_voiceover; }
    [[nodiscard]] QLabel* spokenLabel() const { return m_spoken; }
    [[nodiscard]] QToolButton* swatch(int index) const { return m_swatches.at(index); }
    [[nodiscard]] ChartDataEditor* chartEditor() const { return m_chart; }
    [[nodiscard]] QList<QToolButton*> runtimeButtons() const { return m_runtimeButtons; }
    [[nodiscard]] QComboBox* voiceBox() const { return m_voice; }
    [[nodiscard]] QComboBox* formatBox() const { return m_format; }
    [[nodiscard]] QCheckBox* captionsBox() const { return m_captions; }
    [[nodiscard]] QPushButton* narrateButton() const { return m_narrate; }
    [[nodiscard]] QPushButton* approveButton() const { return m_approve; }
    [[nodiscard]] QLabel* publishCard() const { return m_publish; }
    [[nodiscard]] QPushButton* reviseButton() const { return m_revise; }
    [[nodiscard]] QPushButton* undoButton() const { return m_undo; }
    [[nodiscard]] QPushButton* redoButton() const { return m_redo; }
    // The Background row: "None" first, then one tile per picture or clip; and where a clip
    // starts.
    [[nodiscard]] QList<QToolButton*> backgroundTiles() const { return m_backgroundTiles; }
    [[nodiscard]] QDoubleSpinBox* clipStartBox() const { return m_clipStart; }
    [[nodiscard]] QLabel* backgroundNote() const { return m_backgroundNote; }
    // The compose gate's music bed and its volume.
    [[nodiscard]] QComboBox* musicBox() const { return m_music; }
    [[nodiscard]] QDoubleSpinBox* musicVolumeBox() const { return m_musicVolume; }

Q_SIGNALS:
    void moveLeftClicked();
    void moveRightClicked();
    void addClicked();
    void deleteClicked();
    void durationRequested(double seconds);
    void sceneEdited(const corvana::Scene& scene);
    // A text field was left: typing there is over.
    void fieldLeft();
    void runtimeChosen(const QString& runtime);
    void voiceChosen(const QString& voice);
    void formatChosen(const corvana::VideoFormat& format);
    void captionsToggled(bool on);
    // The selected scene's background: none (the designed backdrop) or a picture or clip.
    void backgroundChosen(const std::optional<corvana::SceneBackground>& background);
    // The project's music bed: none or a Music gallery item at a volume.
    void musicChosen(const std::optional<corvana::MusicBed>& music);
    void narrateClicked();
    void approveClicked();
    void reviseClicked();
    void undoClicked();
    void redoClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildBody();
    QWidget* buildGate();
    void updateRuntimePicker();
    void updateSwatches();
    void updateBackgroundRow(bool itemsChanged);
    void updateMusicRow();
    void emitMusic();

    const AppTheme& m_theme;
    SceneEditorInputs m_in;
    bool m_updating = false;
    bool m_swatchesStyled = false;

    QLabel* m_stage = nullptr;
    QLabel* m_counter = nullptr;
    QToolButton* m_moveLeft = nullptr;
    QToolButton* m_moveRight = nullptr;
    QToolButton* m_add = nullptr;
    QToolButton* m_delete = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_type = nullptr;
    QLabel* m_duration = nullptr;
    QToolButton* m_minus = nullptr;
    QToolButton* m_plus = nullptr;
    QLineEdit* m_headline = nullptr;
    QPlainTextEdit* m_subtitle = nullptr;
    QPlainTextEdit* m_voiceover = nullptr;
    QLabel* m_spoken = nullptr;
    QList<QToolButton*> m_swatches;
    QWidget* m_chartSection = nullptr;
    ChartDataEditor* m_chart = nullptr;

    QWidget* m_runtimeRow = nullptr;
    QList<QToolButton*> m_runtimeButtons;
    QStringList m_runtimeKeys;
    QWidget* m_voiceRow = nullptr;
    QComboBox* m_voice = nullptr;
    QComboBox* m_format = nullptr;
    QCheckBox* m_captions = nullptr;
    QPushButton* m_narrate = nullptr;
    QLabel* m_publish = nullptr;
    QPushButton* m_approve = nullptr;
    QPushButton* m_revise = nullptr;
    QPushButton* m_undo = nullptr;
    QPushButton* m_redo = nullptr;

    QWidget* m_backgroundSection = nullptr;
    QWidget* m_backgroundGrid = nullptr;
    QList<QToolButton*> m_backgroundTiles;
    QList<MediaItem> m_backgroundItems; // the tiles after "None"
    QWidget* m_clipStartRow = nullptr;
    QDoubleSpinBox* m_clipStart = nullptr;
    QLabel* m_backgroundNote = nullptr;
    QWidget* m_musicRow = nullptr;
    QComboBox* m_music = nullptr;
    QDoubleSpinBox* m_musicVolume = nullptr;
};

} // namespace corvana
