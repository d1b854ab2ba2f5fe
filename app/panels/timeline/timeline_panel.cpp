/*
 * Draws the timeline strip and turns clicks and gallery drags into signals. The setters store
 * plain values and mark what they changed: scene edits can add to m_stale, stage and music changes
 * drop m_cache, and the playhead asks only for its own strips. paintEvent then brings the cached
 * picture up to date through paintStatic, copies it to the widget and draws the drop outline and
 * the playhead over it. No geometry is stored: painting, hit testing and drag handling ask
 * currentLayout() for it, so they work from the same rectangles.
 */
#include "panels/timeline/timeline_panel.h"

#include "theme/theme.h"

#include <QDropEvent>
#include <QFontMetricsF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// Replaces whatever alpha argb carries instead of multiplying it, so 0.14 gives a 14% fill.
QColor alpha(Argb argb, double opacity)
{
    QColor c = toColor(argb);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

// The theme is held by reference and must outlive the panel.
TimelinePanel::TimelinePanel(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setFixedHeight(int(timeline::panelHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Qt then no longer clears the background, so a paint has to cover every pixel itself. The
    // cache does this, because paintStatic starts by filling the whole panel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
}

QSize TimelinePanel::sizeHint() const
{
    return {800, int(timeline::panelHeight)};
}

QSize TimelinePanel::minimumSizeHint() const
{
    // The zero width lets a layout shrink the panel below the 800 pixels that sizeHint prefers.
    return {0, int(timeline::panelHeight)};
}

void TimelinePanel::setScenes(const QList<Scene>& scenes, int selected)
{
    if (selected == m_selected && scenes == m_scenes)
        return;
    // Taken before m_scenes changes, because currentLayout() reads the members; the second call
    // below gives the geometry of the new list.
    const timeline::Layout before = currentLayout();
    const QList<Scene> oldScenes = std::exchange(m_scenes, scenes);
    const int oldSelected = std::exchange(m_selected, selected);
    const timeline::Repaint repaint =
        timeline::repaintFor(before, oldScenes, oldSelected, currentLayout(), m_scenes, selected);
    // With no cached picture there is nothing to patch, so a partial area is used only while a
    // cache exists.
    if (repaint.whole || m_cache.isNull()) {
        invalidate();
        return;
    }
    // Added to, not assigned, because several changes can arrive before one paint. The same area
    // goes to update() so that the patched pixels reach the screen.
    m_stale += repaint.area;
    update(repaint.area);
}

void TimelinePanel::setStage(int stage)
{
    if (stage == m_stage)
        return;
    // The awaiting stage is measured and drawn in bold, so a new stage can change key widths and
    // shift the entries after it.
    m_stage = stage;
    invalidate();
}

void TimelinePanel::setPlayhead(double playhead, double totalSeconds)
{
    if (playhead == m_playhead && totalSeconds == m_total)
        return;
    // Read before the members change, so that the old strip is known and can be cleared. The cache
    // stays valid, since the playhead is not part of it.
    const auto before = currentLayout().playhead;
    m_playhead = playhead;
    m_total = totalSeconds;
    const auto after = currentLayout().playhead;
    // Only the strip the playhead left and the one it entered.
    for (const auto& head : {before, after}) {
        // A narrow panel has no playhead, hence the test. The margin of 2 takes in antialiased
        // edges: a knob from x 95 to 105 repaints 93 to 107.
        if (head)
            update(head->line.united(head->knob).toAlignedRect().adjusted(-2, -2, 2, 2));
    }
}

void TimelinePanel::setMusic(const std::optional<timeline::MusicLane>& music)
{
    // Two absent beds count as equal. The presence test comes first, so m_music is read only when
    // both sides hold a value.
    const bool same =
        music.has_value() == m_music.has_value() &&
        (!music || (music->name == m_music->name && music->seconds == m_music->seconds));
    if (same)
        return;
    m_music = music;
    // A lane that comes or goes changes the heights of the tracks, so nothing of the old picture
    // is kept.
    invalidate();
}

timeline::Layout TimelinePanel::currentLayout() const
{
    return timeline::layout(size(), m_scenes, m_playhead, m_total, m_music);
}

// The null pixmap tells paintEvent to rebuild everything, which also covers any area still waiting
// in m_stale.
void TimelinePanel::invalidate()
{
    m_cache = QPixmap();
    m_stale = QRegion();
    update();
}

// Needs no update(), since Qt repaints a resized widget by itself.
void TimelinePanel::resizeEvent(QResizeEvent* /*event*/)
{
    m_cache = QPixmap();
    m_stale = QRegion();
}

void TimelinePanel::paintEvent(QPaintEvent* /*event*/)
{
    const timeline::Layout layout = currentLayout();
    const qreal dpr = devicePixelRatioF();
    // Compared in device pixels, so a move to a screen with another scale rebuilds the cache too:
    // 800 x 168 at a ratio of 1.25 needs 1000 x 210.
    if (m_cache.isNull() || m_cache.size() != size() * dpr) {
        m_cache = QPixmap(size() * dpr);
        m_cache.setDevicePixelRatio(dpr);
        QPainter cachePainter(&m_cache);
        cachePainter.setRenderHint(QPainter::Antialiasing);
        paintStatic(cachePainter, layout);
        m_stale = QRegion();
    } else if (!m_stale.isEmpty()) {
        QPainter cachePainter(&m_cache);
        cachePainter.setRenderHint(QPainter::Antialiasing);
        // The clip is essential to a partial pass: paintStatic fills the whole background and then
        // skips blocks out of reach, which would be wiped out without it.
        cachePainter.setClipRegion(m_stale);
        paintStatic(cachePainter, layout, &m_stale);
        m_stale = QRegion();
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_cache);
    if (m_dropShown.kind != timeline::DropTarget::Kind::none) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(toColor(palette::cyan), 2, Qt::DashLine));
        painter.setBrush(alpha(palette::cyan, 0.12));
        // A background is outlined on the video block even while the pointer is over the narration
        // block. Music takes its lane if there is one, else the tracks to the right of the label
        // column. value() returns an empty rectangle for an index past the end, as when scenes are
        // removed during a drag.
        const QRectF box = m_dropShown.kind == timeline::DropTarget::Kind::music
                               ? (layout.musicLane.isEmpty()
                                      ? layout.trackArea.adjusted(timeline::labelWidth, 0, 0, 0)
                                      : layout.musicLane)
                               : layout.videoBlocks.value(m_dropShown.scene);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
    }
    if (layout.playhead) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(layout.playhead->line, toColor(palette::cyan));
        painter.setPen(Qt::NoPen);
        painter.setBrush(toColor(palette::cyan));
        painter.drawEllipse(layout.playhead->knob);
    }
}

