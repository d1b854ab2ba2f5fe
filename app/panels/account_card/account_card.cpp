/*
 * Builds the settings card for the signed-in account and its two modal dialogs, and runs their
 * work as coroutines. A click starts a member coroutine, which awaits a callback from m_actions
 * and then updates the widgets or shows a toast. The card can be destroyed during such a wait, so
 * a QPointer taken beforehand is checked before members are touched again. The dialogs report
 * through QDialog::finished: the password dialog calls its callback itself and accepts only on
 * success, while deletion is called by the card after the dialog has closed. Showing the card or
 * activating its window asks for a refresh, whose result arrives through setAccount.
 */
#include "panels/account_card/account_card.h"

#include "theme/material_icon.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"
#include "widgets/modal_dim.h"
#include "widgets/toggle_switch.h"

#include <QCoro/QCoroSignal>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// `warning`: in the warning colour, for what cannot be undone.
QPushButton* textButton(const QString& text, QStringView icon, bool warning, QWidget* parent)
{
    auto* button = new QPushButton(
        materialIcon(icon, warning ? palette::amber : palette::textPrimary), text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    kit::setRole(button, warning ? "textActionWarning" : "textAction");
    return button;
}

QPushButton* plainButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    kit::setRole(button, "plainAction");
    return button;
}

// Both dialog constructors call this first, before they add a layout or children, so it must not
// rely on the dialog's contents.
void styleDialog(QDialog* dialog, const QString& title)
{
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    // A frame of its own, as no window manager may draw one; the window behind is dimmed.
    dialog->setAttribute(Qt::WA_StyledBackground);
    kit::setRole(dialog, "accountDialog");
    ModalDim::cover(dialog);
}

QLabel* dialogTitle(const AppTheme& theme, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme.titleFont(18));
    return label;
}

} // namespace

// Builds the rows from top to bottom and connects them last. The banner is created only if the
// address is unverified at this moment; otherwise m_banner and m_bannerText stay null for the
// card's whole life, even if setAccount later brings an unverified account.
AccountCard::AccountCard(const AppTheme& theme, Account signedIn, AccountCardActions handed,
                         QWidget* parent)
    : QFrame(parent)
    , m_theme(theme)
    , m_account(std::move(signedIn))
    , m_actions(std::move(handed))
{
    // The parameter has been moved from by now, so the account must be read from the member.
    const Account& account = m_account;
    setObjectName(u"accountCard"_s);
    kit::setRole(this, "card");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(12);

    // 1: who is signed in, and sign-out.
    auto* who = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(materialPixmap(u"account_circle", palette::cyan, 36));
    who->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* display = new QLabel(account.displayName(), this);
    // Shown as typed: markup in a name is not rendered.
    display->setTextFormat(Qt::PlainText);
    display->setFont(theme.titleFont(15));
    names->addWidget(display);
    // Without a country the line is the e-mail alone, with no dangling separator.
    QString line = account.email;
    if (account.country)
        line += u" · "_s + *account.country;
    names->addWidget(kit::plainLabel(line, theme.bodyFont(13), kit::Tone::muted, this));
    who->addLayout(names, 1);
    m_signOut = new QPushButton(materialIcon(u"logout", palette::textPrimary), u"Sign out"_s, this);
    m_signOut->setCursor(Qt::PointingHandCursor);
    m_signOut->setObjectName(u"signOut"_s);
    who->addWidget(m_signOut, 0, Qt::AlignVCenter);
    layout->addLayout(who);

    // 2: the verification banner, while the address is unverified.
    if (!account.emailVerified) {
        auto* banner = new QFrame(this);
        banner->setObjectName(u"verifyBanner"_s);
        auto* bannerLayout = new QHBoxLayout(banner);
        bannerLayout->setContentsMargins(12, 8, 8, 8);
        auto* mail = new QLabel(banner);
        mail->setPixmap(materialPixmap(u"mark_email_unread", palette::amber));
        bannerLayout->addWidget(mail);
        m_bannerText =
            kit::plainLabel(QString::fromUtf16(unverifiedText), font(), kit::Tone::primary, banner);
        bannerLayout->addWidget(m_bannerText, 1);
        auto* resendLink = new QPushButton(u"Resend"_s, banner);
        resendLink->setFlat(true);
        resendLink->setCursor(Qt::PointingHandCursor);
        resendLink->setObjectName(u"resend"_s);
        bannerLayout->addWidget(resendLink);
        connect(resendLink, &QPushButton::clicked, this, [this] { resend(); });
        layout->addWidget(banner);
        m_banner = banner;
    }

    // 3, 4: the marketing consent.
    layout->addWidget(kit::rule(this));
    auto* consentRow = new QHBoxLayout;
    consentRow->addWidget(new QLabel(u"Product updates & marketing emails"_s, this), 1);
    m_consent = new ToggleSwitch(this);
    m_consent->setChecked(account.marketingConsent);
    m_consent->setAccessibleName(u"Product updates & marketing emails"_s);
    consentRow->addWidget(m_consent);
    layout->addLayout(consentRow);

    // 5, 6: password and deletion.
    layout->addWidget(kit::rule(this));
    auto* actions = new QHBoxLayout;
    auto* change = textButton(u"Change password"_s, u"password", false, this);
    auto* remove = textButton(u"Delete account"_s, u"delete", true, this);
    actions->addWidget(change);
    actions->addStretch(1);
    actions->addWidget(remove);
    layout->addLayout(actions);

    // The handlers drop the returned tasks: a QCoro task starts at once and runs on without its
    // handle. With the card as context object, the connections end when it is destroyed.
    connect(m_signOut, &QPushButton::clicked, this, [this] { signOut(); });
    // clicked carries the position the switch was moved to.
    connect(m_consent, &ToggleSwitch::clicked, this, [this](bool checked) { setConsent(checked); });
    connect(change, &QPushButton::clicked, this, [this] { changePassword(); });
    connect(remove, &QPushButton::clicked, this, [this] { deleteAccount(); });
}

