/*
 * Builds the agent chat and the fixed-width column that hosts it, both painting plain values
 * pushed in from outside. A conversation enters through setConversation, which turns messages not
 * yet shown into bubbles and then asks follow() to glide to the end. Typed lines and button clicks
 * leave as signals, so nothing here changes the conversation itself. SidePanel::showView replaces
 * the hosted view whole, while m_galleries outlives it, so setGallery may be called before or
 * after a gallery is opened. A pointer taken from chat() or gallery() holds only until the next
 * showView.
 */
#include "panels/side_panel/side_panel.h"

#include "panels/common/spinner.h"
#include "panels/side_panel/media_gallery_layout.h"
#include "panels/side_panel/side_panel_layout.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QLabel* dot(Argb color, QWidget* parent, int size = 8)
{
    return kit::statusDot(color, size, parent);
}

using kit::plainLabel;
using kit::rule;
using Tone = kit::Tone;

} // namespace

// --- agent chat ---

AgentChat::AgentChat(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_follow(new QVariantAnimation(this))
{
    // Status line.
    auto* status = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(14, 8, 14, 8);
    statusLayout->setSpacing(8);
    m_statusDot = dot(palette::amber, status, 7);
    m_statusText = plainLabel(QString(), theme.figuresFont(11), Tone::warning, status);
    // Together with the Ignored policy this takes the text's length out of the layout, so a long
    // model name cannot push "local" out of the row or widen the panel.
    m_statusText->setMinimumWidth(10);
    m_statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLayout->addWidget(m_statusDot);
    statusLayout->addWidget(m_statusText, 1);
    statusLayout->addWidget(plainLabel(u"local"_s, theme.bodyFont(11), Tone::muted, status));

    // Messages.
    m_list = new QScrollArea(this);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    kit::setRole(m_list, "bare");
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_items = new QVBoxLayout(content);
    m_items->setContentsMargins(12, 12, 12, 12);
    m_items->setSpacing(12);
    m_thinking = new QWidget(content);
    auto* thinkingLayout = new QHBoxLayout(m_thinking);
    thinkingLayout->setContentsMargins(0, 0, 0, 0);
    thinkingLayout->setSpacing(8);
    thinkingLayout->addWidget(new Spinner(palette::violet, 12, m_thinking));
    thinkingLayout->addWidget(
        plainLabel(u"Agent is thinking\u2026"_s, theme.bodyFont(12), Tone::muted, m_thinking));
    thinkingLayout->addStretch(1);
    m_thinking->hide();
    // The order in m_items is bubbles, thinking row, stretch. setConversation inserts at index
    // m_bubbles.size(), which is the thinking row's place, so that row stays below the last bubble
    // and the stretch keeps a short chat at the top.
    m_items->addWidget(m_thinking);
    m_items->addStretch(1);
    // The scroll area takes ownership of `content`, which was made without a parent.
    m_list->setWidget(content);
    m_list->viewport()->setAutoFillBackground(false);

    // Composer.
    auto* composer = new QWidget(this);
    auto* composerOuter = new QHBoxLayout(composer);
    composerOuter->setContentsMargins(12, 10, 12, 12);
    auto* box = new QWidget(composer);
    box->setObjectName(u"composerBox"_s);
    box->setAttribute(Qt::WA_StyledBackground);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(10, 4, 4, 4);
    m_field = new QLineEdit(box);
    m_field->setPlaceholderText(u"Message the agent\u2026"_s);
    m_send = new QToolButton(box);
    m_send->setIcon(theme.icon(glyph::arrowUp, palette::violet, 18));
    m_send->setIconSize(QSize(18, 18));
    m_send->setAutoRaise(true);
    m_send->setToolTip(u"Send"_s);
    m_send->setCursor(Qt::PointingHandCursor);
    boxLayout->addWidget(m_field, 1);
    boxLayout->addWidget(m_send);
    composerOuter->addWidget(box);
    connect(m_field, &QLineEdit::returnPressed, this, &AgentChat::submit);
    connect(m_send, &QToolButton::clicked, this, &AgentChat::submit);

    m_follow->setDuration(side_panel::followMilliseconds);
    m_follow->setEasingCurve(QEasingCurve::OutCubic);
    // The animation only produces numbers; this handler turns them into scrolling. They are ints
    // because follow() sets both ends from the scroll bar's int values.
    connect(m_follow, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_list->verticalScrollBar()->setValue(value.toInt());
    });
    // The end may move while the animation runs (a long reply laid out late).
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        // Only a running glide is redirected. When it is stopped, a change of range leaves the
        // reader's scroll position alone.
        if (m_follow->state() == QAbstractAnimation::Running)
            m_follow->setEndValue(max);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(status);
    layout->addWidget(rule(this));
    layout->addWidget(m_list, 1);
    layout->addWidget(rule(this));
    layout->addWidget(composer);
    // Shows "connecting…" in amber until the first real status is passed in.
    setStatus(std::nullopt, QString());
}