void TimelinePanel::paintStatic(QPainter& painter, const timeline::Layout& layout,
                                const QRegion* only) const
{
    // The 2 pixels take in strokes and antialiasing outside a box: one ending at x 100 is still
    // redrawn for an area that starts at 101.
    const auto reaches = [only](const QRectF& box) {
        return !only || only->intersects(box.adjusted(-2, -2, 2, 2).toAlignedRect());
    };
    painter.fillRect(rect(), toColor(palette::panel));
    painter.fillRect(QRectF(0, 0, width(), 1), toColor(palette::rule));
    if (reaches(layout.stageTrack))
        paintStageTrack(painter, layout.stageTrack);

    const auto trackLabel = [&](const QRectF& box, const QString& letter, char16_t icon) {
        // Icon 13, gap 2 and letter 12 make 27, centred as one group. With the box centre at y 50,
        // the icon starts at 36.5 and the letter at 51.5.
        const double blockHeight = 13 + 2 + 12;
        const double top = box.center().y() - blockHeight / 2;
        m_theme.paintIcon(painter, QRectF(box.center().x() - 6.5, top, 13, 13), icon,
                          palette::textMuted);
        painter.setFont(m_theme.figuresFont(10));
        painter.setPen(toColor(palette::textMuted));
        painter.drawText(QRectF(box.left(), top + 15, box.width(), 12), Qt::AlignCenter, letter);
    };
    if (layout.videoLabel.height() > 0) {
        if (reaches(layout.videoLabel))
            trackLabel(layout.videoLabel, u"V"_s, glyph::film);
        if (reaches(layout.audioLabel))
            trackLabel(layout.audioLabel, u"A"_s, glyph::equalizer);
    }
    if (!layout.musicLane.isEmpty() && (reaches(layout.musicLane) || reaches(layout.musicLabel)))
        paintMusicLane(painter, layout);
    // Stops at the shorter list. audioBlocks is indexed without a check of its own, so it must
    // have at least as many entries as videoBlocks.
    for (qsizetype i = 0; i < m_scenes.size() && i < layout.videoBlocks.size(); ++i) {
        if (reaches(layout.videoBlocks[i]))
            paintBlock(painter, layout.videoBlocks[i], m_scenes[i], i == m_selected, false);
        if (reaches(layout.audioBlocks[i]))
            paintBlock(painter, layout.audioBlocks[i], m_scenes[i], i == m_selected, true);
    }
}

