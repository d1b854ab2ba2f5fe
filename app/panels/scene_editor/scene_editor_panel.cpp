/*
 * Builds the side panel that shows one scene and turns clicks and typing into signals that carry
 * the wanted change. The constructor creates the fixed widgets once; setInputs() then copies a
 * snapshot into m_in and writes it into them, and the handlers work out their signals from that
 * snapshot. An edit therefore takes effect here when the receiver calls setInputs() again with the
 * result; until then a text field is ahead of m_in. While m_updating is set, change signals caused
 * by writing the widgets are not taken for edits. The chart rows follow the same cycle in a widget
 * of their own, with its own copy of the data.
 */
#include "panels/scene_editor/scene_editor_panel.h"

#include "panels/common/spinner.h"
#include "panels/render_dialog/music_choice.h"
#include "panels/scene_editor/scene_editor_layout.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// The text is upper-cased here, so callers pass it in normal case. The label still has to be put
// into a layout by the caller.
QLabel* caption(const AppTheme& theme, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text.toUpper(), parent);
    QFont font = theme.labelFont(10);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    kit::setTone(label, kit::Tone::muted);
    return label;
}

// The size applies to the icon alone; the button keeps its natural size unless the caller fixes
// it, as the duration steppers do. Auto-raise hides the frame until the pointer is over the
// button.
QToolButton* iconButton(const AppTheme& theme, char16_t glyph, Argb color, const QString& tip,
                        QWidget* parent, int size = 18)
{
    auto* button = new QToolButton(parent);
    button->setIcon(theme.icon(glyph, color, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// --- chart data editor ---

ChartDataEditor::ChartDataEditor(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_rowsLayout(new QVBoxLayout)
    , m_add(iconButton(theme, glyph::add, palette::cyan, u"Add datum"_s, this))
{
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(caption(theme, u"Chart data"_s, this));
    titleRow->addStretch(1);
    titleRow->addWidget(m_add);
    // The new datum goes into a copy, and m_data stays as it is. The row appears once the edit
    // comes back through setData() with a list that is one longer.
    connect(m_add, &QToolButton::clicked, this, [this] {
        QList<ChartDatum> data = m_data;
        data.append({u"Item"_s, 10.0});
        Q_EMIT dataEdited(data);
    });
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(6);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addLayout(titleRow);
    layout->addLayout(m_rowsLayout);
}

// Either rebuilds all rows or updates the kept ones in place. A rebuild destroys the line edits,
// and with them focus and caret, so typing must end up in the second path.
void ChartDataEditor::setData(const QString& sceneId, const QList<ChartDatum>& data, Argb accent)
{
    // This compares the old id and length with the new ones, so it has to run before both members
    // are overwritten. The loop further down indexes data by row and relies on a changed length
    // leading to a reseed.
    const bool reseed =
        !m_seeded || scene_editor::chartNeedsReseed(m_sceneId, m_data.size(), sceneId, data.size());
    m_sceneId = sceneId;
    m_data = data;
    if (reseed) {
        // seed() colours the squares from m_accent and reads the rows from m_data, so both are set
        // before the call.
        m_accent = accent;
        seed();
        return;
    }
    // Undo, redo or a revision may have changed the data under kept fields; a field is only
    // replaced when it no longer reads as its datum, so typing keeps its caret and its text.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // Writing a field with setText() does not emit textEdited, so nothing done in this loop
        // comes back as a user edit.
        const Row& row = m_rows.at(i);
        if (row.label->text() != data[i].label)
            row.label->setText(data[i].label);
        // The value is compared as a number and not as text. With a datum of 10, a field holding
        // some other spelling that also parses to 10 is left as typed.
        const double shown = scene_editor::parseChartValue(row.value->text());
        // NaN is unequal to itself. Without the second test, a field that parses to NaN would be
        // rewritten on each call, even while the user is typing in it.
        const bool same =
            shown == data[i].value || (std::isnan(shown) && std::isnan(data[i].value));
        if (!same)
            row.value->setText(formatChartValue(data[i].value));
    }
    // Kept rows are recoloured just when the accent differs, which spares a restyle of the squares
    // on each keystroke.
    if (accent != m_accent) {
        m_accent = accent;
        for (const Row& row : m_rows)
            kit::setFill(row.square, accent, 2);
    }
}

// Drops the present rows and builds one per entry of m_data, in the same order. That keeps a row's
// position in m_rows equal to its datum's position in m_data, which setData() and the remove
// buttons depend on.
void ChartDataEditor::seed()
{
    // A row's own cross button may be the sender of the click that got us here.
    for (const Row& row : std::as_const(m_rows)) {
        // deleteLater() takes effect when control returns to the event loop. Hiding the old row
        // now keeps it from showing next to the new ones until then.
        row.container->hide();
        row.container->deleteLater();
    }
    m_rows.clear();
    m_seeded = true;
    for (const ChartDatum& datum : std::as_const(m_data)) {
        auto* container = new QWidget(this);
        auto* line = new QHBoxLayout(container);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* square = new QLabel(container);
        square->setFixedSize(8, 8);
        kit::setFill(square, m_accent, 2);
        auto* label = new QLineEdit(datum.label, container);
        auto* value = new QLineEdit(formatChartValue(datum.value), container);
        value->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        value->setFont(m_theme.figuresFont(12));
        // An explicit minimum replaces the larger one a line edit asks for by itself. Both fields
        // can then shrink to the panel's fixed width, sharing the free space 3 to 2 through their
        // stretch factors.
        label->setMinimumWidth(10);
        value->setMinimumWidth(10);
        auto* remove =
            iconButton(m_theme, glyph::close, palette::textMuted, u"Remove"_s, container, 14);
        line->addWidget(square);
        line->addWidget(label, 3);
        line->addWidget(value, 2);
        line->addWidget(remove);
        m_rowsLayout->addWidget(container);
        // textEdited reports the user's typing and not setText(), so refreshing a field in
        // setData() cannot start a loop of edits.
        connect(label, &QLineEdit::textEdited, this, &ChartDataEditor::emitFromFields);
        connect(value, &QLineEdit::textEdited, this, &ChartDataEditor::emitFromFields);
        // editingFinished comes on Return as well as on loss of focus, so fieldLeft can be emitted
        // while the field still has the focus.
        connect(label, &QLineEdit::editingFinished, this, &ChartDataEditor::fieldLeft);
        connect(value, &QLineEdit::editingFinished, this, &ChartDataEditor::fieldLeft);
        // The lambda holds the row's container and not its position, and looks the position up at
        // the time of the click. A row that has been replaced is no longer in m_rows, and its
        // click does nothing.
        connect(remove, &QToolButton::clicked, this, [this, container] {
            const auto it = std::find_if(m_rows.cbegin(), m_rows.cend(), [container](const Row& r) {
                return r.container == container;
            });
            if (it == m_rows.cend())
                return;
            // The entry is removed from a copy: with three data and the second row's button, index
            // 1 goes and the first and third are emitted. The row itself stays until setData()
            // brings the shorter list back.
            QList<ChartDatum> data = m_data;
            const qsizetype index = it - m_rows.cbegin();
            if (index < data.size())
                data.removeAt(index);
            Q_EMIT dataEdited(data);
        });
        m_rows.append({container, square, label, value, remove});
    }
}

// Reads the whole list back from the fields, so one keystroke in one row sends the complete data.
// m_data keeps its old content until setData() is called with the new one.
void ChartDataEditor::emitFromFields()
{
    QList<ChartDatum> data;
    data.reserve(m_rows.size());
    for (const Row& row : m_rows)
        data.append({row.label->text(), scene_editor::parseChartValue(row.value->text())});
    Q_EMIT dataEdited(data);
}

// --- scene editor ---

SceneEditorPanel::SceneEditorPanel(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setObjectName(u"sceneEditor"_s);
    setFixedWidth(scene_editor::width);
    // A plain QWidget subclass does not paint a style sheet background by itself; this attribute
    // makes it do so.
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    // The left margin of 1 keeps the children off the first pixel column, where the panel's own
    // background stays uncovered.
    layout->setContentsMargins(1, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    // The body is the part that scrolls. Header and gate are added outside the scroll area, so
    // they stay in view at any scroll position.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // With no horizontal scroll bar, whatever is wider than the viewport is cut off, so the
    // contents of buildBody() must fit the fixed width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(buildBody());
    // A datum added with "+" is scrolled into view once its row is laid out.
    connect(m_chart->addButton(), &QToolButton::clicked, this, [this, scroll] {
        // The zero timer fires after the click's slots have returned. By then the editor has
        // emitted its edit, and if setData() was called in response, the new row exists and is the
        // last one. Scrolling straight from this slot could measure a row that has no geometry
        // yet.
        QTimer::singleShot(0, this, [this, scroll] {
            if (m_chart->rowCount() > 0)
                scroll->ensureWidgetVisible(m_chart->labelField(m_chart->rowCount() - 1), 0, 16);
        });
    });
    // QScrollArea::setWidget() switches the widget's background filling on, so it is switched off
    // after that call and not before it.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->widget()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    layout->addWidget(kit::rule(this));
    layout->addWidget(buildGate());
}

// Creates the stage label empty; setInputs() fills it in.
QWidget* SceneEditorPanel::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(u"sceneEditorHeader"_s);
    header->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(16, 12, 16, 10);
    layout->setSpacing(2);
    layout->addWidget(caption(m_theme, u"Inspector"_s, header));
    m_stage = new QLabel(header);
    m_stage->setFont(m_theme.figuresFont(13, QFont::DemiBold));
    kit::setTone(m_stage, kit::Tone::accent);
    // A label guesses the format of its text by default. Plain text shows a name that contains
    // angle brackets as it is written.
    m_stage->setTextFormat(Qt::PlainText);
    layout->addWidget(m_stage);
    return header;
}

// Builds the scrolling part and returns it without a parent; the scroll area takes ownership in
// setWidget(). The chart and background sections start hidden, and setInputs() shows them when the
// scene or the library calls for it.
QWidget* SceneEditorPanel::buildBody()
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);

    // Scene operations.
    auto* ops = new QHBoxLayout;
    ops->setSpacing(2);
    m_counter = new QLabel(body);
    QFont counterFont = m_theme.labelFont(10);
    counterFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    counterFont.setWeight(QFont::DemiBold);
    m_counter->setFont(counterFont);
    kit::setTone(m_counter, kit::Tone::muted);
    m_moveLeft =
        iconButton(m_theme, glyph::chevronLeft, palette::textSecondary, u"Move left"_s, body);
    m_moveRight =
        iconButton(m_theme, glyph::chevronRight, palette::textSecondary, u"Move right"_s, body);
    m_add = iconButton(m_theme, glyph::add, palette::textSecondary, u"Add scene"_s, body);
    m_delete = iconButton(m_theme, glyph::deleteOutline, palette::amber, u"Delete scene"_s, body);
    ops->addWidget(m_counter);
    ops->addStretch(1);
    for (QToolButton* button : {m_moveLeft, m_moveRight, m_add, m_delete})
        ops->addWidget(button);
    // These signals carry no scene or index: the receiver has to know which scene is shown.
    // setInputs() enables the buttons according to the scene's position and the scene count.
    connect(m_moveLeft, &QToolButton::clicked, this, &SceneEditorPanel::moveLeftClicked);
    connect(m_moveRight, &QToolButton::clicked, this, &SceneEditorPanel::moveRightClicked);
    connect(m_add, &QToolButton::clicked, this, &SceneEditorPanel::addClicked);
    connect(m_delete, &QToolButton::clicked, this, &SceneEditorPanel::deleteClicked);
    layout->addLayout(ops);
    layout->addSpacing(4);

    // Read-only fields.
    layout->addWidget(caption(m_theme, u"Scene"_s, body));
    m_title = new QLabel(body);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addSpacing(4);
    layout->addWidget(caption(m_theme, u"Type"_s, body));
    m_type = new QLabel(body);
    m_type->setTextFormat(Qt::PlainText);
    m_type->setFont(m_theme.figuresFont(12));
    layout->addWidget(m_type);
    layout->addSpacing(4);

    // Duration stepper.
    layout->addWidget(caption(m_theme, u"Duration"_s, body));
    auto* durationRow = new QHBoxLayout;
    m_duration = new QLabel(body);
    m_duration->setFont(m_theme.figuresFont(13));
    m_minus = iconButton(m_theme, glyph::remove, palette::textPrimary, u"Shorter"_s, body, 14);
    m_plus = iconButton(m_theme, glyph::add, palette::textPrimary, u"Longer"_s, body, 14);
    for (QToolButton* b : {m_minus, m_plus}) {
        // Both steppers share one object name, so one style rule can cover the pair. Looking a
        // stepper up by name would not tell the two apart.
        b->setObjectName(u"stepper"_s);
        b->setFixedSize(26, 26);
        // Undoes the auto-raise set by iconButton(), so that the steppers show their frame without
        // the pointer over them.
        b->setAutoRaise(false);
    }
    durationRow->addWidget(m_duration);
    durationRow->addStretch(1);
    durationRow->addWidget(m_minus);
    durationRow->addWidget(m_plus);
    // The signal carries the resulting duration and not a direction. It is worked out from m_in,
    // so a second click steps on from the first only if setInputs() has run in between.
    connect(m_minus, &QToolButton::clicked, this, [this] {
        Q_EMIT durationRequested(scene_editor::steppedDuration(m_in.scene.duration(), -1));
    });
    connect(m_plus, &QToolButton::clicked, this, [this] {
        Q_EMIT durationRequested(scene_editor::steppedDuration(m_in.scene.duration(), +1));
    });
    layout->addLayout(durationRow);
    layout->addSpacing(4);

    // Text fields: every change the user makes is one edit of the scene shown.
    layout->addWidget(caption(m_theme, u"Headline"_s, body));
    m_headline = new QLineEdit(body);
    // textEdited stays silent when setInputs() writes the field, so this handler needs no
    // m_updating check, unlike the two text boxes below.
    connect(m_headline, &QLineEdit::textEdited, this, [this](const QString& text) {
        Q_EMIT sceneEdited(m_in.scene.copyWith({.headline = text}));
    });
    connect(m_headline, &QLineEdit::editingFinished, this, &SceneEditorPanel::fieldLeft);
    layout->addWidget(m_headline);
    layout->addSpacing(4);
    layout->addWidget(caption(m_theme, u"Subtitle"_s, body));
    m_subtitle = new QPlainTextEdit(body);
    m_subtitle->setTabChangesFocus(true);
    m_subtitle->installEventFilter(this); // for leaving it: it has no editingFinished
    // The heights are lines times spacing plus 14 pixels for what surrounds the text. A spacing of
    // 16 gives 3 * 16 + 14 = 62 here and 4 * 16 + 14 = 78 for the voiceover.
    const int lineHeight = m_subtitle->fontMetrics().lineSpacing();
    // Three lines: room for a usual subtitle, and for the scroll bar of a longer one.
    m_subtitle->setFixedHeight(lineHeight * 3 + 14);
    // QPlainTextEdit has no signal for user typing alone: textChanged also fires when setInputs()
    // fills the box, hence the m_updating check. The comparison with the snapshot drops changes
    // that leave the text equal to the scene's.
    connect(m_subtitle, &QPlainTextEdit::textChanged, this, [this] {
        if (m_updating)
            return;
        const QString text = m_subtitle->toPlainText();
        if (text != m_in.scene.subtitle)
            Q_EMIT sceneEdited(m_in.scene.copyWith({.subtitle = text}));
    });
    layout->addWidget(m_subtitle);
    layout->addSpacing(4);

    // The voiceover: what the scene says (and captions), its headline and subtitle when empty.
    auto* voiceoverRow = new QHBoxLayout;
    voiceoverRow->addWidget(caption(m_theme, u"Voiceover"_s, body));
    voiceoverRow->addStretch(1);
    m_spoken = new QLabel(body);
    m_spoken->setFont(m_theme.figuresFont(10));
    kit::setTone(m_spoken, kit::Tone::muted);
    voiceoverRow->addWidget(m_spoken);
    layout->addLayout(voiceoverRow);
    m_voiceover = new QPlainTextEdit(body);
    m_voiceover->setTabChangesFocus(true);
    m_voiceover->installEventFilter(this);
    m_voiceover->setFixedHeight(lineHeight * 4 + 14);
    connect(m_voiceover, &QPlainTextEdit::textChanged, this, [this] {
        if (m_updating)
            return;
        const QString text = m_voiceover->toPlainText();
        // An unset narration counts as empty here, as it does in setInputs(). An empty box on a
        // scene without narration therefore sends no edit.
        if (text != m_in.scene.narration.value_or(QString()))
            Q_EMIT sceneEdited(m_in.scene.copyWith({.narration = text}));
    });
    layout->addWidget(m_voiceover);
    layout->addSpacing(4);

    // Accent swatches.
    layout->addWidget(caption(m_theme, u"Accent"_s, body));
    auto* swatchRow = new QHBoxLayout;
    swatchRow->setSpacing(8);
    // The buttons are stored in the order of swatches(), and updateSwatches() pairs the two lists
    // by index. They have no colour until the first setInputs().
    for (const Argb color : scene_editor::swatches()) {
        auto* swatch = new QToolButton(body);
        swatch->setFixedSize(24, 24);
        swatch->setCursor(Qt::PointingHandCursor);
        connect(swatch, &QToolButton::clicked, this,
                [this, color] { Q_EMIT sceneEdited(m_in.scene.copyWith({.accent = color})); });
        m_swatches.append(swatch);
        swatchRow->addWidget(swatch);
    }
    swatchRow->addStretch(1);
    layout->addLayout(swatchRow);

    m_chartSection = new QWidget(body);
    auto* chartLayout = new QVBoxLayout(m_chartSection);
    chartLayout->setContentsMargins(0, 8, 0, 0);
    m_chart = new ChartDataEditor(m_theme, m_chartSection);
    chartLayout->addWidget(m_chart);
    connect(m_chart, &ChartDataEditor::fieldLeft, this, &SceneEditorPanel::fieldLeft);
    // The chart editor knows nothing but its data; here the new list is put into a copy of the
    // scene, so chart edits leave the panel by the same signal as text edits.
    connect(m_chart, &ChartDataEditor::dataEdited, this, [this](const QList<ChartDatum>& data) {
        Q_EMIT sceneEdited(m_in.scene.copyWith({.chartData = data}));
    });
    m_chartSection->hide();
    layout->addWidget(m_chartSection);

    // What the scene shows behind its texts: shown once the library holds a picture or clip.
    m_backgroundSection = new QWidget(body);
    auto* backgroundLayout = new QVBoxLayout(m_backgroundSection);
    backgroundLayout->setContentsMargins(0, 8, 0, 0);
    backgroundLayout->setSpacing(6);
    backgroundLayout->addWidget(caption(m_theme, u"Background"_s, m_backgroundSection));
    m_backgroundGrid = new QWidget(m_backgroundSection);
    m_backgroundGrid->setObjectName(u"backgroundPicker"_s);
    // The grid stays empty here. updateBackgroundRow() fills it and casts the layout back to
    // QGridLayout, so the layout type must match there.
    auto* grid = new QGridLayout(m_backgroundGrid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    backgroundLayout->addWidget(m_backgroundGrid);
    m_clipStartRow = new QWidget(m_backgroundSection);
    auto* startLayout = new QHBoxLayout(m_clipStartRow);
    startLayout->setContentsMargins(0, 0, 0, 0);
    auto* startLabel = new QLabel(u"Clip starts at"_s, m_clipStartRow);
    kit::setTone(startLabel, kit::Tone::secondary);
    m_clipStart = new QDoubleSpinBox(m_clipStartRow);
    m_clipStart->setObjectName(u"clipStart"_s);
    m_clipStart->setDecimals(1);
    m_clipStart->setSingleStep(0.5);
    m_clipStart->setSuffix(u" s"_s);
    // One step per value given, not one per digit typed.
    m_clipStart->setKeyboardTracking(false);
    m_clipStart->setMinimumWidth(84);
    startLayout->addWidget(startLabel);
    startLayout->addStretch(1);
    startLayout->addWidget(m_clipStart);
    // updateBackgroundRow() sets the range and the value of this box, and both can emit
    // valueChanged; m_updating keeps them from being sent as a choice.
    connect(m_clipStart, &QDoubleSpinBox::valueChanged, this, [this](double start) {
        if (m_updating)
            return;
        // The clip is looked up again from the snapshot at each change. If the scene's background
        // is not in the list, or is not a clip, a start time has no meaning and nothing is
        // emitted.
        const int index = scene_editor::backgroundIndex(m_backgroundItems, m_in.scene.background);
        if (index >= 0 && m_backgroundItems[index].kind == MediaKind::clip)
            Q_EMIT backgroundChosen(scene_editor::backgroundOf(m_backgroundItems[index], start));
    });
    backgroundLayout->addWidget(m_clipStartRow);
    m_backgroundNote = new QLabel(m_backgroundSection);
    m_backgroundNote->setObjectName(u"backgroundNote"_s);
    m_backgroundNote->setTextFormat(Qt::PlainText);
    m_backgroundNote->setWordWrap(true);
    kit::setTone(m_backgroundNote, kit::Tone::warning);
    backgroundLayout->addWidget(m_backgroundNote);
    m_backgroundSection->hide();
    layout->addWidget(m_backgroundSection);
    layout->addStretch(1);
    return body;
}

// Builds the fixed bottom part: the pickers for what makes the video, then the action buttons,
// then undo and redo. The runtime, voice and music rows and the publish card start hidden and are
// shown from setInputs().
QWidget* SceneEditorPanel::buildGate()
{
    auto* gate = new QWidget(this);
    auto* layout = new QVBoxLayout(gate);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);

    m_runtimeRow = new QWidget(gate);
    m_runtimeRow->setObjectName(u"runtimePicker"_s);
    m_runtimeRow->setAttribute(Qt::WA_StyledBackground);
    auto* runtimeLayout = new QHBoxLayout(m_runtimeRow);
    runtimeLayout->setContentsMargins(3, 3, 3, 3);
    runtimeLayout->setSpacing(3);
    m_runtimeRow->hide();
    layout->addWidget(m_runtimeRow);

    m_voiceRow = new QWidget(gate);
    auto* voiceLayout = new QHBoxLayout(m_voiceRow);
    voiceLayout->setContentsMargins(0, 0, 0, 0);
    auto* voiceIcon = new QLabel(m_voiceRow);
    voiceIcon->setPixmap(
        m_theme.icon(glyph::speakingHead, palette::textSecondary, 18).pixmap(18, 18));
    m_voice = new QComboBox(m_voiceRow);
    // This policy sizes the box for eight characters and not for its longest entry, so a long
    // voice name cannot push the row beyond the panel.
    m_voice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_voice->setMinimumContentsLength(8);
    voiceLayout->addWidget(voiceIcon);
    voiceLayout->addWidget(m_voice, 1);
    // activated comes from a choice by the user and not from setCurrentText(), so no m_updating
    // check is needed. It also comes when the current entry is picked again, and the voice is then
    // sent once more.
    connect(m_voice, &QComboBox::activated, this,
            [this](int index) { Q_EMIT voiceChosen(m_voice->itemText(index)); });
    m_voiceRow->hide();
    layout->addWidget(m_voiceRow);

    // The video's shape and size, chosen with the runtime and voice that make it.
    auto* formatRow = new QWidget(gate);
    auto* formatLayout = new QHBoxLayout(formatRow);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    auto* formatIcon = new QLabel(formatRow);
    formatIcon->setPixmap(m_theme.icon(glyph::film, palette::textSecondary, 18).pixmap(18, 18));
    m_format = new QComboBox(formatRow);
    m_format->setObjectName(u"formatPicker"_s);
    m_format->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_format->setMinimumContentsLength(8);
    // The entries are added in the order of allVideoFormats(), and no data is attached to identify
    // them. The handler below and setInputs() both use the index as the link, so the order must
    // not differ between calls.
    for (const VideoFormat& format : allVideoFormats()) {
        // Short in the narrow gate ("9:16 · 1080p"); the menu and the tooltip say it in full.
        m_format->addItem(aspectName(format.aspect) + u" · "_s + sizeName(format.size));
        m_format->setItemData(m_format->count() - 1,
                              format.label() + u"  ("_s + format.pixelsText() + u')',
                              Qt::ToolTipRole);
    }
    connect(m_format, &QComboBox::activated, this, [this](int index) {
        const QList<VideoFormat> formats = allVideoFormats();
        // Picking the format that is already set emits nothing.
        if (index >= 0 && index < formats.size() && formats[index] != m_in.format)
            Q_EMIT formatChosen(formats[index]);
    });
    formatLayout->addWidget(formatIcon);
    formatLayout->addWidget(m_format, 1);
    // A setting of the video, beside its format: the voice row is hidden while no voice is found.
    m_captions = new QCheckBox(u"Captions"_s, formatRow);
    m_captions->setToolTip(u"Burn captions into the video and export them as SRT and WebVTT"_s);
    formatLayout->addWidget(m_captions);
    // toggled fires for setChecked() too, so the refresh in setInputs() has to be told apart from
    // a click.
    connect(m_captions, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_updating)
            Q_EMIT captionsToggled(on);
    });
    layout->addWidget(formatRow);

    // At compose: the music under the narration, chosen with what else makes the video.
    m_musicRow = new QWidget(gate);
    auto* musicLayout = new QHBoxLayout(m_musicRow);
    musicLayout->setContentsMargins(0, 0, 0, 0);
    auto* musicIcon = new QLabel(m_musicRow);
    musicIcon->setPixmap(m_theme.icon(glyph::musicNote, palette::textSecondary, 18).pixmap(18, 18));
    m_music = new QComboBox(m_musicRow);
    m_music->setObjectName(u"musicPicker"_s);
    m_music->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_music->setMinimumContentsLength(8);
    m_musicVolume = new QDoubleSpinBox(m_musicRow);
    m_musicVolume->setObjectName(u"musicVolume"_s);
    m_musicVolume->setRange(music_choice::minVolume, music_choice::maxVolume);
    m_musicVolume->setDecimals(0);
    m_musicVolume->setSuffix(u" dB"_s);
    m_musicVolume->setKeyboardTracking(false);
    m_musicVolume->setMinimumWidth(84);
    m_musicVolume->setToolTip(u"The music's level under the narration"_s);
    musicLayout->addWidget(musicIcon);
    musicLayout->addWidget(m_music, 1);
    musicLayout->addWidget(m_musicVolume);
    connect(m_music, &QComboBox::activated, this, [this] { emitMusic(); });
    // Besides the refresh, this ignores a level change while no music is set, since there is no
    // bed for the level to apply to.
    connect(m_musicVolume, &QDoubleSpinBox::valueChanged, this, [this] {
        if (!m_updating && m_in.music)
            emitMusic();
    });
    m_musicRow->hide();
    layout->addWidget(m_musicRow);

    // The lambda captures by reference and is used within this function alone, so the captured
    // gate pointer is still alive at each call.
    const auto gateButton = [&](const QString& name, const QString& text, char16_t glyph,
                                Argb color) {
        auto* button = new QPushButton(text, gate);
        button->setObjectName(name);
        button->setIcon(m_theme.icon(glyph, color, 16));
        button->setIconSize(QSize(16, 16));
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    m_narrate = gateButton(u"narrate"_s, u"Generate narration"_s, glyph::waveform, palette::cyan);
    m_approve = gateButton(u"approve"_s, u"Approve && continue"_s, glyph::check, palette::ink);
    m_revise = gateButton(u"revise"_s, u"Revise with agent"_s, glyph::magicWand, palette::violet);
    // No pointer to the spinner is kept. setInputs() finds it with findChild() on its button and
    // uses the result without a null check, so each spinner has to be a child of its button before
    // the first setInputs().
    new ButtonSpinner(m_narrate, palette::cyan);
    new ButtonSpinner(m_revise, palette::violet);
    connect(m_narrate, &QPushButton::clicked, this, &SceneEditorPanel::narrateClicked);
    connect(m_approve, &QPushButton::clicked, this, &SceneEditorPanel::approveClicked);
    connect(m_revise, &QPushButton::clicked, this, &SceneEditorPanel::reviseClicked);
    // At publish: the render that "Export video" copies, and whether it is out of date.
    m_publish = new QLabel(gate);
    m_publish->setObjectName(u"publishCard"_s);
    m_publish->setTextFormat(Qt::PlainText);
    m_publish->setWordWrap(true);
    m_publish->setFont(m_theme.figuresFont(11));
    m_publish->hide();
    layout->addWidget(m_narrate);
    layout->addWidget(m_publish);
    layout->addWidget(m_approve);
    layout->addWidget(m_revise);

    auto* history = new QHBoxLayout;
    history->setSpacing(8);
    // Undo and redo share an object name for styling, as the steppers do; the members are what
    // tells them apart.
    m_undo = gateButton(u"history"_s, u"Undo"_s, glyph::undo, palette::textSecondary);
    m_redo = gateButton(u"history"_s, u"Redo"_s, glyph::redo, palette::textSecondary);
    connect(m_undo, &QPushButton::clicked, this, &SceneEditorPanel::undoClicked);
    connect(m_redo, &QPushButton::clicked, this, &SceneEditorPanel::redoClicked);
    history->addWidget(m_undo, 1);
    history->addWidget(m_redo, 1);
    layout->addLayout(history);
    return gate;
}