// True only during the glide itself: it is still false between follow() and the timer that starts
// the animation.
bool AgentChat::following() const
{
    return m_follow->state() == QAbstractAnimation::Running;
}

void AgentChat::setStatus(std::optional<bool> online, const QString& model)
{
    const side_panel::StatusLine line = side_panel::statusLine(online, model);
    kit::setDotColor(m_statusDot, line.color);
    kit::setTextColor(m_statusText, line.color);
    m_statusText->setText(line.text);
}

// Returns a widget without a parent, which the caller must put in a layout to give it an owner.
// Under the speaker's name come the text, then the artifact card and the buttons if the message
// has them. Any role other than user is named "Agent" and set to the left.
QWidget* AgentChat::bubble(const ChatMessage& message)
{
    const bool mine = message.role == ChatRole::user;
    auto* item = new QWidget;
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const Qt::Alignment side = mine ? Qt::AlignRight : Qt::AlignLeft;
    column->addWidget(
        plainLabel(mine ? u"You"_s : u"Agent"_s, m_theme.bodyFont(11), Tone::muted, item), 0, side);
    auto* box = plainLabel(message.content, m_theme.bodyFont(13), Tone::primary, item);
    box->setWordWrap(true);
    // The panel's 300 pixels less its 1 pixel edge and the list's two margins of 12 leave 275, so
    // a bubble of at most 240 stops short of the far side and its alignment stays visible.
    box->setMaximumWidth(side_panel::bubbleMaxWidth);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setObjectName(u"bubbleText"_s);
    // Set before the box is first shown, since Qt does not restyle a widget by itself when a
    // dynamic property changes.
    box->setProperty("mine", mine);
    // A row with a stretch, not an alignment flag, so the wrapped text gets its full height.
    const auto aligned = [mine, column](QWidget* widget) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        if (mine)
            row->addStretch(1);
        row->addWidget(widget, 0);
        if (!mine)
            row->addStretch(1);
        column->addLayout(row);
    };
    aligned(box);
    if (message.artifact) {
        auto* card = new QWidget(item);
        card->setObjectName(u"artifact"_s);
        card->setAttribute(Qt::WA_StyledBackground);
        card->setMaximumWidth(side_panel::bubbleMaxWidth);
        auto* cardLayout = new QHBoxLayout(card);
        cardLayout->setContentsMargins(8, 6, 8, 6);
        cardLayout->setSpacing(6);
        auto* doc = new QLabel(card);
        doc->setPixmap(m_theme.icon(glyph::document, palette::violet, 16).pixmap(16, 16));
        auto* text = plainLabel(*message.artifact, m_theme.figuresFont(11), Tone::primary, card);
        text->setObjectName(u"artifactText"_s);
        text->setWordWrap(true);
        auto* open = new QLabel(card);
        open->setPixmap(
            m_theme.icon(glyph::openExternal, palette::textSecondary, 14).pixmap(14, 14));
        cardLayout->addWidget(doc);
        cardLayout->addWidget(text, 1);
        cardLayout->addWidget(open);
        aligned(card);
    }
    if (!message.actions.isEmpty()) {
        auto* choices = new QWidget(item);
        choices->setObjectName(u"chatActions"_s);
        // One under the other: side by side they would be wider than the panel.
        auto* choiceLayout = new QVBoxLayout(choices);
        choiceLayout->setContentsMargins(0, 2, 0, 0);
        choiceLayout->setSpacing(6);
        for (const ChatAction& action : message.actions) {
            auto* button = new QPushButton(action.label, choices);
            button->setObjectName(u"chatAction"_s);
            button->setCursor(Qt::PointingHandCursor);
            button->setFont(m_theme.bodyFont(12));
            // The key is copied into the lambda because `action` belongs to the caller's message,
            // which may be gone when the button is clicked.
            connect(button, &QPushButton::clicked, this,
                    [this, key = action.key] { Q_EMIT actionRequested(key); });
            choiceLayout->addWidget(button, 0, Qt::AlignLeft);
        }
        aligned(choices);
    }
    return item;
}

