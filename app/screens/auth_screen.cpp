/*
 * Builds the sign-in card once, with the rows of both modes, and then only shows, hides, relabels
 * or disables them. The controller holds the state: clicks go to it, its changed signal leads to
 * refresh(), and refresh() copies the mode, busy, error and waiting states into the widgets. What
 * the person typed lives only in the input widgets, and form() gathers it at the moment of
 * submitting. Small helpers at the top make the styled fields, links and icons the constructor
 * puts together.
 */
#include "screens/auth_screen.h"

#include "panels/common/spinner.h"
#include "theme/material_icon.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QLineEdit* field(const QString& hint, QStringView icon, QWidget* parent, bool obscure = false)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(hint);
    edit->setMinimumHeight(40);
    // A missing glyph leaves the field without a leading icon rather than with an empty gap.
    if (const QIcon glyph = materialIcon(icon, palette::textMuted); !glyph.isNull())
        edit->addAction(glyph, QLineEdit::LeadingPosition);
    if (obscure) {
        edit->setEchoMode(QLineEdit::Password);
        // Plain text in the field: no input method rewrites dashes or quotes in a password.
        edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                  Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    }
    return edit;
}

// `quiet`: smaller and grey, for a side path such as "Forgot password?".
QPushButton* link(const QString& text, bool quiet, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    kit::setRole(button, quiet ? "quietLink" : "link");
    return button;
}

// A row that toggles its tick box wherever it is clicked.
class ConsentRow final : public QWidget {
public:
    explicit ConsentRow(QWidget* parent)
        : QWidget(parent)
        , m_box(new QCheckBox(this))
    {
        setCursor(Qt::PointingHandCursor);
    }
    [[nodiscard]] QCheckBox* box() const { return m_box; }

protected:
    // A plain widget ignores a press, which passes it on to the parent; accepting it keeps the
    // click with this row. The tick box handles clicks on itself, so those don't toggle twice.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Letting go outside the row cancels the click. The enabled check matters because toggle()
        // is a direct call that would change even a disabled box.
        if (isEnabled() && rect().contains(event->position().toPoint()))
            m_box->toggle();
    }

private:
    QCheckBox* m_box;
};

// The cyan circle with the app's mark at the top of the card.
QLabel* accentIcon(QWidget* parent)
{
    constexpr int size = 56;
    const qreal ratio = 2.0;
    // 56 units at ratio 2 make a 112 x 112 pixel image that stays sharp on dense screens. With the
    // ratio set before painting, all the coordinates below are in the 56-unit space.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor halo = toColor(palette::cyan);
    halo.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(QRectF(0, 0, size, size));
    painter.setBrush(toColor(palette::cyan));
    // An inset of 14 on each side leaves a solid disc 28 across, centred in the 56-wide halo.
    painter.drawEllipse(QRectF(14, 14, size - 28, size - 28));
    const QPixmap glyph = materialPixmap(u"movie_filter", palette::ink, 18);
    // The 18-unit glyph starts at (56 - 18) / 2 = 19, which centres it in the disc. Without a
    // glyph the two circles stand alone.
    if (!glyph.isNull())
        painter.drawPixmap(QPointF((size - 18) / 2.0, (size - 18) / 2.0), glyph);
    painter.end();
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton* providerButton(const AppTheme& theme, const QString& text, QStringView icon,
                            QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // The argument doubles as a marker: exactly "G" is drawn as a letter, and anything else is
    // looked up as an icon name.
    if (icon == u"G") {
        // No brand glyph in the icon font: a bold "G" of our own.
        QPixmap pixmap(18, 18);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = theme.titleFont(15);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(toColor(palette::textPrimary));
        painter.drawText(QRect(0, 0, 18, 18), Qt::AlignCenter, u"G"_s);
        // Painting has to finish before the pixmap is handed to the icon.
        painter.end();
        button->setIcon(QIcon(pixmap));
    } else {
        button->setIcon(materialIcon(icon, palette::textPrimary));
    }
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    kit::setRole(button, "providerButton");
    return button;
}

} // namespace