// Brings all widgets in line with the given inputs. It is called again after edits, also while the
// user types, so costly parts are redone just when their inputs differ and text fields are left
// alone when they already match. The order is fixed: compare with the old m_in, replace it, then
// update, because the update methods read m_in.
void SceneEditorPanel::setInputs(const SceneEditorInputs& inputs)
{
    // Set before the first widget is written and cleared on the last line. A return in between
    // would leave it set, and the subtitle, voiceover, clip start, captions and music level would
    // stop reporting edits.
    m_updating = true;
    const bool runtimesChanged = inputs.runtimes != m_in.runtimes || inputs.runtime != m_in.runtime;
    // Restyling the swatches costs a style sheet pass each: not on every keystroke.
    const bool accentChanged = !m_swatchesStyled || inputs.scene.accent != m_in.scene.accent;
    // The tile list is empty until the first call, which forces that call to build it even if the
    // media equal the default ones. Afterwards it holds at least the "None" tile, so the test no
    // longer forces a rebuild.
    const bool mediaChanged = inputs.media != m_in.media || m_backgroundTiles.isEmpty();
    const bool backgroundChanged = mediaChanged || inputs.scene.background != m_in.scene.background;
    // The music entries are made from the media list, and the row's visibility depends on the
    // stage, so a change in either has to refresh the row as well as a change of the music itself.
    const bool musicChanged =
        mediaChanged || inputs.music != m_in.music || inputs.stageName != m_in.stageName;
    // The comparisons with the old state end here. A handler that runs from now on sees the new
    // scene.
    m_in = inputs;
    const Scene& scene = m_in.scene;

    m_stage->setText(m_in.stageName);
    m_counter->setText(scene_editor::sceneCounter(m_in.index, m_in.count));
    const scene_editor::SceneOps ops = scene_editor::sceneOps(m_in.index, m_in.count);
    m_moveLeft->setEnabled(ops.moveLeft);
    m_moveRight->setEnabled(ops.moveRight);
    m_add->setEnabled(ops.add);
    m_delete->setEnabled(ops.remove);

    m_title->setText(scene.title);
    m_type->setText(scene.type);
    m_duration->setText(scene_editor::durationText(scene.duration()));

    // Replaced only when the scene's text differs from the field's, so typing keeps the caret.
    if (m_headline->text() != scene.headline)
        m_headline->setText(scene.headline);
    if (m_subtitle->toPlainText() != scene.subtitle)
        m_subtitle->setPlainText(scene.subtitle);
    if (m_voiceover->toPlainText() != scene.narration.value_or(QString()))
        m_voiceover->setPlainText(scene.narration.value_or(QString()));
    // The grey text is built from headline and subtitle, which are spoken when the voiceover is
    // empty. The next line passes the whole scene instead, so that a written voiceover is taken
    // into account.
    m_voiceover->setPlaceholderText(narrationText(scene.headline, scene.subtitle));
    m_spoken->setText(scene_editor::spokenText(narrationText(scene)));
    if (accentChanged)
        updateSwatches();

    // For a scene without a chart the rows are hidden but not cleared. They keep the data of the
    // last chart scene until setData() is called for the next one and decides whether to rebuild.
    m_chartSection->setVisible(scene.isChart());
    if (scene.isChart())
        m_chart->setData(scene.id, scene.chartData, scene.accent);

    // The argument separates the two costs: new media rebuild the tiles, while a new background on
    // the same media just moves the selection.
    if (backgroundChanged)
        updateBackgroundRow(mediaChanged);
    if (musicChanged)
        updateMusicRow();

    if (runtimesChanged)
        updateRuntimePicker();
    m_voiceRow->setVisible(!m_in.voices.isEmpty());
    // The entries are compared with the wanted list first, because refilling drops the current
    // selection and all items. The list is refilled when a name or the order differs.
    QStringList listed;
    for (int i = 0; i < m_voice->count(); ++i)
        listed.append(m_voice->itemText(i));
    if (listed != m_in.voices) {
        m_voice->clear();
        m_voice->addItems(m_in.voices);
    }
    // In a box that is not editable, this selects the entry with that text and changes nothing if
    // there is none. It must follow the refill, which may have replaced the entries.
    m_voice->setCurrentText(scene_editor::shownVoice(m_in.voice, m_in.voices));
    // A format that is not in the list gives -1, which leaves the box with no selection.
    m_format->setCurrentIndex(int(allVideoFormats().indexOf(m_in.format)));
    m_captions->setChecked(m_in.captions);

    m_narrate->setText(m_in.narrating ? u"Synthesizing\u2026"_s : u"Generate narration"_s);
    // The button is disabled while narration runs, so a second click cannot ask for it again.
    m_narrate->setEnabled(!m_in.narrating);
    m_narrate->findChild<ButtonSpinner*>()->setSpinning(m_in.narrating);
    // "&" is a mnemonic marker in button captions; the label is shown as written.
    m_approve->setText(QString(m_in.approveLabel).replace(u'&', u"&&"_s));
    // The card needs both the stage and a render to name; at publish without a render it stays
    // hidden.
    const bool publishing = m_in.stageName == u"publish" && !m_in.renderName.isEmpty();
    m_publish->setVisible(publishing);
    if (publishing) {
        m_publish->setText(
            scene_editor::publishCardText(m_in.renderName, m_in.renderDraft, m_in.renderOutdated));
        kit::setTextColor(m_publish, m_in.renderOutdated ? palette::amber : palette::textSecondary);
    }
    m_revise->setText(m_in.revising ? u"Revising\u2026"_s : u"Revise with agent"_s);
    m_revise->setEnabled(!m_in.revising);
    m_revise->findChild<ButtonSpinner*>()->setSpinning(m_in.revising);
    m_undo->setEnabled(m_in.canUndo);
    m_redo->setEnabled(m_in.canRedo);
    m_updating = false;
}