// The actions are replaced along with the account, so later clicks use the new ones. The banner is
// hidden rather than deleted: m_banner stays valid, and its hidden state is what tells
// refreshIfUnverified() to stop asking.
void AccountCard::setAccount(Account account, AccountCardActions actions)
{
    m_account = std::move(account);
    m_actions = std::move(actions);
    if (m_banner && m_account.emailVerified)
        m_banner->hide();
}

// The card may have moved to another top-level window since it was last shown, so the event filter
// moves with it; the same window is not given the filter again.
void AccountCard::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Coming back to the window (from the browser that opened the link) asks again.
    if (QWidget* top = window(); top != m_watchedWindow) {
        // A QPointer, so a window destroyed in the meantime reads as null and is skipped.
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    refreshIfUnverified();
}

// Only observes: the event goes on to the base class. A card that is not visible does not ask on
// activation, as showEvent() will ask when it appears again.
bool AccountCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowActivate && isVisible())
        refreshIfUnverified();
    return QFrame::eventFilter(watched, event);
}

// Runs at most one refresh at a time and folds requests made meanwhile into one more pass.
QCoro::Task<> AccountCard::refreshIfUnverified()
{
    // isVisibleTo(this) ignores whether the card itself is on screen and tells only whether the
    // banner was hidden, which happens on verification. An empty refresh callback is skipped, as
    // calling it would throw.
    if (!m_banner || !m_banner->isVisibleTo(this) || !m_actions.refresh)
        co_return;
    if (m_refreshing) {
        m_refreshAgain = true;
        co_return;
    }
    m_refreshing = true;
    const QPointer<AccountCard> self(this);
    do {
        // Cleared before the call, not after it, so that a request arriving during the wait
        // survives and repeats the loop. Two window activations during one call lead to one
        // further call, not two.
        if (self)
            m_refreshAgain = false;
        co_await m_actions.refresh(); // never fails; a verified account arrives through setAccount
    } while (self && m_refreshAgain && m_banner->isVisibleTo(this));
    // Without this reset every later request would only set m_refreshAgain and return.
    if (self)
        m_refreshing = false;
}

QCoro::Task<> AccountCard::signOut()
{
    // Signing out may wait on the service for a few seconds; one click is enough.
    m_signOut->setEnabled(false);
    // The card, and m_signOut with it, may be gone once the logout has finished, so the button is
    // enabled again only through this check.
    const QPointer<AccountCard> self(this);
    co_await m_actions.logout();
    if (self)
        m_signOut->setEnabled(true);
}

