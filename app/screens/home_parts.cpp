/*
 * Builds and paints the widgets of the home page: header, update notice, brief form, engine
 * status, capability cards and project list. Constructors lay out the children and connect their
 * clicks to the widget's own signals. Setters such as setPlanning, setStatus and setProjects bring
 * in later state, so values come down through calls and user actions go up through signals.
 * ProjectList turns a row's signal into one that carries the row's index. Button icons are drawn
 * as pixmaps in fixed colours, while ElidedLabel and StatusPill paint themselves and ask for a new
 * layout and repaint when their text changes.
 */
#include "screens/home_parts.h"

#include "models/palette.h"
#include "services/provider_manager.h"
#include "state/home_state.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// Draws a glyph of the icon font into a pixmap, since a button's icon must be a QIcon. The colour
// is baked in, so a different colour needs a new icon.
QIcon glyphIcon(Icon icon, Argb color, int size)
{
    // Twice the pixels with a device pixel ratio of 2 keeps the glyph sharp on dense screens.
    // Painting still uses logical units: size 18 gives a 36 by 36 pixmap drawn in an 18 by 18
    // rectangle.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(iconFont(size));
    painter.setPen(toColor(color));
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, iconText(icon));
    return QIcon(pixmap);
}

// One frame of a small turning arc, drawn in `color`.
QIcon spinnerIcon(int step, Argb color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    // A new QPixmap has undefined contents, so it must be cleared before the arc is drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toColor(color), 2, Qt::SolidLine, Qt::RoundCap));
    // The inset of 2 leaves room for the pen, which reaches 1 unit outside the box. At size 16 the
    // box is 12 wide, from 2 to 14, and the stroke stays within 1 to 15.
    const QRectF box(2, 2, size - 4, size - 4);
    // drawArc counts in sixteenths of a degree, with positive angles running counter-clockwise, so
    // the minus sign turns the arc clockwise. Step 3 starts at -90 degrees, and the 270 degree
    // span leaves a quarter open.
    painter.drawArc(box, -step * 30 * 16, 270 * 16);
    return QIcon(pixmap);
}

} // namespace

// --- ElidedLabel ---

ElidedLabel::ElidedLabel(QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    // Ignored makes the layout disregard the text's width, so a long text is cut instead of
    // widening its parent. Fixed holds the height to one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// Both calls are needed: the size hint depends on the text, and the widget paints the text itself,
// so nothing else would redraw it.
void ElidedLabel::setText(const QString& text)
{
    m_text = text;
    updateGeometry();
    update();
}

// Works from the current width on each call and stores nothing, so the cut follows a resize
// without extra handling. paintEvent draws this same string.
QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets the layout shrink the label as far as it must; the height still
    // keeps one full line.
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour comes from the widget's palette, so a caller recolours the text by changing
    // WindowText, as CapabilityGrid does for its detail line.
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

QLabel* iconLabel(Icon icon, kit::Tone tone, int pixelSize, QWidget* parent)
{
    QLabel* label = kit::plainLabel(iconText(icon), iconFont(pixelSize), tone, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* sectionLabel(const AppTheme& theme, const QString& text, QWidget* parent)
{
    QLabel* label = kit::caption(text, theme, parent);
    label->setContentsMargins(2, 12, 0, 2);
    return label;
}

// --- HomeHeader ---

HomeHeader::HomeHeader(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    // The accent mark: a cyan disc with the product's play mark in ink.
    auto* icon = new QLabel(this);
    constexpr int size = 44;
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // label receives it.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The gradient runs from the top left to the bottom right corner. darker(125) divides the
        // colour's brightness value by 1.25, so a value of 250 would become 200.
        QLinearGradient gradient(0, 0, size, size);
        gradient.setColorAt(0, toColor(palette::cyan));
        gradient.setColorAt(1, toColor(palette::cyan).darker(125));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(QRectF(0, 0, size, size));
        painter.setFont(iconFont(28));
        painter.setPen(toColor(palette::ink));
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, iconText(Icon::play));
    }
    icon->setPixmap(pixmap);
    icon->setFixedSize(size, size);
    layout->addWidget(icon);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        kit::plainLabel(u"Corvana Studio"_s, theme.titleFont(22), kit::Tone::primary, this));
    titles->addWidget(kit::plainLabel(u"AI-orchestrated video production"_s, theme.bodyFont(13),
                                      kit::Tone::secondary, this));
    // The stretch of 1 gives the titles all spare width, which pushes the Settings button to the
    // right edge.
    layout->addLayout(titles, 1);

    auto* settings = new QPushButton(u"Settings"_s, this);
    settings->setIcon(glyphIcon(Icon::settings, palette::textPrimary, 18));
    settings->setCursor(Qt::PointingHandCursor);
    settings->setObjectName(u"homeSettings"_s);
    connect(settings, &QPushButton::clicked, this, &HomeHeader::settingsClicked);
    layout->addWidget(settings, 0, Qt::AlignVCenter);
}