// Installed on the subtitle and voiceover boxes to give them what editingFinished gives a line
// edit. FocusOut also arrives when the window loses focus and when nothing was typed, so fieldLeft
// does not imply a change. The event is passed on, so the box still handles its own loss of focus.
bool SceneEditorPanel::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_subtitle || watched == m_voiceover) && event->type() == QEvent::FocusOut)
        Q_EMIT fieldLeft();
    return QWidget::eventFilter(watched, event);
}

// Colours each swatch and draws a border round the one that framedSwatch() finds for the scene's
// accent. If it finds none, no swatch has a border.
void SceneEditorPanel::updateSwatches()
{
    m_swatchesStyled = true;
    const std::optional<int> framed = scene_editor::framedSwatch(m_in.scene.accent);
    for (qsizetype i = 0; i < m_swatches.size(); ++i) {
        const bool isFramed = framed && *framed == i;
        kit::setFill(m_swatches[i], scene_editor::swatches()[i], 5,
                     isFramed ? std::optional(palette::textPrimary) : std::nullopt);
        m_swatches[i]->setProperty("framed", isFramed);
    }
}

// Works in two stages: the tiles are rebuilt if the media changed, and then selection, clip start,
// note and visibility are refreshed in any case. It writes the clip start box, so it must run
// while m_updating is set, as it does from setInputs().
void SceneEditorPanel::updateBackgroundRow(bool itemsChanged)
{
    constexpr int columns = 4;
    constexpr QSize tile(62, 36);
    if (itemsChanged) {
        m_backgroundItems = scene_editor::backgroundItems(m_in.media);
        // A tile may be the sender of the click that got us here: delete the old ones later.
        for (QToolButton* old : std::as_const(m_backgroundTiles)) {
            old->hide();
            old->deleteLater();
        }
        m_backgroundTiles.clear();
        auto* grid = static_cast<QGridLayout*>(m_backgroundGrid->layout());
        // Without an item this makes the "None" tile. The click handler holds its own copy of the
        // item, so it does not depend on m_backgroundItems, which is replaced at each rebuild.
        const auto addTile = [&](const QString& tip, const std::optional<MediaItem>& item) {
            auto* button = new QToolButton(m_backgroundGrid);
            button->setFixedSize(tile);
            button->setCursor(Qt::PointingHandCursor);
            button->setToolTip(tip);
            button->setIconSize(tile - QSize(6, 6));
            if (!item) {
                button->setText(u"None"_s);
            } else {
                // A thumbnail that cannot be loaded gives a null pixmap, and an icon for the kind
                // of media takes its place. A loaded one is scaled to cover 56 by 30, the tile
                // less 6 each way: one of 160 by 90 becomes 56 by 31.
                const QPixmap thumbnail(item->thumbnail);
                if (thumbnail.isNull())
                    button->setIcon(
                        m_theme.icon(item->kind == MediaKind::clip ? glyph::film : glyph::picture,
                                     palette::textSecondary, 18));
                else
                    button->setIcon(
                        QIcon(thumbnail.scaled(tile - QSize(6, 6), Qt::KeepAspectRatioByExpanding,
                                               Qt::SmoothTransformation)));
            }
            // The position is taken before the tile is appended. The sixth tile has index 5 and
            // goes to row 5 / 4 = 1 and column 5 % 4 = 1.
            const int at = int(m_backgroundTiles.size());
            grid->addWidget(button, at / columns, at % columns);
            connect(button, &QToolButton::clicked, this, [this, item] {
                if (!item) {
                    Q_EMIT backgroundChosen(std::nullopt);
                    return;
                }
                // The same clip again keeps where it starts.
                const bool same =
                    m_in.scene.background && m_in.scene.background->file == item->file;
                Q_EMIT backgroundChosen(
                    scene_editor::backgroundOf(*item, same ? m_in.scene.background->start : 0.0));
            });
            m_backgroundTiles.append(button);
        };
        // "None" is added first, so it is tile 0 and the item at index i is tile i + 1. The
        // selection below counts on that offset.
        addTile(u"None: the scene's designed backdrop"_s, std::nullopt);
        for (const MediaItem& item : std::as_const(m_backgroundItems))
            addTile(item.name, item);
    }
    const std::optional<SceneBackground>& background = m_in.scene.background;
    const int chosen = scene_editor::backgroundIndex(m_backgroundItems, background);
    for (qsizetype i = 0; i < m_backgroundTiles.size(); ++i) {
        // With the item at index 2 chosen, tile 3 is selected. With no background it is tile 0.
        // With a background that is not in the list, chosen is negative and no tile is selected.
        const bool selected = background ? chosen >= 0 && i == chosen + 1 : i == 0;
        // A style sheet does not react to a changed property by itself, so the style is removed
        // and applied again. That is done just for tiles whose state changes; a fresh tile has no
        // such property, which reads as not selected.
        if (m_backgroundTiles[i]->property("selected").toBool() != selected) {
            m_backgroundTiles[i]->setProperty("selected", selected);
            m_backgroundTiles[i]->style()->unpolish(m_backgroundTiles[i]);
            m_backgroundTiles[i]->style()->polish(m_backgroundTiles[i]);
        }
    }
    const bool clip = chosen >= 0 && m_backgroundItems[chosen].kind == MediaKind::clip;
    m_clipStartRow->setVisible(clip);
    if (clip) {
        // A clip without a known length gets an upper limit of 3600 seconds, so that a start can
        // still be entered.
        const double length = m_backgroundItems[chosen].seconds;
        // The range goes before the value, because the box clamps a value to the range it has at
        // that moment. After a 5 second clip, a start of 8 would otherwise be cut to 5.
        m_clipStart->setRange(0.0, length > 0 ? length : 3600.0);
        m_clipStart->setValue(background->start);
    }
    // The scene still names a background, but the list has no such item. The reference in the
    // scene is left alone and the note tells the user.
    const bool missing = background && chosen < 0;
    m_backgroundNote->setVisible(missing);
    if (missing)
        m_backgroundNote->setText(u"The background's file is no longer in the library; the scene "
                                  u"shows its designed backdrop."_s);
    // A set background keeps the section visible even with an empty library. The note can then be
    // read, and the "None" tile is there to clear the background.
    m_backgroundSection->setVisible(!m_backgroundItems.isEmpty() || background.has_value());
}

