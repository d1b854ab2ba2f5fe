#pragma once

#include "auth/account_session.h"
#include "services/accounts/auth_client.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace corvana {

class SessionStore;

// The single holder of the signed-in account and its token: restores a stored sign-in at
// start, takes the session of a new sign-in, and runs every account action. Knows nothing of
// widgets; AuthGateView shows what it decides.
class AuthGate final : public QObject {
    Q_OBJECT

public:
    enum class State { restoring, signedOut, signedIn };

    static constexpr const char16_t* sessionOnlyNotice =
        u"Signed in for this session only: no keyring is available to remember it.";
    static constexpr const char16_t* signedOutNotClearedNotice =
        u"Signed out, but the stored sign-in could not be removed from the keyring.";
    static constexpr const char16_t* deletedNotClearedNotice =
        u"Account deleted, but the stored sign-in could not be removed from the keyring.";
    // Said while the keyring keeps a read, save or removal waiting (a locked keyring asking to be
    // unlocked), after keyringWaitDelay and again every keyringWaitRepeat until it answers or
    // its time limit ends the call.
    static constexpr const char16_t* keyringWaitNotice =
        u"Waiting for the keyring: it may be asking to be unlocked.";
    static constexpr std::chrono::milliseconds keyringWaitDelay = std::chrono::seconds(2);
    static constexpr std::chrono::milliseconds keyringWaitRepeat = std::chrono::seconds(8);
    // Said on the sign-in screen, which otherwise would look the same as after a sign-out.
    static constexpr const char16_t* keyringUnreadableNote =
        u"No keyring is available: the stored sign-in could not be read. A new sign-in lasts "
        u"for this session only.";
    static constexpr const char16_t* accountDeletedNote = u"Your account has been deleted.";

    AuthGate(AuthClient& client, SessionStore& store, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(AuthGate)

    [[nodiscard]] State state() const;
    [[nodiscard]] const std::optional<Account>& account() const { return m_account; }
    [[nodiscard]] AuthClient& client() const { return m_client; }
    // What the sign-in screen says besides its form: why a stored sign-in did not open the
    // app, an account that was just deleted.
    [[nodiscard]] QStringList signedOutNotes() const;
    // The account with the actions bound to this gate; only meaningful while signed in.
    [[nodiscard]] AccountSession session();

    // Once, at start: a stored token the service still accepts signs in. A token the service
    // rejects (401, 403) is removed; any other failure keeps it for the next start.
    QCoro::Task<> restore();
    // Ends restoring without the store or the service, for the screenshot preview: signed in
    // as `account` with no token (account actions then complete without a request), or
    // signed out when there is none.
    void enterPreview(std::optional<Account> account);

    // A new session from the sign-in screen. The first one wins: a session that arrives while
    // one is being taken or is signed in is signed out on the service instead.
    QCoro::Task<> onAuthed(Session session);

    QCoro::Task<> logout();
    QCoro::Task<> setConsent(bool consent);
    QCoro::Task<> resendVerification();
    QCoro::Task<> changePassword(QString current, QString newPassword);
    QCoro::Task<> deleteAccount();
    // Asks the service for the account again; a changed one emits accountChanged. Never fails:
    // without an answer the account stays as it is.
    QCoro::Task<> refreshAccount();

Q_SIGNALS:
    // Restoring ended, or signed in, or signed out.
    void stateChanged();
    // Still signed in, with a changed account (a consent change).
    void accountChanged();
    // Something the user should know that is not an error of an action they await.
    void notice(const QString& text);

private:
    void signIn(QString token, Account account);
    void forget();
    // Clears the stored token; false when the store failed.
    QCoro::Task<bool> clearStore();

    // Held while a call to the store runs, so a long wait is told to the user.
    class StoreCall;
    void storeCallStarted();
    void storeCallEnded();

    AuthClient& m_client;
    SessionStore& m_store;
    bool m_restoring = true;
    bool m_taking = false; // a new session is being stored
    int m_storeCalls = 0;
    QTimer m_keyringWait;
    bool m_keyringUnreadable = false; // until a sign-in is stored there after all
    bool m_deleted = false;           // until the next sign-in
    std::optional<QString> m_token;
    std::optional<Account> m_account;
};

} // namespace corvana
