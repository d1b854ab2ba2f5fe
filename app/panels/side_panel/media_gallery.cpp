/*
 * Shows one kind of imported media as a grid of draggable tiles and collects new files through a
 * dialog or a drop. State comes in through setInputs, which compares it with the inputs it last
 * kept and rebuilds only the tiles or refusal lines that differ. User actions go the other way as
 * signals: nothing here copies, deletes or imports a file, so the view changes when the next
 * setInputs arrives. Each tile reports a removal through a callback that the gallery turns into
 * its own signal. Dialog and drop both pass their paths through media_gallery::droppedFiles before
 * asking for an import.
 */
#include "panels/side_panel/media_gallery.h"

#include "panels/side_panel/media_gallery_layout.h"
#include "panels/side_panel/side_panel_layout.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

namespace corvana {

using namespace Qt::StringLiterals;
using kit::plainLabel;
using Tone = kit::Tone;

namespace {

// The thumbnail filling `size`: pictures and clips cover it, a waveform fits inside, and a
// track without one shows the note.
QPixmap tilePicture(const AppTheme& theme, const MediaItem& item, QSize size, qreal ratio)
{
    // The canvas is allocated in device pixels and then told its ratio, so all painting below
    // works in logical units. A size of 100 by 56 at a ratio of 1.5 gives 150 by 84 real pixels,
    // still addressed as 100 by 56.
    QPixmap canvas(size * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(QColor::fromRgba(palette::ink));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(QPointF(0, 0), QSizeF(size));
    QImageReader reader(item.thumbnail);
    // An empty path skips the read, and a missing or unreadable thumbnail also yields a null
    // image, so both end at the icon below.
    const QImage image = item.thumbnail.isEmpty() ? QImage() : reader.read();
    if (!image.isNull()) {
        const Qt::AspectRatioMode mode =
            item.kind == MediaKind::music ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding;
        // Expanding scales by the larger ratio: a 400 by 300 picture in a 160 by 90 frame becomes
        // 160 by 120. Centred, it starts at y = -15, and the 15 units above and below the frame
        // are clipped.
        QSizeF drawn = QSizeF(image.size()).scaled(frame.size(), mode);
        const QRectF target(frame.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        painter.setClipRect(frame);
        painter.drawImage(target, image);
    } else {
        const char16_t glyph = media_gallery::texts(item.kind).icon;
        const int side = size.height() / 2;
        const QPixmap icon = theme.icon(glyph, palette::textMuted, side).pixmap(side, side);
        painter.drawPixmap(QPointF((size.width() - side) / 2.0, (size.height() - side) / 2.0),
                           icon);
    }
    return canvas;
}

// One file: its picture, name and length, a remove button; dragged as a MediaDrag.
class MediaTile final : public QFrame {
public:
    // The tile keeps its own copy of the item, so its handlers do not depend on the gallery's
    // list. Having no Q_OBJECT, it declares no signal and reports through the callback instead.
    MediaTile(const AppTheme& theme, MediaItem item, QSize thumbnail,
              std::function<void(const MediaItem&)> remove, QWidget* parent)
        : QFrame(parent)
        , m_item(std::move(item))
        , m_remove(std::move(remove))
    {
        setObjectName(u"mediaTile"_s);
        setProperty("file", m_item.file);
        setCursor(Qt::OpenHandCursor);
        setToolTip(m_item.name);
        auto* column = new QVBoxLayout(this);
        // Inside the tile's 1-pixel frame.
        column->setContentsMargins(1, 1, 1, 6);
        column->setSpacing(4);
        // The picture gives up the 2 pixels that the left and right margins take, so the whole
        // tile stays as wide as the thumbnail it was given.
        const QSize pictureSize(thumbnail.width() - 2, thumbnail.height());
        m_picture = new QLabel(this);
        m_picture->setObjectName(u"mediaThumbnail"_s);
        m_picture->setFixedSize(pictureSize);
        m_picture->setPixmap(tilePicture(theme, m_item, pictureSize, devicePixelRatioF()));
        column->addWidget(m_picture);
        // The length sits on the picture's corner, leaving the row below to the name.
        const QString length = media_gallery::lengthText(m_item.seconds);
        if (!length.isEmpty()) {
            // A child of the picture, outside any layout: it must be sized by hand before its
            // width and height can place it 5 pixels from the corner.
            auto* seconds = plainLabel(length, theme.figuresFont(10), Tone::primary, m_picture);
            seconds->setObjectName(u"mediaLength"_s);
            seconds->adjustSize();
            seconds->move(pictureSize.width() - seconds->width() - 5,
                          pictureSize.height() - seconds->height() - 5);
        }
        auto* row = new QHBoxLayout;
        row->setContentsMargins(8, 0, 2, 0);
        row->setSpacing(4);
        // Created empty so that the label's own font metrics can measure the name before the text
        // is set.
        auto* name = plainLabel(QString(), theme.bodyFont(11.5), Tone::primary, this);
        name->setObjectName(u"mediaName"_s);
        name->setMinimumWidth(10);
        // Ignoring the text's width keeps a long name from widening the tile and with it the grid
        // column.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The 40 pixels held back cover the row's margins, its spacing and the remove button.
        // Eliding in the middle keeps the start of the name and its extension readable.
        const int room = thumbnail.width() - 40;
        name->setText(name->fontMetrics().elidedText(m_item.name, Qt::ElideMiddle, room));
        row->addWidget(name, 1);
        auto* removeButton = new QToolButton(this);
        removeButton->setObjectName(u"removeMedia"_s);
        removeButton->setIcon(theme.icon(glyph::deleteOutline, palette::textSecondary, 15));
        removeButton->setIconSize(QSize(15, 15));
        removeButton->setAutoRaise(true);
        removeButton->setCursor(Qt::PointingHandCursor);
        removeButton->setToolTip(u"Remove from the library"_s);
        // The tile does not delete itself: it goes when a later setInputs brings a list without
        // its item.
        connect(removeButton, &QToolButton::clicked, this, [this] { m_remove(m_item); });
        row->addWidget(removeButton);
        column->addLayout(row);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Only a left press arms a drag; the point is kept to measure how far the mouse has
        // travelled since.
        if (event->button() == Qt::LeftButton)
            m_pressed = event->position().toPoint();
        QFrame::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Distance is counted as horizontal plus vertical travel. With a start distance of 10,
        // moving from (20, 20) to (25, 24) is 9 and still a click, while (26, 24) is 10 and begins
        // the drag.
        if (!(event->buttons() & Qt::LeftButton) || !m_pressed ||
            (event->position().toPoint() - *m_pressed).manhattanLength() <
                QApplication::startDragDistance())
            return;
        // Disarmed before exec, which blocks until the drag ends: the tile may not see the
        // button's release, and a later move must not start a second drag from the same press.
        m_pressed.reset();
        auto* drag = new QDrag(this);
        // The drag takes ownership of the mime data, hence the release from the unique_ptr.
        drag->setMimeData(media_gallery::dragData(m_item).release());
        const QPixmap picture = m_picture->pixmap();
        if (!picture.isNull()) {
            drag->setPixmap(picture.scaledToWidth(96, Qt::SmoothTransformation));
            drag->setHotSpot(QPoint(48, 27));
        }
        // Only copying is offered and the result is ignored, since a drop elsewhere leaves the
        // tile as it is.
        drag->exec(Qt::CopyAction);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_pressed.reset();
        QFrame::mouseReleaseEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        // popup returns at once, so the menu has to outlive this call; it lives on the heap and
        // deletes itself when closed.
        auto* menu = new QMenu(this);
        menu->setObjectName(u"mediaMenu"_s);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(u"Remove from the library"_s, this, [this] { m_remove(m_item); });
        menu->popup(event->globalPos());
    }

private:
    MediaItem m_item;
    std::function<void(const MediaItem&)> m_remove;
    QLabel* m_picture;
    // Where the left button went down; empty when no press is pending or its drag has begun.
    std::optional<QPoint> m_pressed;
};

QStringList localFiles(const QMimeData* data)
{
    // Links that are not local files are skipped, and an empty result means there is nothing to
    // import. The drag handlers rely on that to refuse a drag.
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return media_gallery::droppedFiles(paths);
}

} // namespace

// Builds every widget once and leaves the changing parts hidden, so the gallery starts in its
// empty state until setInputs says otherwise.
MediaGallery::MediaGallery(const AppTheme& theme, MediaKind kind, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_kind(kind)
{
    setObjectName(u"mediaGallery"_s);
    // A QWidget subclass does not paint a style sheet background without this attribute, and the
    // drop highlight is a matter of style.
    setAttribute(Qt::WA_StyledBackground);
    setAcceptDrops(true);
    const media_gallery::Texts texts = media_gallery::texts(kind);

    m_import = new QPushButton(texts.importLabel, this);
    kit::setRole(m_import, "outlined");
    m_import->setObjectName(u"importMedia"_s);
    m_import->setIcon(theme.icon(glyph::add, palette::textPrimary, 16));
    m_import->setCursor(Qt::PointingHandCursor);
    connect(m_import, &QPushButton::clicked, this, &MediaGallery::openImportDialog);

    m_progress = new QWidget(this);
    auto* progressColumn = new QVBoxLayout(m_progress);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(5);
    m_progressText = plainLabel(QString(), theme.bodyFont(11.5), Tone::secondary, m_progress);
    m_progressText->setObjectName(u"importProgress"_s);
    m_progressText->setMinimumWidth(10);
    // The text holds a file name of any length; ignoring its width keeps it from pushing the panel
    // wider.
    m_progressText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_progressBar = new QProgressBar(m_progress);
    // Steps of a tenth of a percent, so the bar moves more finely than the whole percents in the
    // text. setInputs scales by the same 1000.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    progressColumn->addWidget(m_progressText);
    progressColumn->addWidget(m_progressBar);
    m_progress->hide();

    m_refusals = new QWidget(this);
    m_refusals->setObjectName(u"importRefusals"_s);
    m_refusals->setAttribute(Qt::WA_StyledBackground);
    auto* refusalRow = new QHBoxLayout(m_refusals);
    refusalRow->setContentsMargins(10, 8, 4, 8);
    refusalRow->setSpacing(6);
    // The messages have a layout of their own so that setInputs can empty it without touching the
    // dismiss button beside it.
    m_refusalLines = new QVBoxLayout;
    m_refusalLines->setSpacing(4);
    refusalRow->addLayout(m_refusalLines, 1);
    auto* dismiss = new QToolButton(m_refusals);
    dismiss->setObjectName(u"dismissRefusals"_s);
    dismiss->setIcon(theme.icon(glyph::close, palette::textSecondary, 14));
    dismiss->setIconSize(QSize(14, 14));
    dismiss->setAutoRaise(true);
    dismiss->setToolTip(u"Dismiss"_s);
    dismiss->setCursor(Qt::PointingHandCursor);
    // The box stays up until a setInputs with no refusals hides it.
    connect(dismiss, &QToolButton::clicked, this, [this] { Q_EMIT refusalsDismissed(m_kind); });
    refusalRow->addWidget(dismiss, 0, Qt::AlignTop);
    m_refusals->hide();

    // The empty gallery: what it is for and that files can be dropped.
    m_empty = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(16, 0, 16, 0);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    auto* icon = new QLabel(m_empty);
    icon->setPixmap(theme.icon(texts.icon, palette::textMuted, 44).pixmap(44, 44));
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = plainLabel(texts.emptyTitle, theme.bodyFont(14), Tone::secondary, m_empty);
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    auto* body = plainLabel(texts.emptyBody, theme.bodyFont(12), Tone::muted, m_empty);
    body->setAlignment(Qt::AlignHCenter);
    body->setWordWrap(true);
    emptyColumn->addWidget(title);
    emptyColumn->addWidget(body);
    emptyColumn->addStretch(1);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    kit::setRole(m_scroll, "bare");
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    m_grid = new QGridLayout;
    m_grid->setContentsMargins(media_gallery::margin, media_gallery::margin, media_gallery::margin,
                               media_gallery::margin);
    m_grid->setSpacing(media_gallery::spacing);
    contentColumn->addLayout(m_grid);
    // Takes up the spare height, so that a few tiles stay at the top instead of spreading down the
    // well.
    contentColumn->addStretch(1);
    // The content's layout is already in place here: QScrollArea wants it set before the widget is
    // handed over, or the content may not show.
    m_scroll->setWidget(content);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->hide();

    m_hint = plainLabel(texts.hint, theme.bodyFont(11), Tone::muted, this);
    m_hint->setObjectName(u"galleryHint"_s);
    m_hint->setWordWrap(true);
    m_hint->hide();

    // As the chat: the controls on the panel, the files in a well across its width.
    auto* controls = new QVBoxLayout;
    controls->setContentsMargins(media_gallery::margin, media_gallery::margin,
                                 media_gallery::margin, media_gallery::margin);
    controls->setSpacing(10);
    controls->addWidget(m_import);
    controls->addWidget(m_progress);
    controls->addWidget(m_refusals);
    m_wellTop = kit::rule(this);
    m_wellBottom = kit::rule(this);
    m_wellTop->hide();
    m_wellBottom->hide();
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(media_gallery::margin, 8, media_gallery::margin, 10);
    footer->addWidget(m_hint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(controls);
    // The empty state and the scroll area both stretch, but rebuildTiles shows one at a time and a
    // hidden widget takes no room, so the visible one gets all the height left.
    layout->addWidget(m_empty, 1);
    layout->addWidget(m_wellTop);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_wellBottom);
    layout->addLayout(footer);
}

void MediaGallery::setInputs(const GalleryInputs& inputs)
{
    // Progress arrives many times a second while a large file is copied: only what changed
    // is made again.
    const bool sameItems = inputs.items == m_inputs.items && !m_tiles.isEmpty();
    // Both comparisons must come before m_inputs is overwritten, and the overwrite before
    // rebuildTiles, which reads its items from there. The tile check above makes an empty list
    // count as changed every time, which costs little and settles the empty state.
    const bool sameRefusals = inputs.refusals == m_inputs.refusals;
    m_inputs = inputs;
    if (const std::optional<GalleryProgress>& now = inputs.importing) {
        m_progressText->setText(
            media_gallery::progressText(now->name, now->progress, now->index, now->count));
        // Clamped first, so a fraction outside 0 to 1 still lands in the bar's range: 0.4567 gives
        // 456, and 1.2 gives 1000.
        m_progressBar->setValue(int(std::clamp(now->progress, 0.0, 1.0) * 1000.0));
    }
    m_progress->setVisible(inputs.importing.has_value());

    if (!sameRefusals) {
        // takeAt only detaches the layout item; its label is still a child of the box, so both are
        // deleted. The loop ends when takeAt returns null.
        while (QLayoutItem* line = m_refusalLines->takeAt(0)) {
            delete line->widget();
            delete line;
        }
        for (const QString& message : inputs.refusals) {
            auto* line = plainLabel(message, m_theme.bodyFont(12), Tone::warning, m_refusals);
            line->setObjectName(u"refusal"_s);
            line->setWordWrap(true);
            m_refusalLines->addWidget(line);
        }
        m_refusals->setVisible(!inputs.refusals.isEmpty());
    }

    if (!sameItems)
        rebuildTiles();
}

void MediaGallery::rebuildTiles()
{
    // Deleting a tile also takes it out of the grid layout, so the cells are free again for the
    // loop below.
    qDeleteAll(m_tiles);
    m_tiles.clear();
    // Derived from the panel's constant width, not the current widget size, so tiles come out
    // right even before the gallery has been laid out.
    const QSize thumbnail = media_gallery::thumbnailSize(side_panel::width);
    const auto remove = [this](const MediaItem& item) { Q_EMIT removeRequested(item); };
    for (qsizetype i = 0; i < m_inputs.items.size(); ++i) {
        auto* tile =
            new MediaTile(m_theme, m_inputs.items[i], thumbnail, remove, m_scroll->widget());
        // Fills row by row in list order: with two columns, the item at index 5 goes to row 2,
        // column 1. The alignment keeps a tile at its own size instead of stretching it over its
        // cell.
        m_grid->addWidget(tile, int(i / media_gallery::columns), int(i % media_gallery::columns),
                          Qt::AlignTop | Qt::AlignLeft);
        m_tiles.append(tile);
    }
    const bool any = !m_tiles.isEmpty();
    m_empty->setVisible(!any);
    m_scroll->setVisible(any);
    m_wellTop->setVisible(any);
    m_wellBottom->setVisible(any);
    m_hint->setVisible(any);
}

void MediaGallery::openImportDialog()
{
    // The dialog deletes itself on closing, which clears the QPointer; while it is open, another
    // request brings it forward instead of opening a second one.
    if (m_dialog) {
        m_dialog->raise();
        return;
    }
    const media_gallery::Texts texts = media_gallery::texts(m_kind);
    auto* dialog = new QFileDialog(this, texts.dialogTitle);
    dialog->setObjectName(u"importDialog"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(texts.filters);
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        const QStringList paths = media_gallery::droppedFiles(files);
        if (!paths.isEmpty())
            Q_EMIT importRequested(m_kind, paths);
    });
    m_dialog = dialog;
    // open shows the dialog and returns at once, so the choice arrives later through the
    // connection made above.
    dialog->open();
}

void MediaGallery::setDropping(bool dropping)
{
    // An unset property reads as false, so the first call with false does nothing. Returning early
    // also avoids restyling when the state is unchanged.
    if (property("dropping").toBool() == dropping)
        return;
    setProperty("dropping", dropping);
    // Changing a dynamic property does not by itself make a style sheet re-evaluate its selectors;
    // polishing again does.
    style()->unpolish(this);
    style()->polish(this);
}

void MediaGallery::dragEnterEvent(QDragEnterEvent* event)
{
    // Refusing the drag here means no highlight.
    if (localFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // Forces a copy whatever the source proposed, so that a file manager offering a move does not
    // take the original away.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDropping(true);
}

void MediaGallery::dragMoveEvent(QDragMoveEvent* event)
{
    // Each move is answered on its own with the same test as the entry, so the action stays a copy
    // for the whole drag.
    if (localFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MediaGallery::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropping(false);
    QWidget::dragLeaveEvent(event);
}

void MediaGallery::dropEvent(QDropEvent* event)
{
    // A drop is not followed by a leave event, so the highlight is cleared here, ahead of the
    // early return.
    setDropping(false);
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The paths go out unchecked as to type: a sound file dropped on the picture gallery is still
    // requested under this gallery's kind.
    Q_EMIT importRequested(m_kind, paths);
}

} // namespace corvana