// Refills the music box and its level from the snapshot. The row needs the compose stage and more
// than one entry, since a single entry leaves nothing to choose.
void SceneEditorPanel::updateMusicRow()
{
    const QList<music_choice::Entry> entries = music_choice::entries(m_in.media, m_in.music);
    music_choice::show(*m_music, *m_musicVolume, entries, m_in.music);
    // The level can be changed just while a bed is set, which matches the check in the level's
    // change handler.
    m_musicVolume->setEnabled(m_in.music.has_value());
    // Offered while the video is being composed, and wherever a bed is set or could be.
    m_musicRow->setVisible(m_in.stageName == u"compose" && entries.size() > 1);
}

// Both music widgets end up here, as the signal carries track and level together.
void SceneEditorPanel::emitMusic()
{
    // The list is built again from the same media and music that updateMusicRow() used, so the
    // index of the box refers to the same entry. Building it from other values would pick the
    // wrong track.
    const QList<music_choice::Entry> entries = music_choice::entries(m_in.media, m_in.music);
    const std::optional<MusicBed> music =
        music_choice::chosen(entries, m_music->currentIndex(), m_musicVolume->value());
    // Picking the current entry again, or ending on the same level, gives an equal bed and emits
    // nothing.
    if (music != m_in.music)
        Q_EMIT musicChosen(music);
}

