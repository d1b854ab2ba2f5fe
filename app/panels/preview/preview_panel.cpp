#include "panels/preview/preview_panel.h"

#include "panels/preview/preview_layout.h"
#include "scenes/caption_painter.h"
#include "scenes/scene_painter.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

PreviewCard::PreviewCard(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_fade(new QVariantAnimation(this))
{
    setMinimumSize(160, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(preview::fadeMilliseconds);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        m_outgoing.reset();
        m_outgoingCard = QPixmap();
        update();
    });
}

bool PreviewCard::fading() const
{
    return m_fade->state() == QAbstractAnimation::Running;
}

QRectF PreviewCard::cardRect() const
{
    const QRectF area = QRectF(rect()).adjusted(24, 20, -24, -8);
    if (m_format.aspect == VideoAspect::widescreen)
        return preview::fitCard(area);
    const QSize pixels = m_format.pixels();
    return preview::fitCard(area, double(pixels.width()) / pixels.height());
}

void PreviewCard::setFormat(const VideoFormat& format)
{
    if (format == m_format)
        return;
    m_format = format;
    m_card = QPixmap();
    m_outgoingCard = QPixmap();
    update();
}

void PreviewCard::setScene(const Scene& scene)
{
    if (m_hasScene && scene == m_scene)
        return;
    const bool crossFade = m_hasScene && scene.id != m_scene.id;
    if (crossFade) {
        m_outgoing = m_scene;
        m_outgoingCard = m_card;
        m_fade->stop();
        m_fade->start();
    }
    m_scene = scene;
    m_hasScene = true;
    m_card = QPixmap();
    update();
}

void PreviewCard::resizeEvent(QResizeEvent* /*event*/)
{
    m_card = QPixmap();
    m_outgoingCard = QPixmap();
}

QPixmap PreviewCard::render(const Scene& scene)
{
    const QRectF card = cardRect();
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (card.size() * dpr).toSize().expandedTo(QSize(1, 1));
    const QRectF bounds(QPointF(0.5, 0.5), card.size() - QSizeF(1, 1));
    SceneCardStyle style;
    style.textFamily = m_theme.textFamily;
    style.figuresFamily = m_theme.figuresFamily;
    style.pixelsText = m_format.pixelsText();
    // The widescreen card is drawn at its design size; a taller one by its short side, so its
    // type follows the card as the video's does.
    if (m_format.aspect != VideoAspect::widescreen)
        style.scale = std::min(card.width(), card.height()) / 360.0;
    const BackdropKey key{scene.accent, scene.type, pixels, dpr, style.scale};
    if (m_backdrop.isNull() || key != m_backdropKey) {
        m_backdrop = QPixmap(pixels);
        m_backdrop.setDevicePixelRatio(dpr);
        m_backdrop.fill(Qt::transparent);
        QPainter painter(&m_backdrop);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paintSceneBackdrop(painter, bounds, scene, style);
        m_backdropKey = key;
    }
    QPixmap pixmap = m_backdrop; // painting on it detaches it from the cached backdrop
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintSceneContent(painter, bounds, scene, style);
    return pixmap;
}

void PreviewCard::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    if (!m_hasScene)
        return;
    const QRectF card = cardRect();
    if (m_card.isNull())
        m_card = render(m_scene);
    if (!fading()) {
        painter.drawPixmap(card.topLeft(), m_card);
        if (!m_caption.isEmpty())
            paintCaption(painter, captionFrame(card), m_caption, m_theme.textFamily);
        return;
    }
    if (m_outgoingCard.isNull() && m_outgoing)
        m_outgoingCard = render(*m_outgoing);
    const preview::Fade fade = preview::fadeAt(m_fade->currentValue().toDouble());
    painter.setOpacity(fade.outgoing);
    painter.drawPixmap(card.topLeft(), m_outgoingCard);
    painter.setOpacity(fade.incoming);
    painter.drawPixmap(card.topLeft(), m_card);
    if (!m_caption.isEmpty()) {
        painter.setOpacity(1.0);
        paintCaption(painter, captionFrame(card), m_caption, m_theme.textFamily);
    }
}

QRectF PreviewCard::captionFrame(const QRectF& card) const
{
    // The card's size label ("1920 × 1080 · live preview") sits in the bottom band where the
    // caption goes: the caption keeps above it (the label's inset and line, the same on every
    // card, as the label is the studio's and not the video's).
    return card.adjusted(0, 0, 0, -30);
}