// The controller is a child of the screen and goes with it, so the connections below can hold a
// plain pointer to it. Each optional group of rows sits in a widget of its own, which lets
// refresh() show or hide it with one call.
AuthScreen::AuthScreen(const AppTheme& theme, SignInController::Services services, QWidget* parent)
    : QWidget(parent)
    , m_controller(new SignInController(std::move(services), this))
{
    setAutoFillBackground(true);

    auto* scroll = new QScrollArea(this);
    // The page grows to fill the viewport, which gives the stretches below room to centre the
    // card; once the card needs more height than that, the page scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(24, 32, 24, 32);
    scroll->setWidget(page);

    auto* card = new QFrame(page);
    card->setObjectName(u"authCard"_s);
    // One width: a wrapped line is measured at the width it is drawn at, so the card is never
    // given less height than its rows need.
    card->setFixedWidth(420);
    // Centred by stretches, not by alignment: an aligned item is held to its size hint, which
    // leaves out the height of wrapped lines, and the card would be cut instead of scrolled.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card);
    row->addStretch(1);
    pageLayout->addStretch(1);
    pageLayout->addLayout(row);
    pageLayout->addStretch(1);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(32, 32, 32, 28);
    layout->setSpacing(12);

    // 1, 2: the mark, the title and the line under it.
    layout->addWidget(accentIcon(card));
    auto* title = new QLabel(u"Corvana Studio"_s, card);
    title->setFont(theme.titleFont(22));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    // Left empty here: refresh() writes the text for the current mode.
    m_heading = new QLabel(card);
    m_heading->setAlignment(Qt::AlignCenter);
    kit::setTone(m_heading, kit::Tone::secondary);
    layout->addWidget(m_heading);
    m_notes = new QLabel(card);
    m_notes->setObjectName(u"authNotes"_s);
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setWordWrap(true);
    m_notes->setAlignment(Qt::AlignCenter);
    // Stays hidden until setNotes() brings some text; refresh() leaves this label alone.
    m_notes->hide();
    layout->addWidget(m_notes);
    layout->addSpacing(8);

    // 3-6: the fields.
    m_name = field(u"Name"_s, u"person", card);
    m_email = field(u"Email"_s, u"mail", card);
    // These hints only guide an input method or on-screen keyboard; they don't check the address.
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_password = field(u"Password"_s, u"lock", card, true);
    m_useCase = field(u"What do you want to make? (optional)"_s, u"auto_awesome", card);
    layout->addWidget(m_name);
    layout->addWidget(m_email);
    layout->addWidget(m_password);
    layout->addWidget(m_useCase);

    // The globe and the list share one container, so they appear and vanish together.
    m_sourceRow = new QWidget(card);
    auto* sourceLayout = new QHBoxLayout(m_sourceRow);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    auto* globe = new QLabel(m_sourceRow);
    globe->setPixmap(materialPixmap(u"public", palette::textMuted));
    sourceLayout->addWidget(globe);
    m_source = new QComboBox(m_sourceRow);
    m_source->setPlaceholderText(u"How did you hear about us? (optional)"_s);
    m_source->addItems(SignInController::sourceOptions());
    // Adding items can select the first one, so the selection is cleared afterwards. Index -1
    // shows the placeholder, and form() reads it as no answer.
    m_source->setCurrentIndex(-1);
    m_source->setMinimumHeight(40);
    sourceLayout->addWidget(m_source, 1);
    layout->addWidget(m_sourceRow);

    // The typed local pointer is needed for box(). The row has no layout of its own, so the box
    // and its text are arranged here.
    auto* consentRow = new ConsentRow(card);
    m_consentRow = consentRow;
    m_consent = consentRow->box();
    auto* consentLayout = new QHBoxLayout(m_consentRow);
    consentLayout->setContentsMargins(0, 4, 0, 4);
    // Aligned to the top, the box stays beside the first line when the text wraps.
    consentLayout->addWidget(m_consent, 0, Qt::AlignTop);
    auto* consentText =
        new QLabel(u"Send me product updates and tips. You can unsubscribe any time in settings."_s,
                   m_consentRow);
    consentText->setWordWrap(true);
    consentText->setFont(theme.bodyFont(13));
    kit::setTone(consentText, kit::Tone::secondary);
    consentLayout->addWidget(consentText, 1);
    layout->addWidget(m_consentRow);

    // 7: "Forgot password?", sign-in mode only.
    m_forgot = link(u"Forgot password?"_s, true, card);
    layout->addWidget(m_forgot, 0, Qt::AlignRight);

    // 8: the error, from the service as plain text.
    m_error = new QLabel(card);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    kit::setTone(m_error, kit::Tone::warning);
    layout->addWidget(m_error);

    // 9: the main button, with a progress indicator in place of its text while busy.
    m_submit = new QPushButton(card);
    m_submit->setMinimumHeight(44);
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setDefault(true);
    m_submit->setObjectName(u"authSubmit"_s);
    // The spinner lies inside the button, over the place where the button paints its text. The two
    // would overlap, so refresh() clears the text whenever it shows the spinner.
    auto* submitLayout = new QHBoxLayout(m_submit);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    m_submitSpinner = new Spinner(palette::ink, 18, m_submit);
    submitLayout->addWidget(m_submitSpinner, 0, Qt::AlignCenter);
    layout->addWidget(m_submit);

    // 10: the mode link.
    m_modeLink = link(QString(), false, card);
    layout->addWidget(m_modeLink, 0, Qt::AlignHCenter);
    layout->addSpacing(4);

    // 11: the social section.
    m_providers = new QWidget(card);
    auto* providersLayout = new QVBoxLayout(m_providers);
    providersLayout->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QHBoxLayout;
    divider->addWidget(kit::rule(m_providers), 1);
    divider->addWidget(
        kit::plainLabel(u"or continue with"_s, theme.bodyFont(12), kit::Tone::muted, m_providers));
    divider->addWidget(kit::rule(m_providers), 1);
    providersLayout->addLayout(divider);
    auto* buttons = new QHBoxLayout;
    m_github = providerButton(theme, u"GitHub"_s, u"code", m_providers);
    m_google = providerButton(theme, u"Google"_s, u"G", m_providers);
    buttons->addWidget(m_github);
    buttons->addWidget(m_google);
    providersLayout->addLayout(buttons);
    layout->addWidget(m_providers);

    // This row takes the place of the provider buttons while the controller waits for the browser;
    // refresh() shows exactly one of the two.
    m_waitingRow = new QWidget(card);
    auto* waitingLayout = new QHBoxLayout(m_waitingRow);
    waitingLayout->setContentsMargins(0, 6, 0, 6);
    waitingLayout->addStretch(1);
    waitingLayout->addWidget(new Spinner(palette::cyan, 16, m_waitingRow));
    auto* waitingText = new QLabel(u"Waiting for the browser…"_s, m_waitingRow);
    kit::setTone(waitingText, kit::Tone::secondary);
    waitingLayout->addWidget(waitingText);
    // The browser's page shows the same code and asks the person to compare before signing in.
    m_browserCode = new QLabel(m_waitingRow);
    m_browserCode->setTextFormat(Qt::PlainText);
    m_browserCode->setToolTip(u"Sign in only if the browser shows this code."_s);
    m_browserCode->setObjectName(u"browserCode"_s);
    waitingLayout->addWidget(m_browserCode);
    auto* cancel = link(u"Cancel"_s, false, m_waitingRow);
    waitingLayout->addWidget(cancel);
    waitingLayout->addStretch(1);
    layout->addWidget(m_waitingRow);

    SignInController* controller = m_controller;
    connect(controller, &SignInController::changed, this, &AuthScreen::refresh);
    connect(controller, &SignInController::notice, this,
            [this](const QString& text) { Toast::showOn(this, text); });
    // The form is read at the click, so the controller gets the values as they are then.
    connect(m_submit, &QPushButton::clicked, this,
            [this, controller] { controller->submit(form()); });
    // Return goes through the button's click(), which does nothing while the button is disabled,
    // so the keyboard can't submit again during a running request.
    for (QLineEdit* edit : {m_name, m_email, m_password, m_useCase})
        connect(edit, &QLineEdit::returnPressed, m_submit, &QPushButton::click);
    connect(m_modeLink, &QPushButton::clicked, controller, &SignInController::toggleMode);
    // Only the email typed so far is passed on; the other fields play no part here.
    connect(m_forgot, &QPushButton::clicked, this,
            [this, controller] { controller->forgot(m_email->text()); });
    connect(m_github, &QPushButton::clicked, controller,
            [controller] { controller->browserSignIn(u"github"_s); });
    connect(m_google, &QPushButton::clicked, controller,
            [controller] { controller->browserSignIn(u"google"_s); });
    connect(cancel, &QPushButton::clicked, controller, &SignInController::cancelWaiting);

    // The controller's starting state comes without a changed signal, so it is shown here. This
    // has to come last, because refresh() touches widgets from nearly every section above.
    refresh();
}