// Replaces all runtime buttons. Selection is fixed when a button is made, so setInputs() calls
// this for a new runtime as well as for a new list.
void SceneEditorPanel::updateRuntimePicker()
{
    const QList<scene_editor::RuntimeSegment> segments =
        scene_editor::runtimeSegments(m_in.runtimes);
    // The old buttons may be the sender of the click that got us here: delete them later.
    for (QToolButton* old : std::as_const(m_runtimeButtons)) {
        old->hide();
        old->deleteLater();
    }
    // Buttons and keys are cleared and filled together, so the key at an index is the runtime of
    // the button at that index.
    m_runtimeButtons.clear();
    m_runtimeKeys.clear();
    m_runtimeRow->setVisible(!segments.isEmpty());
    for (const scene_editor::RuntimeSegment& segment : segments) {
        const bool selected = segment.runtime == m_in.runtime;
        auto* button = new QToolButton(m_runtimeRow);
        button->setText(segment.label);
        button->setToolTip(segment.tooltip);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(
            m_theme.icon(segment.icon, selected ? palette::cyan : palette::textSecondary, 14));
        button->setIconSize(QSize(14, 14));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setCursor(Qt::PointingHandCursor);
        // A click must not change the button's look by itself. The selection shows what m_in says
        // and moves when the choice comes back through setInputs().
        button->setCheckable(false);
        // The property is set before the button is first shown, so the style picks it up without
        // the unpolish and polish that the background tiles need.
        button->setProperty("selected", selected);
        // The segments are gone when this method returns, so the handler captures its own copy of
        // the runtime. It compares that with m_in at the time of the click, and the runtime
        // already in use emits nothing.
        const QString runtime = segment.runtime;
        connect(button, &QToolButton::clicked, this, [this, runtime] {
            if (runtime != m_in.runtime)
                Q_EMIT runtimeChosen(runtime);
        });
        m_runtimeRow->layout()->addWidget(button);
        m_runtimeButtons.append(button);
        m_runtimeKeys.append(runtime);
    }
}

} // namespace corvana