// --- UpdateBanner ---

UpdateBanner::UpdateBanner(const AppTheme& theme, const UpdateInfo& update, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"updateBanner"_s);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 10, 10);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(Icon::update, kit::Tone::accent, 20, this));
    m_text =
        kit::plainLabel(updateBannerText(update), theme.bodyFont(14), kit::Tone::primary, this);
    m_text->setWordWrap(true);
    layout->addWidget(m_text, 1);
    m_download = kit::filledButton(u"Download"_s, this);
    // Decided once, from the update given at construction. There is no setter, so another update
    // needs a new banner. The click signal carries no address; whoever receives it must know the
    // update.
    m_download->setEnabled(downloadAddress(update.url).has_value());
    connect(m_download, &QPushButton::clicked, this, &UpdateBanner::downloadClicked);
    layout->addWidget(m_download);
}

QString UpdateBanner::text() const
{
    return m_text->text();
}

// --- NewProjectCard ---

NewProjectCard::NewProjectCard(const AppTheme& theme, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"newProjectCard"_s);
    kit::setRole(this, "card");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    layout->addWidget(
        kit::plainLabel(u"Start a new video"_s, theme.titleFont(16), kit::Tone::primary, this));

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_brief = new QLineEdit(this);
    m_brief->setPlaceholderText(u"Describe your video — e.g. \"a 30s explainer on black holes\""_s);
    m_brief->setObjectName(u"briefField"_s);
    // Return in the field and a click on Create send the same signal with the text as it is at
    // that moment. The text is neither trimmed nor checked, so the receiver must expect an empty
    // brief.
    connect(m_brief, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT createRequested(m_brief->text()); });
    row->addWidget(m_brief, 1);

    m_create = kit::filledButton(u"Create"_s, this);
    m_create->setIcon(glyphIcon(Icon::sparkle, palette::ink, 18));
    m_create->setMinimumWidth(128);
    connect(m_create, &QPushButton::clicked, this,
            [this] { Q_EMIT createRequested(m_brief->text()); });
    row->addWidget(m_create);

    m_script = new QPushButton(u"Start from a script"_s, this);
    m_script->setIcon(glyphIcon(Icon::notes, palette::textPrimary, 18));
    kit::setRole(m_script, "outlined");
    m_script->setCursor(Qt::PointingHandCursor);
    m_script->setToolTip(u"Paste a script or open a .txt or .md file; no model needed"_s);
    connect(m_script, &QPushButton::clicked, this, &NewProjectCard::scriptRequested);
    row->addWidget(m_script);
    layout->addLayout(row);

    m_progress = kit::plainLabel(QString(), theme.bodyFont(12), kit::Tone::secondary, this);
    m_progress->hide();
    layout->addWidget(m_progress);

    // One frame each 80 ms and 12 frames to a turn make a full turn in about 960 ms. The timer
    // stays idle until setPlanning starts it.
    m_spinner.setInterval(80);
    connect(&m_spinner, &QTimer::timeout, this, &NewProjectCard::showSpinnerFrame);
}

