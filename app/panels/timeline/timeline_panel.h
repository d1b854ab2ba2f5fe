#pragma once

#include "models/studio_models.h"
#include "panels/timeline/timeline_layout.h"

#include <QPixmap>
#include <QWidget>

namespace corvana {

struct AppTheme;

// The strip across the bottom of the studio: the pipeline's stage track, the scenes as blocks
// by duration on the video track, their narration on the audio track, and the playhead. Paints
// from plain values with timeline::layout and reports a click on a block through one signal.
// Everything but the playhead is cached, so a playback frame paints one picture and a line.
class TimelinePanel final : public QWidget {
    Q_OBJECT

public:
    explicit TimelinePanel(const AppTheme& theme, QWidget* parent = nullptr);

    void setScenes(const QList<Scene>& scenes, int selected);
    void setStage(int stage);
    void setPlayhead(double playhead, double totalSeconds);
    // The project's music bed as the lane under the tracks shows it; none hides the lane.
    void setMusic(const std::optional<timeline::MusicLane>& music);

    [[nodiscard]] timeline::Layout currentLayout() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void sceneClicked(int index);
    // A gallery picture or clip dropped on a scene's block: that scene's new background.
    void backgroundDropped(int index, const corvana::SceneBackground& background);
    // A gallery music item dropped over the tracks: the project's new bed (its library name).
    void musicDropped(const QString& file);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Where the drag of `event` would land now (none for data that is not a gallery item).
    [[nodiscard]] timeline::DropTarget dropTargetOf(const QDropEvent& event) const;
    void showDropTarget(const timeline::DropTarget& target);
    void paintMusicLane(QPainter& painter, const timeline::Layout& layout) const;
    // Paints what is not the playhead; with an `only` area, just what reaches into it (the
    // painter clipped to it), which leaves those pixels as a full repaint would.
    void paintStatic(QPainter& painter, const timeline::Layout& layout,
                     const QRegion* only = nullptr) const;
    void paintStageTrack(QPainter& painter, const QRectF& track) const;
    void paintBlock(QPainter& painter, const QRectF& block, const Scene& scene, bool selected,
                    bool narration) const;
    void invalidate();

    const AppTheme& m_theme;
    QList<Scene> m_scenes;
    int m_selected = 0;
    int m_stage = 0;
    double m_playhead = 0;
    double m_total = 0;
    std::optional<timeline::MusicLane> m_music;
    timeline::DropTarget m_dropShown; // outlined over the cache while a drag hovers
    QPixmap m_cache;
    QRegion m_stale; // of the cache, repainted on the next paint
};

} // namespace corvana
