#pragma once

#include "models/media_item.h"

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvana {

struct AppTheme;

// The import under way in a gallery, as it is shown.
struct GalleryProgress {
    QString name;
    double progress = 0.0;
    int index = 0;
    int count = 1;
};

// What one gallery shows: its files (most recent first), the import under way and the files
// the latest import refused.
struct GalleryInputs {
    QList<MediaItem> items;
    std::optional<GalleryProgress> importing;
    bool busy = false; // files of this kind wait to be imported
    QStringList refusals;
};

// The Images, Clips or Music gallery: an Import button, the import's progress, one line per
// refused file, and the files as tiles of thumbnail, name and length. Files dropped on it are
// imported; a tile is dragged as a MediaDrag and removed through its button or context menu.
class MediaGallery final : public QWidget {
    Q_OBJECT

public:
    MediaGallery(const AppTheme& theme, MediaKind kind, QWidget* parent = nullptr);

    void setInputs(const GalleryInputs& inputs);
    [[nodiscard]] MediaKind kind() const { return m_kind; }

    // Opens the file dialog; the files chosen go out through importRequested.
    void openImportDialog();

    [[nodiscard]] QPushButton* importButton() const { return m_import; }
    [[nodiscard]] QLabel* progressLabel() const { return m_progressText; }
    [[nodiscard]] QProgressBar* progressBar() const { return m_progressBar; }
    [[nodiscard]] QWidget* refusalBox() const { return m_refusals; }
    [[nodiscard]] QWidget* emptyState() const { return m_empty; }
    [[nodiscard]] const QList<QWidget*>& tiles() const { return m_tiles; }
    [[nodiscard]] QFileDialog* importDialog() const { return m_dialog; }

Q_SIGNALS:
    void importRequested(corvana::MediaKind kind, const QStringList& paths);
    void removeRequested(const corvana::MediaItem& item);
    void refusalsDismissed(corvana::MediaKind kind);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void rebuildTiles();
    void setDropping(bool dropping);

    const AppTheme& m_theme;
    MediaKind m_kind;
    GalleryInputs m_inputs;
    QPushButton* m_import;
    QWidget* m_progress;
    QLabel* m_progressText;
    QProgressBar* m_progressBar;
    QWidget* m_refusals;
    QVBoxLayout* m_refusalLines;
    QWidget* m_empty;
    QScrollArea* m_scroll;
    QWidget* m_wellTop = nullptr;
    QWidget* m_wellBottom = nullptr;
    QGridLayout* m_grid;
    QLabel* m_hint;
    QList<QWidget*> m_tiles;
    QPointer<QFileDialog> m_dialog;
};

} // namespace corvana