// Switches the card between its idle and planning states. It may be called again during planning
// to update the elapsed time: after (true, 5), a call with (true, 6) changes only the progress
// line. `seconds` is not used when `planning` is false.
void NewProjectCard::setPlanning(bool planning, int seconds)
{
    m_brief->setEnabled(!planning);
    m_create->setEnabled(!planning);
    m_script->setEnabled(!planning);
    m_create->setText(planning ? u"Planning…"_s : u"Create"_s);
    if (planning) {
        m_progress->setText(u"The agent is planning your scenes on this computer · "_s +
                            elapsedText(seconds));
        m_progress->show();
        // Only the first planning call starts the timer. Starting it again on each update would
        // restart the running interval and make the arc stutter.
        if (!m_spinner.isActive()) {
            m_spinner.start();
            // Draws a frame at once; otherwise the sparkle icon would stay beside the new button
            // text until the first timeout.
            showSpinnerFrame();
        }
    } else {
        m_progress->hide();
        // The timer has to stop as well as the icon being restored, or the next timeout would put
        // the arc back over the sparkle. The step is not reset, so the next planning run continues
        // from the last angle.
        m_spinner.stop();
        m_create->setIcon(glyphIcon(Icon::sparkle, palette::ink, 18));
    }
}

void NewProjectCard::showSpinnerFrame()
{
    // Twelve steps of 30 degrees close the circle, so going from step 11 back to 0 shows no jump.
    m_create->setIcon(spinnerIcon(m_spinnerStep++ % 12, palette::ink, 16));
}

// --- StatusPill ---

