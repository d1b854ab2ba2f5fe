/*
 * Builds the widgets once in the constructor, then fills, shows and hides them from a
 * RenderDialogView. Clicks do not change the stored quality or bed: they are emitted as signals,
 * and the owner answers with another setView. The values setView stores are what the click
 * handlers compare with, so a choice that changes nothing stays silent. The music row depends on
 * two inputs, the view's bed and the library's items, and both setters refresh it through
 * updateMusicRow.
 */
#include "panels/render_dialog/render_dialog.h"

#include "panels/common/spinner.h"
#include "panels/render_dialog/music_choice.h"
#include "panels/render_dialog/render_dialog_layout.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

// Only a reference to `theme` is kept, and setView takes icons from it on later calls, so the
// theme has to outlive the dialog.
RenderDialog::RenderDialog(const AppTheme& theme, QWidget* parent)
    : QDialog(parent)
    , m_theme(theme)
{
    setObjectName(u"renderDialog"_s);
    setWindowTitle(u"Render"_s);
    setFixedWidth(dialogWidth);
    setAttribute(Qt::WA_StyledBackground);

    // Header.
    m_icon = new QLabel(this);
    m_title = new QLabel(this);
    m_title->setFont(theme.titleFont(16));
    m_runtime = new QLabel(this);
    m_runtime->setTextFormat(Qt::PlainText);
    m_runtime->setFont(theme.figuresFont(11));
    kit::setTone(m_runtime, kit::Tone::muted);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(m_icon);
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_runtime);

    // Quality: a segmented pair like the inspector's runtime picker.
    auto* qualityCaption = new QLabel(u"Quality"_s, this);
    qualityCaption->setFont(theme.figuresFont(11));
    kit::setTone(qualityCaption, kit::Tone::muted);
    m_qualityPicker = new QWidget(this);
    m_qualityPicker->setObjectName(u"qualityPicker"_s);
    m_qualityPicker->setAttribute(Qt::WA_StyledBackground);
    auto* pickerLayout = new QHBoxLayout(m_qualityPicker);
    pickerLayout->setContentsMargins(3, 3, 3, 3);
    pickerLayout->setSpacing(3);
    for (const render_dialog::QualityOption& option : render_dialog::qualityOptions()) {
        auto* button = new QToolButton(m_qualityPicker);
        button->setText(option.label);
        button->setToolTip(option.tooltip);
        button->setFont(theme.figuresFont(11));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setCursor(Qt::PointingHandCursor);
        // The quality's name travels with the button as a property: setView and qualityButton find
        // the segment by it, so the label can be reworded freely.
        button->setProperty("quality", option.quality);
        const QString quality = option.quality;
        // m_quality is read at the time of the click, not when the button is made. It changes only
        // in setView, so a second click on "Draft" emits again until the owner has shown "draft"
        // as the current quality.
        connect(button, &QToolButton::clicked, this, [this, quality] {
            if (quality != m_quality)
                Q_EMIT qualityChosen(quality);
        });
        pickerLayout->addWidget(button);
        m_qualityButtons.append(button);
    }
    auto* qualityRow = new QHBoxLayout;
    qualityRow->setSpacing(10);
    qualityRow->addWidget(qualityCaption);
    qualityRow->addWidget(m_qualityPicker, 1);

    // Rendering.
    m_rendering = new QWidget(this);
    auto* renderingLayout = new QVBoxLayout(m_rendering);
    renderingLayout->setContentsMargins(0, 0, 0, 0);
    renderingLayout->setSpacing(10);
    m_bar = new QProgressBar(m_rendering);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_body = new QLabel(m_rendering);
    m_body->setFont(theme.figuresFont(12));
    m_body->setWordWrap(true);
    kit::setTone(m_body, kit::Tone::secondary);
    m_progressLine = new QLabel(m_rendering);
    m_progressLine->setTextFormat(Qt::PlainText);
    m_progressLine->setFont(theme.figuresFont(11));
    kit::setTone(m_progressLine, kit::Tone::muted);
    renderingLayout->addWidget(m_bar);
    renderingLayout->addWidget(m_body);
    renderingLayout->addWidget(m_progressLine);

    // The music under the narration: another choice while rendering renders again with it.
    m_musicRow = new QWidget(this);
    m_musicRow->setObjectName(u"musicRow"_s);
    auto* musicLayout = new QHBoxLayout(m_musicRow);
    musicLayout->setContentsMargins(0, 0, 0, 0);
    musicLayout->setSpacing(8);
    auto* musicIcon = new QLabel(m_musicRow);
    musicIcon->setPixmap(theme.icon(glyph::musicNote, palette::textSecondary, 18).pixmap(18, 18));
    auto* musicLabel = new QLabel(u"Music"_s, m_musicRow);
    kit::setTone(musicLabel, kit::Tone::secondary);
    m_music = new QComboBox(m_musicRow);
    m_music->setObjectName(u"musicPicker"_s);
    m_musicVolume = new QDoubleSpinBox(m_musicRow);
    m_musicVolume->setObjectName(u"musicVolume"_s);
    // The same limits that shownVolume and chosen clamp to, so the box can take either end of what
    // they return.
    m_musicVolume->setRange(music_choice::minVolume, music_choice::maxVolume);
    m_musicVolume->setDecimals(0);
    m_musicVolume->setSuffix(u" dB"_s);
    // The value is reported once typing is finished, not at each key: on the way to -18 the box
    // would otherwise report -1 and have musicChosen emitted for it.
    m_musicVolume->setKeyboardTracking(false);
    m_musicVolume->setToolTip(u"The music's level under the narration"_s);
    musicLayout->addWidget(musicIcon);
    musicLayout->addWidget(musicLabel);
    musicLayout->addWidget(m_music, 1);
    musicLayout->addWidget(m_musicVolume);
    // Builds the rows again from the two members updateMusicRow filled the box from, so the box's
    // index points at the same entry. Picking the current row again gives a bed equal to
    // m_shownMusic and emits nothing; picking "No music" while a bed is set emits an empty
    // optional.
    const auto emitMusic = [this] {
        // A refresh sets the volume box too, and its valueChanged lands here; the flag keeps that
        // from being reported as the user's choice.
        if (m_updatingMusic)
            return;
        const QList<music_choice::Entry> entries =
            music_choice::entries(m_mediaItems, m_shownMusic);
        const std::optional<MusicBed> music =
            music_choice::chosen(entries, m_music->currentIndex(), m_musicVolume->value());
        if (music != m_shownMusic)
            Q_EMIT musicChosen(music);
    };
    // `activated` comes only from a pick by the user, unlike currentIndexChanged, which would also
    // fire while the list is being filled. The spin box signals changes made by code as well,
    // which is why the flag is needed.
    connect(m_music, &QComboBox::activated, this, emitMusic);
    connect(m_musicVolume, &QDoubleSpinBox::valueChanged, this, emitMusic);
    m_musicRow->hide();

    // Done.
    m_done = new QWidget(this);
    m_done->setObjectName(u"outputRow"_s);
    m_done->setAttribute(Qt::WA_StyledBackground);
    auto* doneLayout = new QHBoxLayout(m_done);
    doneLayout->setContentsMargins(12, 10, 12, 10);
    doneLayout->setSpacing(10);
    auto* film = new QLabel(m_done);
    film->setPixmap(theme.icon(glyph::film, palette::green, 20).pixmap(20, 20));
    m_file = new QLabel(m_done);
    m_file->setTextFormat(Qt::PlainText);
    m_file->setFont(theme.figuresFont(12));
    // Ignored keeps a long file name from demanding its full width in a dialog of fixed width; the
    // name is cut instead, and setView puts the whole path in the tooltip.
    m_file->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_summary = new QLabel(m_done);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setFont(theme.figuresFont(11));
    kit::setTone(m_summary, kit::Tone::secondary);
    doneLayout->addWidget(film);
    doneLayout->addWidget(m_file, 1);
    doneLayout->addWidget(m_summary);

    // Failed: the render's own words (a tool's, so plain text), selectable to copy into a report.
    m_error = new QLabel(this);
    m_error->setObjectName(u"renderError"_s);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setWordWrap(true);
    m_error->setFont(theme.figuresFont(12));
    kit::setTone(m_error, kit::Tone::primary);
    m_mediaHint = new QLabel(
        u"The media provider is not running.\nClick \"Start & retry\" to launch it automatically."_s,
        this);
    m_mediaHint->setTextFormat(Qt::PlainText);
    m_mediaHint->setWordWrap(true);
    m_mediaHint->setFont(theme.figuresFont(12));
    kit::setTone(m_mediaHint, kit::Tone::secondary);

    // Actions.
    const auto action = [this](const QString& caption) {
        auto* button = new QPushButton(caption, this);
        button->setCursor(Qt::PointingHandCursor);
        // Push buttons in a QDialog are auto-default, so Enter, pressed to finish typing a volume
        // for instance, could click one of them, such as Cancel.
        button->setAutoDefault(false);
        return button;
    };
    m_cancel = action(u"Cancel"_s);
    m_reveal = action(u"Reveal"_s);
    m_save = action(u"Save a copy"_s);
    m_play = action(u"Play"_s);
    m_finish = action(u"Done"_s);
    m_finish->setObjectName(u"doneButton"_s);
    m_close = action(u"Close"_s);
    m_retry = action(u"Start && retry"_s); // "&&": a plain ampersand, not a mnemonic
    m_retry->setObjectName(u"retryButton"_s);
    m_retry->setIcon(theme.icon(glyph::play, palette::ink, 16));
    m_retry->setIconSize(QSize(16, 16));
    // Bound to the retry button and driven by `starting` in setView, together with the button's
    // text and enabled state.
    m_retrySpinner = new ButtonSpinner(m_retry, palette::ink);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    // The order from left to right. Hidden buttons take no room in the layout, so each phase shows
    // its own few at the right edge.
    for (QPushButton* button : {m_cancel, m_reveal, m_save, m_play, m_finish, m_close, m_retry})
        actions->addWidget(button);

    // These three close the dialog, and reject and accept both end in done(). The four after them
    // only pass the click on and leave the dialog open.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_finish, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_reveal, &QPushButton::clicked, this, &RenderDialog::revealRequested);
    connect(m_play, &QPushButton::clicked, this, &RenderDialog::playRequested);
    connect(m_save, &QPushButton::clicked, this, &RenderDialog::saveCopyRequested);
    connect(m_retry, &QPushButton::clicked, this, &RenderDialog::retryRequested);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(16);
    layout->addLayout(header);
    layout->addLayout(qualityRow);
    layout->addWidget(m_rendering);
    layout->addWidget(m_musicRow);
    layout->addWidget(m_done);
    layout->addWidget(m_error);
    layout->addWidget(m_mediaHint);
    layout->addLayout(actions);
    // Brings the dialog into a defined state before the owner's first view. It has to come last,
    // because setView uses the widgets, the buttons and the spinner made above.
    setView({});
}

