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

    [[nodiscard]] timeline::Layout currentLayout() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void sceneClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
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
    QPixmap m_cache;
    QRegion m_stale; // of the cache, repainted on the next paint
};

} // namespace corvana