StatusPill::StatusPill(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    setFont(theme.bodyFont(12));
    // Fixed in both directions keeps the pill at its size hint, which paintEvent's fixed offsets
    // are laid out for.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The hint's width follows the label, so the layout must be told of a change; a new colour alone
// needs only the repaint.
void StatusPill::setLook(const QString& label, quint32 color)
{
    m_label = label;
    m_color = color;
    updateGeometry();
    update();
}

// These widths must agree with paintEvent, which puts the dot at x = 10 and the label at 10 + 7 +
// 6 = 23. A label 40 wide gives a pill 73 wide.
QSize StatusPill::sizeHint() const
{
    // Padding 10, dot 7, gap 6, label, padding 10.
    return {10 + 7 + 6 + fontMetrics().horizontalAdvance(m_label) + 10,
            fontMetrics().height() + 10};
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = toColor(m_color);
    // Moving the edge in by half a unit centres the 1 unit border inside the widget, so its outer
    // half is not clipped.
    const QRectF patch = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Fill and border are faded copies; `color` itself stays at full strength for the dot and the
    // label.
    QColor fill = color;
    fill.setAlphaF(0.12f);
    QColor border = color;
    border.setAlphaF(0.4f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // A radius of half the height turns both ends into half circles, whatever the font's height.
    painter.drawRoundedRect(patch, patch.height() / 2, patch.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Subtracting half the dot's 7 units centres it vertically: at height 26 it starts at 9.5 and
    // ends at 16.5.
    painter.drawEllipse(QRectF(10, height() / 2.0 - 3.5, 7, 7));
    painter.setPen(color);
    painter.drawText(QRect(23, 0, width() - 23, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     m_label);
}

// --- EngineStatus ---

EngineStatus::EngineStatus(const AppTheme& theme, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"engineStatus"_s);
    kit::setRole(this, "card");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->setSpacing(10);
    layout->addWidget(iconLabel(Icon::bolt, kit::Tone::accent, 18, this));
    layout->addWidget(
        kit::plainLabel(u"Local engine"_s, theme.titleFont(14), kit::Tone::primary, this));
    layout->addSpacing(6);
    m_agent = new StatusPill(theme, this);
    m_media = new StatusPill(theme, this);
    layout->addWidget(m_agent);
    layout->addWidget(m_media);
    layout->addStretch(1);
    m_start = new QPushButton(u"Start"_s, this);
    m_start->setCursor(Qt::PointingHandCursor);
    m_start->setObjectName(u"engineStart"_s);
    connect(m_start, &QPushButton::clicked, this, &EngineStatus::startClicked);
    layout->addWidget(m_start);
    // Gives the pills their labels before the first real status arrives. It must come after both
    // pills and the button are created, because setStatus uses all three.
    setStatus(false, MediaPhase::unknown);
}

// The media phase becomes two flags for pillLook: up gives (true, false), starting gives (false,
// true), and other phases give (false, false). The agent has no starting phase here, so its second
// flag is fixed to false. The Start button depends on the media phase alone, not on the agent.
void EngineStatus::setStatus(bool agentReady, MediaPhase mediaPhase)
{
    const PillLook agent = pillLook(u"Agent"_s, agentReady, false);
    m_agent->setLook(agent.label, agent.color);
    const PillLook media = pillLook(u"Voice + Render"_s, mediaPhase == MediaPhase::up,
                                    mediaPhase == MediaPhase::starting);
    m_media->setLook(media.label, media.color);
    m_start->setVisible(offersEngineStart(mediaPhase));
}

// --- CapabilityGrid ---

CapabilityGrid::CapabilityGrid(const AppTheme& theme, const QList<Capability>& capabilities,
                               QWidget* parent)
    : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    constexpr int columns = 3;
    for (qsizetype i = 0; i < capabilities.size(); ++i) {
        const Capability& capability = capabilities.at(i);
        QFrame* card = kit::card(u"capabilityCard"_s, this, 10);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(14, 12, 14, 12);
        layout->setSpacing(6);
        auto* top = new QHBoxLayout;
        auto* name = new ElidedLabel(capability.name, card);
        name->setFont(theme.titleFont(14));
        top->addWidget(name, 1);
        if (capability.onDevice) {
            QLabel* device = iconLabel(Icon::computer, kit::Tone::accent, 14, card);
            device->setToolTip(u"Runs on this computer"_s);
            top->addWidget(device);
        }
        layout->addLayout(top);

        auto* status = new QHBoxLayout;
        status->setSpacing(8);
        // Any readiness above 0 counts as ready; 0 or less is shown as roadmap.
        const bool ready = capability.readiness > 0;
        status->addWidget(kit::plainLabel(ready ? u"Ready"_s : u"Roadmap"_s, theme.figuresFont(12),
                                          ready ? kit::Tone::ok : kit::Tone::muted, card));
        auto* detail = new ElidedLabel(capability.detail, card);
        detail->setFont(theme.bodyFont(12));
        // ElidedLabel takes no tone, so the muted colour is set through a changed copy of its
        // palette, in the role its paintEvent reads.
        QPalette muted = detail->palette();
        muted.setColor(QPalette::WindowText, toColor(palette::textMuted));
        detail->setPalette(muted);
        // The line may be cut to the card's width, so the tooltip keeps the whole detail readable.
        detail->setToolTip(capability.detail);
        status->addWidget(detail, 1);
        layout->addLayout(status);
        // Fills the grid row by row: index 4 lands in row 1, column 1, and index 6 begins row 2.
        grid->addWidget(card, int(i / columns), int(i % columns));
    }
    // Equal stretch shares the width evenly among the columns. It is set for all three even when
    // there are fewer cards, so a single card does not spread over the whole row.
    for (int column = 0; column < columns; ++column)
        grid->setColumnStretch(column, 1);
}

// --- ProjectRow ---

ProjectRow::ProjectRow(const AppTheme& theme, const StudioProject& project, const QString& subtitle,
                       QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"projectRow"_s);
    setCursor(Qt::PointingHandCursor);
    // Lets the row take focus by Tab as well as by click; without focus keyPressEvent would not be
    // reached.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 10, 10);
    layout->setSpacing(12);

    // Read once, for both the tile's glyph and the Play button. A project that gains a render
    // later needs a new row, which ProjectList::setProjects creates.
    const bool rendered = project.hasRender();
    m_tile = iconLabel(rendered ? Icon::film : Icon::notes, kit::Tone::accent, 20, this);
    m_tile->setObjectName(u"projectTile"_s);
    m_tile->setFixedSize(40, 40);
    layout->addWidget(m_tile);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_name = new ElidedLabel(project.name, this);
    m_name->setFont(theme.titleFont(14));
    texts->addWidget(m_name);
    m_subtitle = kit::plainLabel(subtitle, theme.figuresFont(12), kit::Tone::secondary, this);
    texts->addWidget(m_subtitle);
    layout->addLayout(texts, 1);

    if (rendered) {
        m_play = new QToolButton(this);
        m_play->setToolTip(u"Play render"_s);
        m_play->setIcon(glyphIcon(Icon::play, palette::cyan, 22));
        m_play->setIconSize(QSize(22, 22));
        m_play->setCursor(Qt::PointingHandCursor);
        m_play->setObjectName(u"playRender"_s);
        // The button handles its own left clicks, so they do not reach the row's mouse handlers,
        // and playing does not also open the project.
        connect(m_play, &QToolButton::clicked, this, &ProjectRow::playClicked);
        layout->addWidget(m_play);
    }
    layout->addWidget(iconLabel(Icon::chevronRight, kit::Tone::muted, 20, this));
}

// Remembers whether the press was with the left button, for mouseReleaseEvent to judge. Accepting
// the event keeps it from passing on to the parent widget.
void ProjectRow::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ProjectRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A click is a press and a release on the row, as with a button.
    const bool clicked = m_pressed && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    // Cleared whatever the outcome, so a press that was dragged off the row and released there
    // cannot count towards a later release.
    m_pressed = false;
    event->accept();
    if (clicked)
        Q_EMIT opened();
}

