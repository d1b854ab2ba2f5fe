#pragma once

#include "models/account.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvana {

class ToggleSwitch;
struct AppTheme;

// What the account card can have done with the signed-in account. Each may fail by throwing;
// the card says what it can and carries on.
struct AccountCardActions {
    std::function<QCoro::Task<>()> logout;
    std::function<QCoro::Task<>(bool consent)> setConsent;
    std::function<QCoro::Task<>()> resendVerification;
    // The service's refusal in its own words, or nothing once the password has changed.
    std::function<QCoro::Task<std::optional<QString>>(QString current, QString newPassword)>
        changePassword;
    std::function<QCoro::Task<>()> deleteAccount;
    // Asks for the account again; a changed account arrives through setAccount. Never fails.
    std::function<QCoro::Task<>()> refresh;
};

// The signed-in account on the settings screen: who is signed in, the e-mail verification
// banner, the marketing consent, password change, deletion and sign-out. Every action goes
// through the actions it is handed; the card talks to no service itself.
class AccountCard final : public QFrame {
    Q_OBJECT

public:
    static constexpr const char16_t* unverifiedText = u"Your email isn't verified yet.";
    static constexpr const char16_t* deleteFailedNotice = u"Could not delete the account.";
    static constexpr const char16_t* passwordChangedNotice = u"Password changed.";

    AccountCard(const AppTheme& theme, Account signedIn, AccountCardActions handed,
                QWidget* parent = nullptr);

    // The account again, later in the same sign-in. What the card shows stays as it is, but for
    // the verification banner, which goes once the address is verified.
    void setAccount(Account account, AccountCardActions actions);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // While the address is unverified, asks whether that changed (the link is opened in a
    // browser, so the card learns of it only by asking). One question at a time.
    QCoro::Task<> refreshIfUnverified();

    QCoro::Task<> signOut();
    QCoro::Task<> setConsent(bool consent);
    QCoro::Task<> resend();
    QCoro::Task<> deleteAccount();
    QCoro::Task<> changePassword();

    const AppTheme& m_theme;
    Account m_account;
    AccountCardActions m_actions;
    QPushButton* m_signOut = nullptr;
    QFrame* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QPointer<QWidget> m_watchedWindow;
    ToggleSwitch* m_consent = nullptr;
    bool m_saving = false;
    bool m_refreshing = false;
    // Asked again while a refresh ran: its answer may predate the verification, so ask once more.
    bool m_refreshAgain = false;
};

// "Delete account?": accepted only through its "Delete" button.
class DeleteAccountDialog final : public QDialog {
    Q_OBJECT

public:
    explicit DeleteAccountDialog(const AppTheme& theme, QWidget* parent = nullptr);
};

// The password change: the current password (may be empty) and a new one of at least 8
// characters. Closes itself once the change has gone through.
class ChangePasswordDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int minimumLength = 8;
    static constexpr const char16_t* tooShort = u"New password must be at least 8 characters.";
    static constexpr const char16_t* failed = u"Could not change password.";

    ChangePasswordDialog(const AppTheme& theme, AccountCardActions actions,
                         QWidget* parent = nullptr);

private:
    QCoro::Task<> submit();
    void setBusy(bool busy);
    void setError(const QString& error);

    AccountCardActions m_actions;
    QLineEdit* m_current = nullptr;
    QLineEdit* m_new = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_update = nullptr;
    bool m_busy = false;
};

} // namespace corvana
