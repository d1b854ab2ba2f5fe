#pragma once

#include "models/studio_models.h"
#include "scenes/scene_painter.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace corvana {

struct AppTheme;

// The card of one scene in the video's shape, cross-fading over 350 ms when the scene's id changes;
// edits to the same scene redraw in place. The card is drawn by the shared scene painter and
// cached.
class PreviewCard final : public QWidget {
    Q_OBJECT

public:
    explicit PreviewCard(const AppTheme& theme, QWidget* parent = nullptr);

    void setScene(const Scene& scene);
    // The video's format: the card takes its shape and names its size.
    void setFormat(const VideoFormat& format);
    [[nodiscard]] const Scene& scene() const { return m_scene; }
    // The caption drawn over the card, as the video burns it in; empty for none.
    void setCaption(const QString& caption);
    [[nodiscard]] const QString& caption() const { return m_caption; }
    // What the scene shows behind its texts: `image` (a picture, or a clip's frame) covers the
    // card, darkened as the video darkens it; a null image keeps the designed backdrop, with a
    // small warning when `missing` (the scene's file is not in the library).
    void setBackground(const QImage& image, bool missing = false);
    [[nodiscard]] const QImage& background() const { return m_background; }
    [[nodiscard]] bool backgroundMissing() const { return m_backgroundMissing; }
    [[nodiscard]] bool fading() const;
    [[nodiscard]] QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The card's frame in its own pixmap, and how it is drawn there.
    struct Frame {
        QRectF bounds;
        QSize pixels;
        qreal dpr = 1.0;
        SceneCardStyle style;
    };
    [[nodiscard]] Frame frame() const;
    QPixmap render(const Scene& scene, std::unique_ptr<SceneContent>* drawn = nullptr);
    // An edit that leaves the backdrop as it is: the band of the card it changes, found by
    // laying the new content out; an empty band when nothing shown changed. Nothing when the
    // card must be drawn afresh.
    [[nodiscard]] std::optional<QRectF> changedBand(const Scene& scene, const SceneContent& next,
                                                    const Frame& frame) const;
    void redrawBand();
    void paintBackground(QPainter& painter, const QRectF& bounds, double scale) const;
    // Where the caption is drawn: the card above its size label.
    [[nodiscard]] QRectF captionFrame(const QRectF& card) const;

    // The backdrop (fill, accent glow, border, type tag) depends on none of the texts: typing
    // repaints only what lies on it.
    struct BackdropKey {
        Argb accent = 0;
        QString type;
        QSize pixels;
        qreal dpr = 0;
        double scale = 1.0;
        friend bool operator==(const BackdropKey&, const BackdropKey&) = default;
    };

    const AppTheme& m_theme;
    Scene m_scene;
    std::optional<Scene> m_outgoing;
    QPixmap m_card;
    // What m_card shows, so that an edit redraws only the band it changed and lays out again
    // only the texts it changed. An edit waiting for the next paint is laid out already.
    std::unique_ptr<SceneContent> m_shown;
    std::unique_ptr<SceneContent> m_next;
    QRectF m_nextBand;
    double m_nextReach = 0.0;
    QPixmap m_outgoingCard;
    QPixmap m_backdrop;
    BackdropKey m_backdropKey;
    QVariantAnimation* m_fade = nullptr;
    bool m_hasScene = false;
    VideoFormat m_format;
    QString m_caption;
    QImage m_background;
    bool m_backgroundMissing = false;
};

// A thin scrub slider: cyan left of the thumb, slate right of it. Pressing anywhere on it
// scrubs there, and dragging scrubs continuously; disabled when there is nothing to scrub.
class ScrubSlider final : public QWidget {
    Q_OBJECT

public:
    explicit ScrubSlider(QWidget* parent = nullptr);

    void setRange(double totalSeconds);
    void setValue(double seconds);
    [[nodiscard]] double value() const { return m_value; }
    [[nodiscard]] double total() const { return m_total; }
    [[nodiscard]] QSize sizeHint() const override { return {200, 20}; }

Q_SIGNALS:
    void scrubbed(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    double m_total = 0;
    double m_value = 0;
};

// The preview stage: the selected scene's card above the transport row (play/pause, the
// playhead time, the scrub slider, the total time). Holds no project data; reports the play
// button and the slider through one signal each.
class PreviewPanel final : public QWidget {
    Q_OBJECT

public:
    explicit PreviewPanel(const AppTheme& theme, QWidget* parent = nullptr);

    void setScene(const Scene& scene);
    void setFormat(const VideoFormat& format);
    void setPlayback(double playhead, double totalSeconds, bool playing);
    void setCaption(const QString& caption);
    void setBackground(const QImage& image, bool missing = false);

    [[nodiscard]] PreviewCard* card() const { return m_card; }
    [[nodiscard]] ScrubSlider* slider() const { return m_slider; }
    [[nodiscard]] QToolButton* playButton() const { return m_play; }

Q_SIGNALS:
    void togglePlayClicked();
    void scrubbed(double seconds);

private:
    const AppTheme& m_theme;
    PreviewCard* m_card;
    QToolButton* m_play;
    QLabel* m_time;
    ScrubSlider* m_slider;
    QLabel* m_total;
    bool m_playing = false;
    bool m_playingShown = false;
};

} // namespace corvana