// Gives the keyboard the same action as a click: Return, the keypad's Enter and Space open the
// project. Other keys go to the base class, so they can still reach the parent.
void ProjectRow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        Q_EMIT opened();
        return;
    }
    QFrame::keyPressEvent(event);
}

// --- ProjectList ---

ProjectList::ProjectList(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Starts with the empty panel until projects are given. The layout must already exist, since
    // setProjects adds to it.
    setProjects({}, {});
}

// Rebuilds the whole list on each call, so pointers taken earlier from rows() or emptyPanel() are
// no longer valid afterwards. The theme is held by reference and read again here, so it must
// outlive the list.
void ProjectList::setProjects(const QList<StudioProject>& projects, const QStringList& subtitles)
{
    // Deleting a null pointer does nothing, so this also holds when rows were showing. A deleted
    // widget leaves its layout by itself, and the reset to null prevents a second delete on the
    // next call.
    delete m_empty;
    m_empty = nullptr;
    // qDeleteAll deletes the rows but leaves their pointers in the list, hence the clear that
    // follows.
    qDeleteAll(m_rows);
    m_rows.clear();
    if (projects.isEmpty()) {
        auto* empty = new QFrame(this);
        empty->setObjectName(u"emptyProjects"_s);
        auto* row = new QHBoxLayout(empty);
        row->setContentsMargins(18, 22, 18, 22);
        row->setSpacing(12);
        row->addWidget(iconLabel(Icon::film, kit::Tone::muted, 22, empty));
        row->addWidget(
            kit::plainLabel(u"No projects yet — describe a video above to start your first one."_s,
                            m_theme.bodyFont(14), kit::Tone::secondary, empty),
            1);
        layout()->addWidget(empty);
        m_empty = empty;
        return;
    }
    for (qsizetype i = 0; i < projects.size(); ++i) {
        // value(i) gives an empty string past the end, so a subtitle list that is too short leaves
        // blank lines instead of failing as at(i) would.
        auto* row = new ProjectRow(m_theme, projects.at(i), subtitles.value(i), this);
        // The index is captured by value and matches the position in `projects`. It stays right
        // because rows are never moved or removed singly, only replaced together.
        connect(row, &ProjectRow::opened, this, [this, i] { Q_EMIT openRequested(i); });
        connect(row, &ProjectRow::playClicked, this, [this, i] { Q_EMIT playRequested(i); });
        layout()->addWidget(row);
        m_rows.append(row);
    }
}

} // namespace corvana