// Replaces any earlier notes, one per line; an empty list hides the label so that it takes no
// space in the card.
void AuthScreen::setNotes(const QStringList& notes)
{
    m_notes->setText(notes.join(u'\n'));
    m_notes->setVisible(!notes.isEmpty());
}

// Takes the texts as typed, without trimming or checking. Fields hidden in sign-in mode are read
// too, so a name entered before switching modes is still in the form; whoever uses the form has to
// go by the mode.
SignInForm AuthScreen::form() const
{
    SignInForm form;
    form.email = m_email->text();
    form.password = m_password->text();
    form.name = m_name->text();
    form.useCase = m_useCase->text();
    // With nothing chosen, the source keeps the form's own default.
    if (m_source->currentIndex() >= 0)
        form.source = m_source->currentText();
    form.consent = m_consent->isChecked();
    return form;
}

// Sets every state-dependent widget from the controller's present state, whatever was shown
// before, so it can run any number of times and in any order of changes. It leaves the typed texts
// and the tick alone, so they survive a switch of mode or a failed attempt.
void AuthScreen::refresh()
{
    const SignInController& state = *m_controller;
    const bool create = state.createMode();
    const bool busy = state.busy();
    m_heading->setText(create ? u"Create your account"_s : u"Welcome back"_s);
    m_name->setVisible(create);
    m_useCase->setVisible(create);
    m_sourceRow->setVisible(create);
    m_consentRow->setVisible(create);
    m_forgot->setVisible(!create);

    m_error->setVisible(state.error().has_value());
    // Without an error the text is emptied as well, so no old message stays behind in the hidden
    // label.
    m_error->setText(state.error().value_or(QString()));

    // Busy wins over the mode: a running sign-up shows the spinner alone, and "Create account"
    // comes back when it ends.
    m_submit->setText(busy ? QString() : create ? u"Create account"_s : u"Sign in"_s);
    m_submitSpinner->setVisible(busy);
    m_modeLink->setText(create ? u"Already have an account? Sign in"_s
                               : u"New here? Create an account"_s);

    // The list type is spelled out because the pointers have different classes and would not
    // deduce to one. Disabling the consent row also disables the tick box inside it. The waiting
    // row's Cancel is left out on purpose of use: it has to stay clickable while the rest is
    // locked.
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_name, m_email, m_password, m_useCase, m_source, m_consentRow, m_forgot, m_submit,
             m_modeLink, m_github, m_google})
        control->setEnabled(!busy);

    // Waiting is followed separately from busy: it decides which of the two rows is visible, while
    // busy decides whether the controls respond.
    m_providers->setVisible(!state.waiting());
    m_waitingRow->setVisible(state.waiting());
    m_browserCode->setText(state.browserCode());
}

} // namespace corvana