void TimelinePanel::paintStageTrack(QPainter& painter, const QRectF& track) const
{
    const QList<PipelineStage>& stages = pipelineStages();
    QFont normal = m_theme.figuresFont(11.5);
    QFont bold = m_theme.figuresFont(11.5, QFont::Bold);
    const QString dash = u"\u2014"_s;
    QFont dashFont = m_theme.bodyFont(11);
    QList<double> widths;
    for (qsizetype i = 0; i < stages.size(); ++i) {
        // Each key is measured in the weight it is drawn in below; measured in the normal font, a
        // bold key could overrun its label and run into the dash.
        const bool awaiting = stageStatus(int(i), m_stage) == WorkStatus::awaiting;
        widths.append(QFontMetricsF(awaiting ? bold : normal).horizontalAdvance(stages[i].key));
    }
    const QList<timeline::StageEntry> entries = timeline::stageEntries(
        track.topLeft(), widths, QFontMetricsF(dashFont).horizontalAdvance(dash));
    painter.save();
    // Cuts off entries that run past the right edge of the track, with 2 pixels to spare above and
    // below.
    painter.setClipRect(track.adjusted(0, -2, 0, 2));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const WorkStatus status = stageStatus(int(i), m_stage);
        char16_t icon = glyph::radioUnchecked;
        Argb iconColor = palette::slateDim;
        Argb keyColor = palette::textMuted;
        if (status == WorkStatus::done) {
            icon = glyph::checkCircle;
            iconColor = palette::green;
            keyColor = palette::textSecondary;
        } else if (status == WorkStatus::awaiting) {
            icon = glyph::radioChecked;
            iconColor = palette::amber;
            keyColor = palette::amber;
        }
        m_theme.paintIcon(painter, entries[i].icon, icon, iconColor);
        painter.setFont(status == WorkStatus::awaiting ? bold : normal);
        painter.setPen(toColor(keyColor));
        painter.drawText(entries[i].label, Qt::AlignLeft | Qt::AlignVCenter, stages[i].key);
        if (entries[i].dash) {
            painter.setFont(dashFont);
            painter.setPen(toColor(palette::slateDim));
            painter.drawText(*entries[i].dash, Qt::AlignCenter, dash);
        }
    }
    painter.restore();
}

void TimelinePanel::paintBlock(QPainter& painter, const QRectF& block, const Scene& scene,
                               bool selected, bool narration) const
{
    if (block.width() <= 0 || block.height() <= 0)
        return;
    QPainterPath shape;
    // At most half the shorter side, so the corners of a tiny block do not overlap: 8 pixels wide
    // gives a radius of 4.
    const double radius = std::min(6.0, std::min(block.width(), block.height()) / 2);
    painter.save();
    // Holds the drawing within the one-pixel margin that blockArea() describes, which partial
    // repaints depend on.
    painter.setClipRect(block.adjusted(-1, -1, 1, 1));
    if (!narration) {
        const double border = selected ? 1.5 : 0;
        // A stroke is centred on its path, so half its width is taken off each side (0.75 for 1.5)
        // to keep it inside the block.
        const QRectF box = block.adjusted(border / 2, border / 2, -border / 2, -border / 2);
        shape.addRoundedRect(box, radius, radius);
        painter.setPen(selected ? QPen(toColor(scene.accent), 1.5) : QPen(Qt::NoPen));
        painter.setBrush(alpha(scene.accent, selected ? 0.30 : 0.14));
        painter.drawPath(shape);
        const QRectF inner = block.adjusted(8, 6, -8, -6);
        // The insets take 16 pixels, so only a block wider than 20 shows its title and duration.
        if (inner.width() > 4) {
            QFont title = m_theme.bodyFont(12);
            title.setWeight(QFont::DemiBold);
            painter.setFont(title);
            painter.setPen(toColor(selected ? palette::textPrimary : palette::textSecondary));
            const QString elided =
                QFontMetricsF(title).elidedText(scene.title, Qt::ElideRight, inner.width());
            painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop, elided);
            painter.setFont(m_theme.figuresFont(10));
            painter.setPen(toColor(palette::textMuted));
            painter.drawText(inner, Qt::AlignLeft | Qt::AlignBottom,
                             QString::number(scene.duration(), 'f', 1) + u"s"_s);
        }
    } else {
        const QString text = narrationText(scene);
        const bool voiced = !text.isEmpty();
        // A silent block keeps the thin border and the same colours when selected; the selection
        // then shows only on its video block.
        const double border = voiced && selected ? 1.5 : 1.0;
        const QRectF box = block.adjusted(border / 2, border / 2, -border / 2, -border / 2);
        shape.addRoundedRect(box, radius, radius);
        if (voiced) {
            painter.setPen(selected ? QPen(toColor(palette::green), 1.5)
                                    : QPen(toColor(palette::rule), 1));
            painter.setBrush(alpha(palette::green, selected ? 0.22 : 0.10));
        } else {
            painter.setPen(QPen(toColor(palette::rule), 1));
            painter.setBrush(toColor(palette::ink));
        }
        painter.drawPath(shape);
        if (voiced) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(alpha(palette::green, 0.65));
            // A block 216 wide leaves 200 for the bars, which at one per 5 pixels makes 40. The
            // text is not empty here, as picking code units modulo its length requires.
            for (const QRectF& bar : timeline::waveformBars(text, block.adjusted(8, 0, -8, 0)))
                painter.drawRoundedRect(bar, 1, 1);
        } else {
            painter.setFont(m_theme.bodyFont(10));
            painter.setPen(toColor(palette::textMuted));
            painter.drawText(block, Qt::AlignCenter, u"silent"_s);
        }
    }
    painter.restore();
}

