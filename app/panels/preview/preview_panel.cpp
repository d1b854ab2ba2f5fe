/*
 * Shows one scene as a card above a transport row and passes clicks and scrubs on as signals. The
 * card's setters compare, store, and either drop a cached pixmap or lay out an edit, then ask for
 * a repaint; paintEvent does the drawing. The card pixmap, the content it shows and the cached
 * backdrop must agree, because an edit may repaint just a strip of the card. On a change of scene,
 * setScene comes before setBackground, so the old card enters the fade with its own picture. The
 * slider moves when its owner sets a value, not when it is dragged.
 */
#include "panels/preview/preview_panel.h"

#include "panels/preview/preview_layout.h"
#include "scenes/caption_painter.h"
#include "scenes/scene_painter.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// Glyphs reach past their line boxes (accents, descenders, a fallback font's taller script):
// half the headline's size, and never less than the card's smaller type.
double glyphReach(double scale, const SceneLayout& before, const SceneLayout& after)
{
    return std::max({16 * scale, before.headlinePixelSize / 2, after.headlinePixelSize / 2});
}

} // namespace

PreviewCard::PreviewCard(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_fade(new QVariantAnimation(this))
{
    // The margins in cardRect leave 112 by 62 of this minimum, enough for a 16:9 card about 110
    // wide, so the card never shrinks to nothing.
    setMinimumSize(160, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(preview::fadeMilliseconds);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The animation has stopped by now, so this last repaint takes the path without a fade and no
    // longer needs the outgoing scene.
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
    // A widget of 688 by 388 leaves an area of 640 by 360, which a widescreen card fills exactly.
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
    // The first scene has nothing to fade from, and an edit keeps its id, so neither starts a
    // fade.
    const bool crossFade = m_hasScene && scene.id != m_scene.id;
    if (crossFade) {
        // Stored before m_scene is overwritten below. m_card may be null here, if it was dropped
        // and not painted since; paintEvent then renders the outgoing card from this copy.
        m_outgoing = m_scene;
        m_outgoingCard = m_card;
        // Restarts a running fade from 0. An early stop does not emit finished, so the handler
        // that clears the outgoing card does not wipe the one just stored.
        m_fade->stop();
        m_fade->start();
    }
    m_scene = scene;
    m_hasScene = true;
    // A strip can be redrawn only on a card that exists, whose content is known, and outside a
    // fade. In the other cases the whole card is dropped below.
    if (!crossFade && !fading() && !m_card.isNull() && m_shown) {
        const Frame f = frame();
        auto next =
            std::make_unique<SceneContent>(f.bounds, scene, f.style, sceneSettled, m_shown.get());
        // The new content is compared with what m_card shows, not with an edit still waiting in
        // m_next. So a later edit can replace a waiting one: its band covers both changes.
        if (const std::optional<QRectF> band = changedBand(scene, *next, f)) {
            // The edit changes nothing visible, or undoes one that was still waiting, such as a
            // letter typed and deleted before a paint. The card is right as it stands, so the
            // waiting edit is dropped.
            if (band->isEmpty()) {
                m_next.reset();
                return;
            }
            // Both layouts are read here, before `next` is moved from and before redrawBand
            // replaces m_shown.
            m_nextReach = glyphReach(f.style.scale, m_shown->layout(), next->layout());
            m_next = std::move(next);
            m_nextBand = *band;
            const QRectF card = cardRect();
            // The band is relative to the card, the update to the widget. The extra pixel on each
            // side covers a card whose corner falls between pixels.
            update(QRectF(card.topLeft() + band->topLeft(), band->size())
                       .toAlignedRect()
                       .adjusted(-1, -1, 1, 1));
            return;
        }
    }
    m_next.reset();
    m_card = QPixmap();
    update();
}

void PreviewCard::resizeEvent(QResizeEvent* /*event*/)
{
    // Both pixmaps fit the old size. The backdrop need not be dropped, as its key holds the pixel
    // size and render sees the difference.
    m_card = QPixmap();
    m_outgoingCard = QPixmap();
}

// Derives the pixmap size, drawing bounds and style from the present widget size, screen ratio and
// format; both setScene and render rely on it, so their layouts match. A taller card with a short
// side of 180 gets scale 0.5.
PreviewCard::Frame PreviewCard::frame() const
{
    const QRectF card = cardRect();
    Frame f;
    f.dpr = devicePixelRatioF();
    // A 640 by 360 card at ratio 1.5 takes 960 by 540 pixels; the lower limit keeps the pixmap
    // valid for painting.
    f.pixels = (card.size() * f.dpr).toSize().expandedTo(QSize(1, 1));
    // Half a unit in from each edge, so a border one unit wide is centred on 0.5 and covers 0 to
    // 1, instead of being cut in half by the pixmap's edge.
    f.bounds = QRectF(QPointF(0.5, 0.5), card.size() - QSizeF(1, 1));
    f.style.textFamily = m_theme.textFamily;
    f.style.figuresFamily = m_theme.figuresFamily;
    f.style.pixelsText = m_format.pixelsText();
    // The widescreen card is drawn at its design size; a taller one by its short side, so its
    // type follows the card as the video's does.
    if (m_format.aspect != VideoAspect::widescreen)
        f.style.scale = std::min(card.width(), card.height()) / 360.0;
    return f;
}

// Paints a whole card into a new pixmap. With `drawn`, the laid-out content is handed over, so
// that later edits can be compared with it; the outgoing card is rendered without it, which leaves
// m_shown describing m_card.
QPixmap PreviewCard::render(const Scene& scene, std::unique_ptr<SceneContent>* drawn)
{
    const Frame f = frame();
    // A background belongs to the scene it was handed with, not to one fading out.
    const bool pictured = !m_background.isNull() && scene.id == m_scene.id;
    // The picture takes the place of the designed backdrop, so this path neither reads nor changes
    // the cached one. changedBand refuses cards with a picture for that reason.
    if (pictured) {
        QPixmap pixmap(f.pixels);
        pixmap.setDevicePixelRatio(f.dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paintBackground(painter, f.bounds, f.style.scale);
        auto content = std::make_unique<SceneContent>(f.bounds, scene, f.style);
        content->paint(painter);
        if (drawn)
            *drawn = std::move(content);
        return pixmap;
    }
    // One backdrop is cached, for the last key. In a fade the outgoing card may be rendered after
    // the current one and leave its own backdrop here, so the key must be checked before each use.
    const BackdropKey key{scene.accent, scene.type, f.pixels, f.dpr, f.style.scale};
    if (m_backdrop.isNull() || key != m_backdropKey) {
        m_backdrop = QPixmap(f.pixels);
        m_backdrop.setDevicePixelRatio(f.dpr);
        m_backdrop.fill(Qt::transparent);
        QPainter painter(&m_backdrop);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paintSceneBackdrop(painter, f.bounds, scene, f.style);
        m_backdropKey = key;
    }
    QPixmap pixmap = m_backdrop; // painting on it detaches it from the cached backdrop
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    auto content = std::make_unique<SceneContent>(f.bounds, scene, f.style);
    content->paint(painter);
    if (drawn)
        *drawn = std::move(content);
    if (m_backgroundMissing && scene.id == m_scene.id) {
        // Small, in the corner the type tag leaves free: the scene still reads as designed.
        const QString text = u"\u26A0 Background file missing"_s;
        QFont font(m_theme.textFamily);
        // Rounded to whole pixels: 11 at scale 1, and 6 at scale 0.5.
        font.setPixelSize(int(std::round(11 * f.style.scale)));
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        // The tag ends 12 scaled units from the right edge. The 12 added to the text's width, 6 on
        // each side, does not scale.
        const QRectF tag(f.bounds.right() - 12 * f.style.scale - metrics.horizontalAdvance(text) -
                             12,
                         f.bounds.top() + 12 * f.style.scale, metrics.horizontalAdvance(text) + 12,
                         metrics.height() + 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawRoundedRect(tag, 5, 5);
        painter.setPen(toColor(palette::amber));
        painter.drawText(tag, Qt::AlignCenter, text);
    }
    return pixmap;
}

// The caller must make sure that m_shown is set. No value means a full redraw, an empty rectangle
// means nothing to draw, and otherwise the band is in the card's own coordinates.
std::optional<QRectF> PreviewCard::changedBand(const Scene& scene, const SceneContent& next,
                                               const Frame& frame) const
{
    // The band is redrawn over the cached backdrop, which must be this card's: a picture
    // behind the scene, or the note that its file is missing, draws the card afresh.
    if (!m_background.isNull() || m_backgroundMissing)
        return std::nullopt;
    if (BackdropKey{scene.accent, scene.type, frame.pixels, frame.dpr, frame.style.scale} !=
        m_backdropKey)
        return std::nullopt;
    // Only the texts and the chart data are laid out on the backdrop (the timing and the
    // voiceover are not drawn): a change to anything else draws the card afresh.
    const Scene& shown = m_shown->scene();
    // Takes the new scene with the shown values put back for the fields handled here, so the
    // comparison sees only the others. A field added to Scene and to its comparison thus leads to
    // a full redraw until it is listed here.
    Scene rest = scene;
    rest.title = shown.title;
    rest.headline = shown.headline;
    rest.subtitle = shown.subtitle;
    rest.chartData = shown.chartData;
    rest.narration = shown.narration;
    rest.startSeconds = shown.startSeconds;
    rest.endSeconds = shown.endSeconds;
    if (!(rest == shown))
        return std::nullopt;

    const SceneLayout after = next.layout();
    const SceneLayout before = m_shown->layout();
    // Elements are paired by index, so both layouts need the same number of them, in the same
    // order of roles.
    if (before.elements.size() != after.elements.size())
        return std::nullopt;
    // Tells whether an element's own data changed even though its rectangle did not, as when one
    // letter replaces another of the same width. The accent bar has no data, so only its rectangle
    // counts.
    const auto contentChanged = [&](SceneLayout::Role role) {
        switch (role) {
        case SceneLayout::Role::kicker:
            return shown.title != scene.title;
        case SceneLayout::Role::headline:
            return shown.headline != scene.headline;
        case SceneLayout::Role::chart:
            return shown.chartData != scene.chartData;
        case SceneLayout::Role::subtitle:
            return shown.subtitle != scene.subtitle;
        case SceneLayout::Role::accentBar:
            break;
        }
        return false;
    };
    // Starts as an inverted range, which is still inverted after the loop if no element changed.
    double top = std::numeric_limits<double>::infinity();
    double bottom = -top;
    for (qsizetype i = 0; i < after.elements.size(); ++i) {
        const SceneLayout::Element& was = before.elements[i];
        const SceneLayout::Element& is = after.elements[i];
        if (was.role != is.role)
            return std::nullopt;
        if (was.rect == is.rect && !contentChanged(is.role))
            continue;
        // The old rectangle counts as well as the new one, as the old glyphs must be erased too.
        top = std::min({top, was.rect.top(), is.rect.top()});
        bottom = std::max({bottom, was.rect.bottom(), is.rect.bottom()});
    }
    if (top > bottom)
        return QRectF();
    // The card's width, as centred lines grow both ways.
    const double pad = glyphReach(frame.style.scale, before, after);
    // Back to logical units. With elements changed from 100 to 150 and a reach of 20, the band
    // runs from 80 to 170, cut to the card.
    const QSizeF size = QSizeF(frame.pixels) / frame.dpr;
    return QRectF(0, top - pad, size.width(), bottom - top + 2 * pad)
        .intersected(QRectF(QPointF(0, 0), size));
}

// Needs a card, a waiting edit and the backdrop that changedBand matched by key. Afterwards the
// edit becomes m_shown, so that it describes m_card again.
void PreviewCard::redrawBand()
{
    // The band in whole device pixels: the backdrop laid back and the content drawn over it
    // under one clip give the very pixels a card drawn afresh has there.
    const qreal dpr = m_card.devicePixelRatio();
    // At ratio 1.5 a band from 81 to 171 covers 121.5 to 256.5 and is widened to the pixel rows
    // from 121 to 257.
    const QRect device = QRectF(m_nextBand.x() * dpr, m_nextBand.y() * dpr,
                                m_nextBand.width() * dpr, m_nextBand.height() * dpr)
                             .toAlignedRect()
                             .intersected(QRect(QPoint(0, 0), m_card.size()));
    QPainter painter(&m_card);
    painter.setClipRect(
        QRectF(device.x() / dpr, device.y() / dpr, device.width() / dpr, device.height() / dpr));
    // Replaces the pixels, alpha included. Blending would let old text show through where the
    // backdrop is not opaque, and would thicken soft edges with each edit.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(QPointF(0, 0), m_backdrop);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    m_next->paintBand(painter, m_nextBand, m_nextReach);
    m_shown = std::move(m_next);
}

void PreviewCard::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    if (!m_hasScene)
        return;
    const QRectF card = cardRect();
    // A full render draws m_scene, which already holds the latest edit, so a waiting band is
    // dropped first.
    if (m_card.isNull()) {
        m_next.reset();
        m_card = render(m_scene, &m_shown);
    } else if (m_next) {
        redrawBand();
    }
    if (!fading()) {
        painter.drawPixmap(card.topLeft(), m_card);
        // The caption is drawn over the card and not into its pixmap, so a new caption costs no
        // render.
        if (!m_caption.isEmpty())
            paintCaption(painter, captionFrame(card), m_caption, m_theme.textFamily);
        return;
    }
    // Missing if the old scene was not painted before the change, or if a resize or a new format
    // dropped it during the fade.
    if (m_outgoingCard.isNull() && m_outgoing)
        m_outgoingCard = render(*m_outgoing);
    const preview::Fade fade = preview::fadeAt(m_fade->currentValue().toDouble());
    painter.setOpacity(fade.outgoing);
    painter.drawPixmap(card.topLeft(), m_outgoingCard);
    painter.setOpacity(fade.incoming);
    painter.drawPixmap(card.topLeft(), m_card);
    if (!m_caption.isEmpty()) {
        // The caption does not take part in the fade, so the opacity left by the incoming card is
        // undone.
        painter.setOpacity(1.0);
        paintCaption(painter, captionFrame(card), m_caption, m_theme.textFamily);
    }
}

// Needs an image with a size, as its width and height are divisors; render calls this only with a
// background set.
void PreviewCard::paintBackground(QPainter& painter, const QRectF& bounds, double scale) const
{
    painter.save();
    QPainterPath outline;
    outline.addRoundedRect(bounds, 12 * scale, 12 * scale);
    painter.setClipPath(outline);
    // Covered: scaled to fill the card, the overflow cut evenly on both sides.
    const QSizeF image = m_background.size();
    // The larger ratio wins. A 1000 by 1000 image in bounds of 639 by 359 is scaled by 0.639 to
    // 639 by 639, and 140 is cut off at the top and at the bottom.
    const double cover = std::max(bounds.width() / image.width(), bounds.height() / image.height());
    const QSizeF drawn = image * cover;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(bounds.center() - QPointF(drawn.width(), drawn.height()) / 2, drawn),
                      m_background);
    painter.fillRect(bounds, QColor(0, 0, 0, int(preview::backgroundShade * 255)));
    painter.restore();
    painter.save();
    // Drawn after the clip is lifted, as the clip would cut away the outer half of the line.
    painter.setPen(QPen(toColor(palette::rule), std::max(1.0, scale)));
    painter.drawPath(outline);
    painter.restore();
}

void PreviewCard::setBackground(const QImage& image, bool missing)
{
    // Compares the identity of the image data, not the pixels: a shared copy counts as the same
    // image, while the same file loaded again redraws the card.
    if (image.cacheKey() == m_background.cacheKey() && missing == m_backgroundMissing)
        return;
    m_background = image;
    m_backgroundMissing = missing;
    m_card = QPixmap();
    update();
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
    // With 0.0 as the first argument, a total that is not a number also becomes 0.
    const double total = std::max(0.0, totalSeconds);
    if (total == m_total)
        return;
    m_total = total;
    setEnabled(m_total > 0);
    // Clamps the value to the new total: 12 in a range cut to 8 becomes 8.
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
    // For a width of 200 the groove runs from 6 to 194, and half of the total puts the thumb at
    // 100.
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
    // Only reports the position; the thumb stays until the owner answers with setValue, which
    // emits nothing, so the two cannot loop.
    Q_EMIT scrubbed(preview::sliderValueAt(event->position().x(), m_total, width()));
}

void ScrubSlider::mouseMoveEvent(QMouseEvent* event)
{
    // In a move event button() is empty, so the held buttons are asked for.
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
    // Without this the Window colour set below would not be painted.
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
    // The slider alone stretches, so it takes the spare width of the row.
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

void PreviewPanel::setBackground(const QImage& image, bool missing)
{
    m_card->setBackground(image, missing);
}

void PreviewPanel::setPlayback(double playhead, double totalSeconds, bool playing)
{
    // The icon is rebuilt only when the state turns, as this may be called for every step of the
    // playhead.
    if (playing != m_playingShown || m_play->toolTip().isEmpty()) {
        m_playingShown = playing;
        m_play->setIcon(
            m_theme.icon(playing ? glyph::pauseCircle : glyph::playCircle, palette::cyan, 28));
        m_play->setToolTip(playing ? u"Pause"_s : u"Play"_s);
    }
    m_playing = playing;
    const QString time = preview::formatTime(playhead);
    // The text changes once a second, so most calls leave the label alone.
    if (m_time->text() != time)
        m_time->setText(time);
    const QString total = preview::formatTime(totalSeconds);
    if (m_total->text() != total)
        m_total->setText(total);
    // The range goes first, as setValue clamps to it: with the old total still 0, a playhead of 12
    // would end up at 0.
    m_slider->setRange(totalSeconds);
    m_slider->setValue(playhead);
}

} // namespace corvana