// Compares the new list with the one on screen. If the old messages are an unchanged prefix, only
// the rest get bubbles: with 3 shown and 5 passed, two are added and text selected in the first
// three survives. A shorter list, or a change in any shown message, rebuilds them all.
void AgentChat::setConversation(const QList<ChatMessage>& messages, bool busy)
{
    // The size test must come first: std::equal reads as many items from `messages` as m_messages
    // holds and would run past the end of a shorter list.
    const bool extends = messages.size() >= m_messages.size() &&
                         std::equal(m_messages.cbegin(), m_messages.cend(), messages.cbegin());
    if (!extends) {
        // Deleting a widget also takes it out of m_items, so the thinking row is back at index 0
        // before the loop inserts there.
        qDeleteAll(m_bubbles);
        m_bubbles.clear();
        m_messages.clear();
    }
    for (qsizetype i = m_messages.size(); i < messages.size(); ++i) {
        QWidget* item = bubble(messages[i]);
        m_items->insertWidget(int(m_bubbles.size()), item);
        m_bubbles.append(item);
    }
    // Keeps m_messages and m_bubbles matched index by index, which the prefix test and the insert
    // position of the next call rely on.
    m_messages = messages;
    m_busy = busy;
    m_thinking->setVisible(busy);
    m_enabled = !busy;
    // Read-only rather than disabled: a disabled field hands its focus to the next widget in
    // the chain (a chart label, say), and the next keys would be typed there.
    m_field->setReadOnly(!m_enabled);
    m_send->setEnabled(m_enabled);
    if (m_first) {
        m_first = false; // the list is not scrolled when the chat is first created
        return;
    }
    // Called even if only `busy` changed, so that a thinking row that has just appeared below the
    // last bubble is scrolled into view.
    follow();
}

// Does nothing while the chat is hidden. Otherwise the work waits for the next turn of the event
// loop, and since `this` is the timer's context, it is dropped if showView deletes the chat first.
void AgentChat::follow()
{
    if (!isVisible())
        return;
    // Once the new items are laid out, glide to the end.
    QTimer::singleShot(0, this, [this] {
        // Runs the pending layout now, so that the bar's maximum can take in the new rows. Growth
        // that comes later is picked up by the rangeChanged handler.
        m_list->widget()->layout()->activate();
        QScrollBar* bar = m_list->verticalScrollBar();
        // A second change during a glide starts a new one from wherever the list has got to,
        // instead of jumping back to the old start.
        m_follow->stop();
        m_follow->setStartValue(bar->value());
        m_follow->setEndValue(bar->maximum());
        m_follow->start();
    });
}

// Serves both Return and the send button. Disabling the button alone would not hold back Return,
// so shouldSend checks m_enabled as well.
void AgentChat::submit()
{
    const QString text = m_field->text();
    if (!side_panel::shouldSend(text, m_enabled))
        return;
    // `text` is a copy, so it outlives the clearing, and a slot that runs at once already finds
    // the field empty. The line goes out as typed, without trimming.
    m_field->clear();
    Q_EMIT sendRequested(text);
}

// --- side panel ---