void PreviewCard::setCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    update();
}

ScrubSlider::ScrubSlider(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(20);
    setCursor(Qt::PointingHandCursor);
    setEnabled(false);
}

void ScrubSlider::setRange(double totalSeconds)
{
    const double total = std::max(0.0, totalSeconds);
    if (total == m_total)
        return;
    m_total = total;
    setEnabled(m_total > 0);
    setValue(m_value);
    update();
}

void ScrubSlider::setValue(double seconds)
{
    const double value = preview::sliderValue(seconds, m_total);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void ScrubSlider::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double x = preview::sliderPosition(m_value, m_total, width());
    const double mid = height() / 2.0;
    const double half = preview::sliderThumb / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(toColor(palette::slate));
    painter.drawRoundedRect(QRectF(half, mid - 1.5, std::max(0.0, width() - 2 * half), 3), 1.5,
                            1.5);
    const QColor accent = toColor(isEnabled() ? palette::cyan : palette::slateDim);
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(half, mid - 1.5, std::max(0.0, x - half), 3), 1.5, 1.5);
    painter.drawEllipse(QPointF(x, mid), half, half);
}

void ScrubSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_total <= 0)
        return;
    Q_EMIT scrubbed(preview::sliderValueAt(event->position().x(), m_total, width()));
}

void ScrubSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_total <= 0)
        return;
    Q_EMIT scrubbed(preview::sliderValueAt(event->position().x(), m_total, width()));
}

PreviewPanel::PreviewPanel(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_card(new PreviewCard(theme, this))
    , m_play(new QToolButton(this))
    , m_time(new QLabel(this))
    , m_slider(new ScrubSlider(this))
    , m_total(new QLabel(this))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, toColor(palette::ink));
    setPalette(pal);

    m_play->setObjectName(u"playPause"_s);
    m_play->setAutoRaise(true);
    m_play->setIconSize(QSize(28, 28));
    m_play->setCursor(Qt::PointingHandCursor);
    m_play->setIcon(m_theme.icon(glyph::playCircle, palette::cyan, 28));
    m_play->setToolTip(u"Play"_s);
    m_play->setObjectName(u"previewPlay"_s);
    connect(m_play, &QToolButton::clicked, this, &PreviewPanel::togglePlayClicked);

    m_time->setFont(m_theme.figuresFont(12));
    kit::setTone(m_time, kit::Tone::primary);
    m_time->setText(preview::formatTime(0));
    m_total->setFont(m_theme.figuresFont(12));
    kit::setTone(m_total, kit::Tone::secondary);
    m_total->setText(preview::formatTime(0));
    connect(m_slider, &ScrubSlider::scrubbed, this, &PreviewPanel::scrubbed);

    auto* speaker = new QLabel(this);
    speaker->setPixmap(m_theme.icon(glyph::volumeUp, palette::textSecondary, 18).pixmap(18, 18));

    auto* transport = new QHBoxLayout;
    transport->setContentsMargins(20, 6, 20, 10);
    transport->setSpacing(12);
    transport->addWidget(m_play);
    transport->addWidget(m_time);
    transport->addWidget(m_slider, 1);
    transport->addWidget(m_total);
    transport->addWidget(speaker);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_card, 1);
    layout->addLayout(transport);
}

void PreviewPanel::setScene(const Scene& scene)
{
    m_card->setScene(scene);
}

void PreviewPanel::setFormat(const VideoFormat& format)
{
    m_card->setFormat(format);
}

void PreviewPanel::setCaption(const QString& caption)
{
    m_card->setCaption(caption);
}

void PreviewPanel::setPlayback(double playhead, double totalSeconds, bool playing)
{
    if (playing != m_playingShown || m_play->toolTip().isEmpty()) {
        m_playingShown = playing;
        m_play->setIcon(
            m_theme.icon(playing ? glyph::pauseCircle : glyph::playCircle, palette::cyan, 28));
        m_play->setToolTip(playing ? u"Pause"_s : u"Play"_s);
    }
    m_playing = playing;
    const QString time = preview::formatTime(playhead);
    if (m_time->text() != time)
        m_time->setText(time);
    const QString total = preview::formatTime(totalSeconds);
    if (m_total->text() != total)
        m_total->setText(total);
    m_slider->setRange(totalSeconds);
    m_slider->setValue(playhead);
}

} // namespace corvana