// Compares with the text on the button, hidden buttons included. Retry needs a case of its own, as
// its text holds a doubled ampersand, or "Starting…" during a start, and neither equals the
// caption asked for. An unknown caption gives nullptr.
QPushButton* RenderDialog::button(const QString& caption) const
{
    for (QPushButton* b : {m_cancel, m_reveal, m_save, m_play, m_finish, m_close, m_retry}) {
        if (b->text() == caption || (b == m_retry && caption == u"Start & retry"))
            return b;
    }
    return nullptr;
}

// Gives nullptr for a name that is not among qualityOptions().
QToolButton* RenderDialog::qualityButton(const QString& quality) const
{
    for (QToolButton* b : m_qualityButtons) {
        if (b->property("quality").toString() == quality)
            return b;
    }
    return nullptr;
}

// Cancel, Close, Done and the window's own close, which QDialog turns into a reject, all pass
// through here, so one emit covers them. Listeners hear it before the base class hides the dialog,
// and after a finished render as well, so they have to check whether anything is still running.
void RenderDialog::done(int result)
{
    Q_EMIT closing();
    QDialog::done(result);
}

// Sets texts, icons and visibility from `view` on each call instead of working out what changed,
// so phases may follow one another in any order, such as done and then rendering again. The
// library's items are the one input that comes from elsewhere.
void RenderDialog::setView(const RenderDialogView& view)
{
    using Phase = RenderDialogView::Phase;
    const bool rendering = view.phase == Phase::rendering;
    const bool done = view.phase == Phase::done;
    const bool failed = view.phase == Phase::error;
    const bool cancelled = view.phase == Phase::cancelled;
    m_runtime->setText(render_dialog::headerText(view.runtime, view.frame));
    m_quality = view.quality;
    m_qualityPicker->setToolTip(
        render_dialog::qualityHint(view.draftsOffered, view.qualityChoosable));
    for (QToolButton* b : std::as_const(m_qualityButtons)) {
        const bool selected = b->property("quality").toString() == view.quality;
        b->setEnabled(view.qualityChoosable);
        // Restyling is kept to segments whose state flips, since a mere progress step comes
        // through here too. On the first call the property is unset and reads as false, so only
        // the selected segment is restyled.
        if (b->property("selected").toBool() != selected) {
            b->setProperty("selected", selected);
            // The sheet selects on the property: have it looked at again.
            b->style()->unpolish(b);
            b->style()->polish(b);
        }
    }
    m_body->setText(view.renderingText);
    if (rendering) {
        m_icon->setPixmap(m_theme.icon(glyph::film, palette::cyan, 22).pixmap(22, 22));
        m_title->setText(u"Rendering"_s);
    } else if (done) {
        m_icon->setPixmap(m_theme.icon(glyph::checkCircle, palette::green, 22).pixmap(22, 22));
        m_title->setText(u"Render complete"_s);
    } else if (cancelled) {
        m_icon->setPixmap(m_theme.icon(glyph::film, palette::textMuted, 22).pixmap(22, 22));
        m_title->setText(u"Render cancelled"_s);
    } else {
        // Phase::error is the one left for this branch; a phase added later would also end up
        // here, under "Render failed".
        m_icon->setPixmap(m_theme.icon(glyph::error, palette::amber, 22).pixmap(22, 22));
        m_title->setText(u"Render failed"_s);
    }
    m_rendering->setVisible(rendering);
    // The range goes first, because QProgressBar ignores a value outside its current range. With 2
    // of 5 steps done the bar is 40% full; a stepCount of 0 gives the range 0 to 0, which Qt draws
    // as a busy bar.
    m_bar->setRange(0, view.stepCount);
    m_bar->setValue(view.stepsDone);
    m_progressLine->setText(view.progressLine);
    m_done->setVisible(done);
    m_file->setText(view.fileName);
    m_file->setToolTip(view.filePath);
    m_summary->setText(view.summary);
    m_error->setText(view.errorText);
    m_error->setVisible(failed);
    // The same condition as for the retry button below, so the hint appears together with the
    // button it names.
    m_mediaHint->setVisible(failed && view.mediaDown);
    // Each phase keeps one button that closes the dialog: Cancel while rendering, Done once
    // complete, Close after a failure or a cancel.
    m_cancel->setVisible(rendering);
    for (QPushButton* b : {m_reveal, m_save, m_play, m_finish})
        b->setVisible(done);
    m_close->setVisible(failed || cancelled);
    m_retry->setVisible(failed && view.mediaDown);
    // Off during a start, so a second click cannot ask for another one.
    m_retry->setEnabled(!view.starting);
    m_retry->setText(view.starting ? u"Starting\u2026"_s : u"Start && retry"_s);
    m_retrySpinner->setSpinning(view.starting);
    // Both are stored before updateMusicRow, which reads them.
    m_shownMusic = view.music;
    m_musicChoosable = view.musicChoosable;
    updateMusicRow();
    // The width is fixed, so this fits the height to the widgets the phase leaves visible.
    adjustSize();
}

// The same items again cost neither a refill nor a resize. With other items the shown bed stays as
// it is and nothing is emitted, even if its file is gone from the list.
void RenderDialog::setMediaItems(const QList<MediaItem>& items)
{
    if (items == m_mediaItems)
        return;
    m_mediaItems = items;
    updateMusicRow();
    adjustSize();
}

// The flag is up while the two controls are written, so emitMusic ignores the signals this causes.
// It has to come down on each path out: a return added in between would leave the user's later
// choices unreported.
void RenderDialog::updateMusicRow()
{
    m_updatingMusic = true;
    const QList<music_choice::Entry> entries = music_choice::entries(m_mediaItems, m_shownMusic);
    music_choice::show(*m_music, *m_musicVolume, entries, m_shownMusic);
    m_music->setEnabled(m_musicChoosable);
    // Without a bed there is no level to change: `chosen` gives none for "No music" whatever the
    // volume.
    m_musicVolume->setEnabled(m_musicChoosable && m_shownMusic.has_value());
    // The first entry is "No music", so a size of 1 means no music in the library and no bed. A
    // bed whose file is missing makes it 2, and the row shows even with an empty library.
    m_musicRow->setVisible(entries.size() > 1);
    m_updatingMusic = false;
}

} // namespace corvana