SidePanel::SidePanel(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setObjectName(u"sidePanel"_s);
    // Without this attribute a QWidget subclass does not paint a background given by a style
    // sheet.
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(side_panel::width);

    auto* header = new QWidget(this);
    header->setFixedHeight(side_panel::headerHeight);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 0, 8, 0);
    headerLayout->setSpacing(8);
    m_dot = dot(palette::violet, header);
    QFont titleFont = theme.bodyFont(11);
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    m_title = plainLabel(QString(), titleFont, Tone::primary, header);
    m_collapse = new QToolButton(header);
    m_collapse->setIcon(theme.icon(glyph::chevronLeft, palette::textSecondary, 18));
    m_collapse->setIconSize(QSize(18, 18));
    m_collapse->setAutoRaise(true);
    m_collapse->setToolTip(u"Collapse panel"_s);
    m_collapse->setCursor(Qt::PointingHandCursor);
    connect(m_collapse, &QToolButton::clicked, this, &SidePanel::collapseClicked);
    headerLayout->addWidget(m_dot);
    headerLayout->addWidget(m_title, 1);
    headerLayout->addWidget(m_collapse);

    m_layout = new QVBoxLayout(this);
    // One pixel on the right stays free for the panel's border, which the child widgets would
    // otherwise cover.
    m_layout->setContentsMargins(0, 0, 1, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(header);
    m_layout->addWidget(rule(this));
}

// Runs in full even when `railIndex` is already shown. The new chat is empty and none of its
// signals are connected here, so the caller has to fill and connect chat() after each switch to
// the agent.
void SidePanel::showView(int railIndex)
{
    m_railIndex = railIndex;
    const side_panel::Header head = side_panel::header(railIndex);
    kit::setDotColor(m_dot, head.dot);
    m_title->setText(head.title.toUpper());
    // Safe on the first call, when m_view is null. The deletion also removes the old view from
    // m_layout and nulls the QPointers to it.
    delete m_view;
    m_gallery = nullptr;
    if (railIndex == side_panel::agentView) {
        m_chat = new AgentChat(m_theme, this);
        m_view = m_chat;
    } else if (const std::optional<MediaKind> kind = media_gallery::kindForRail(railIndex)) {
        m_chat = nullptr;
        m_gallery = new MediaGallery(m_theme, *kind, this);
        // The kind's value is the index into m_galleries, so MediaKind must stay within 0 to 2
        // unless the array grows.
        m_gallery->setInputs(m_galleries[int(*kind)]);
        // Signals are passed on by the panel, so an owner connects to it once although galleries
        // come and go.
        connect(m_gallery, &MediaGallery::importRequested, this, &SidePanel::importRequested);
        connect(m_gallery, &MediaGallery::removeRequested, this, &SidePanel::removeRequested);
        connect(m_gallery, &MediaGallery::refusalsDismissed, this, &SidePanel::refusalsDismissed);
        m_view = m_gallery;
    } else {
        m_chat = nullptr;
        const side_panel::Note note = side_panel::voiceNote();
        auto* view = new QWidget(this);
        auto* column = new QVBoxLayout(view);
        column->setContentsMargins(28, 0, 28, 0);
        column->setSpacing(10);
        column->addStretch(1);
        auto* icon = new QLabel(view);
        icon->setPixmap(m_theme.icon(note.icon, palette::textMuted, 44).pixmap(44, 44));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto* title = plainLabel(note.title, m_theme.bodyFont(14), Tone::secondary, view);
        title->setWordWrap(true);
        title->setAlignment(Qt::AlignHCenter);
        auto* body = plainLabel(note.body, m_theme.bodyFont(12), Tone::muted, view);
        body->setWordWrap(true);
        body->setAlignment(Qt::AlignHCenter);
        column->addWidget(title);
        column->addWidget(body);
        column->addStretch(1);
        m_view = view;
    }
    m_layout->addWidget(m_view, 1);
}

// The inputs are stored even if another view is open; only a gallery of the same kind is updated
// at once.
void SidePanel::setGallery(MediaKind kind, const GalleryInputs& inputs)
{
    m_galleries[int(kind)] = inputs;
    if (m_gallery && m_gallery->kind() == kind)
        m_gallery->setInputs(inputs);
}

} // namespace corvana