void TimelinePanel::paintMusicLane(QPainter& painter, const timeline::Layout& layout) const
{
    const QRectF label = layout.musicLabel;
    m_theme.paintIcon(painter, QRectF(label.center().x() - 6.5, label.center().y() - 6.5, 13, 13),
                      glyph::musicNote, palette::textMuted);
    const QString name = m_music ? m_music->name : QString();
    for (qsizetype i = 0; i < layout.musicBands.size(); ++i) {
        // The inset leaves a gap of 4 pixels between two neighbouring plays.
        const QRectF band =
            layout.musicBands[i].adjusted(timeline::blockInset, 0, -timeline::blockInset, 0);
        if (band.width() <= 0)
            continue;
        // Saved and restored for each band, because the clip set for one name would otherwise hide
        // the next band.
        painter.save();
        painter.setPen(QPen(alpha(palette::violet, 0.55), 1));
        painter.setBrush(alpha(palette::violet, 0.16));
        painter.drawRoundedRect(band.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        const QRectF text = band.adjusted(8, 0, -8, 0);
        // The insets add up to 20, so a name appears only on a band that the layout makes wider
        // than 28.
        if (text.width() > 8) {
            // The name on the first play; a repeat says it is one.
            const QString shown = i == 0 ? name : u"\u21BB "_s + name;
            QFont font = m_theme.bodyFont(11);
            painter.setFont(font);
            painter.setPen(toColor(palette::textSecondary));
            painter.setClipRect(text);
            painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetricsF(font).elidedText(shown, Qt::ElideRight, text.width()));
        }
        painter.restore();
    }
}

// Data in another format, or data that does not decode, gives the default target, whose kind is
// none.
timeline::DropTarget TimelinePanel::dropTargetOf(const QDropEvent& event) const
{
    const QMimeData* data = event.mimeData();
    if (!data || !data->hasFormat(QString::fromLatin1(mediaDragMimeType)))
        return {};
    const std::optional<MediaDrag> drag =
        MediaDrag::decode(data->data(QString::fromLatin1(mediaDragMimeType)));
    if (!drag)
        return {};
    return timeline::dropTarget(currentLayout(), event.position(), drag->kind);
}

void TimelinePanel::showDropTarget(const timeline::DropTarget& target)
{
    // Moves within one target cause no repaint. A change repaints the whole panel but leaves the
    // cache alone, so it costs one picture copy and the overlays.
    if (target == m_dropShown)
        return;
    m_dropShown = target;
    update();
}

void TimelinePanel::dragEnterEvent(QDragEnterEvent* event)
{
    // Taken in for any gallery item, so moving on to a block is followed; where it may land is
    // answered move by move.
    if (event->mimeData() && event->mimeData()->hasFormat(QString::fromLatin1(mediaDragMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TimelinePanel::dragMoveEvent(QDragMoveEvent* event)
{
    const timeline::DropTarget target = dropTargetOf(*event);
    showDropTarget(target);
    // Ignoring a move refuses only the present position; the drag goes on and the next move is
    // judged anew.
    if (target.kind == timeline::DropTarget::Kind::none)
        event->ignore();
    else
        event->acceptProposedAction();
}

void TimelinePanel::dragLeaveEvent(QDragLeaveEvent* /*event*/)
{
    showDropTarget({});
}

void TimelinePanel::dropEvent(QDropEvent* event)
{
    const timeline::DropTarget target = dropTargetOf(*event);
    // Cleared before the early return, because Qt sends no leave event after a drop and the
    // outline would stay on.
    showDropTarget({});
    // Decoded again because dropTargetOf() returns only the landing place, while the signals also
    // need the file.
    const std::optional<MediaDrag> drag =
        MediaDrag::decode(event->mimeData()->data(QString::fromLatin1(mediaDragMimeType)));
    if (target.kind == timeline::DropTarget::Kind::none || !drag) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (target.kind == timeline::DropTarget::Kind::music)
        Q_EMIT musicDropped(drag->file);
    else
        Q_EMIT backgroundDropped(target.scene,
                                 SceneBackground{mediaKindName(drag->kind), drag->file, 0.0});
}

void TimelinePanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int index = timeline::hitTest(currentLayout(), event->position());
    // hitTest gives -1 away from the blocks, and 0 is the first scene.
    if (index >= 0)
        Q_EMIT sceneClicked(index);
}

} // namespace corvana