// Shows the new position at once, then saves it and goes back if saving throws. Switching from off
// to on passes true: the switch reads on and is disabled during the wait; after a failure it is
// set to off and enabled again.
QCoro::Task<> AccountCard::setConsent(bool consent)
{
    if (m_saving) {
        m_consent->setChecked(!consent); // refused while one is saving: undo the move
        co_return;
    }
    m_saving = true;
    m_consent->setChecked(consent);
    m_consent->setEnabled(false);
    const QPointer<AccountCard> self(this);
    // The handler only records the failure, because the card must be checked for existence before
    // the switch is touched.
    bool failed = false;
    try {
        co_await m_actions.setConsent(consent);
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        m_consent->setChecked(!consent);
    m_saving = false;
    m_consent->setEnabled(true);
}

// Reachable only through the link inside the banner, so m_bannerText is not null here. The outcome
// replaces the banner's text and stays there; the first wording is not restored.
QCoro::Task<> AccountCard::resend()
{
    m_bannerText->setText(u"Sending…"_s);
    const QPointer<AccountCard> self(this);
    // Assumes success and is overwritten on a throw, so one guarded setText serves both results.
    QString outcome = u"Verification email sent."_s;
    try {
        co_await m_actions.resendVerification();
    } catch (...) {
        outcome = u"Could not send — try later."_s;
    }
    if (self)
        m_bannerText->setText(outcome);
}

// Asks first, then calls the service. Success shows nothing here; only a failure brings up a
// toast, and only if the card still exists.
QCoro::Task<> AccountCard::deleteAccount()
{
    const QPointer<AccountCard> self(this);
    // Deleted only once its answer is in: the awaited signal is delivered after it closes.
    const QPointer<DeleteAccountDialog> dialog = new DeleteAccountDialog(m_theme, this);
    dialog->open();
    // Resumes when the dialog closes, with its result code: accept() gives Accepted, while Cancel
    // gives Rejected.
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog is a child of the card and may have been destroyed along with it, hence the check
    // before its deletion is scheduled.
    if (dialog)
        dialog->deleteLater();
    if (!self || answer != QDialog::Accepted)
        co_return;
    try {
        co_await m_actions.deleteAccount();
    } catch (...) {
        if (self)
            Toast::showOn(this, QString::fromUtf16(deleteFailedNotice));
    }
}

// The dialog gets its own copy of m_actions, so a setAccount() while it is open does not change
// which callback it uses. The service call happens inside the dialog; this method only opens it,
// waits for it and reports success.
QCoro::Task<> AccountCard::changePassword()
{
    const QPointer<AccountCard> self(this);
    const QPointer<ChangePasswordDialog> dialog =
        new ChangePasswordDialog(m_theme, m_actions, this);
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    // The dialog closes by itself only once the service has taken the new password.
    if (self && answer == QDialog::Accepted)
        Toast::showOn(this, QString::fromUtf16(passwordChangedNotice));
}

// Only collects the answer and deletes nothing itself; AccountCard::deleteAccount() acts on the
// result.
DeleteAccountDialog::DeleteAccountDialog(const AppTheme& theme, QWidget* parent)
    : QDialog(parent)
{
    styleDialog(this, u"Delete account?"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(dialogTitle(theme, u"Delete account?"_s, this));
    auto* text = new QLabel(
        u"This permanently removes your account and data. This cannot be undone."_s, this);
    text->setWordWrap(true);
    kit::setTone(text, kit::Tone::secondary);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = plainButton(u"Cancel"_s, this);
    QPushButton* confirm = kit::filledButton(u"Delete"_s, this, kit::Filled::warning);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    cancel->setDefault(true); // Return does not delete an account
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(400);
}

// Update is connected to submit() rather than accept(), so the dialog stays open while the service
// is asked and after a refusal, with the fields as the user left them.
ChangePasswordDialog::ChangePasswordDialog(const AppTheme& theme, AccountCardActions actions,
                                           QWidget* parent)
    : QDialog(parent)
    , m_actions(std::move(actions))
{
    styleDialog(this, u"Change password"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(dialogTitle(theme, u"Change password"_s, this));
    const auto hidden = [this](const QString& hint) {
        auto* edit = new QLineEdit(this);
        edit->setEchoMode(QLineEdit::Password);
        edit->setPlaceholderText(hint);
        // The echo mode masks the text on screen; these hints ask input methods not to predict,
        // capitalise or store it.
        edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                  Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        return edit;
    };
    m_current = hidden(u"Current password (leave blank if none)"_s);
    m_new = hidden(u"New password (min 8 chars)"_s);
    layout->addWidget(m_current);
    layout->addWidget(m_new);
    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    kit::setTone(m_error, kit::Tone::warning);
    // Takes no room in the layout until setError() has something to show.
    m_error->hide();
    layout->addWidget(m_error);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = plainButton(u"Cancel"_s, this);
    m_update = kit::filledButton(u"Update"_s, this, kit::Filled::dialog);
    m_update->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_update);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_update, &QPushButton::clicked, this, [this] { submit(); });
    setMinimumWidth(400);
}

// The flag and the two buttons change together; submit() tests the flag, so a second request
// cannot start while one is running.
void ChangePasswordDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_cancel->setEnabled(!busy);
    m_update->setEnabled(!busy);
}

// An empty string hides the label, which is how submit() clears an earlier message.
void ChangePasswordDialog::setError(const QString& error)
{
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

// Checks the length locally, asks the service, then either closes the dialog or shows the reason
// and lets the user try again.
QCoro::Task<> ChangePasswordDialog::submit()
{
    if (m_busy)
        co_return;
    // Copies taken before the wait: the fields stay editable, but later typing does not alter the
    // request.
    const QString current = m_current->text();
    const QString newPassword = m_new->text();
    // Seven characters are turned down here without a service call, eight go through. The current
    // password is not checked, since an account may have none.
    if (newPassword.size() < minimumLength) {
        setError(QString::fromUtf16(tooShort));
        co_return;
    }
    setBusy(true);
    setError(QString());
    const QPointer<ChangePasswordDialog> self(this);
    // Empty means success from here on. A refusal without words is therefore replaced by the
    // general message; left empty, it would close the dialog as if the password had changed.
    QString error;
    try {
        if (std::optional<QString> refusal =
                co_await m_actions.changePassword(current, newPassword))
            error = refusal->isEmpty() ? QString::fromUtf16(failed) : *std::move(refusal);
    } catch (...) {
        error = QString::fromUtf16(failed);
    }
    if (!self)
        co_return;
    if (error.isEmpty()) {
        // Emits finished with Accepted, which resumes AccountCard::changePassword() and brings up
        // its toast. The dialog stays busy, as it is closing.
        accept();
        co_return;
    }
    setBusy(false);
    setError(error);
}

} // namespace corvana
