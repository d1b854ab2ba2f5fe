/*
 * Carries a sign-in from the stored token to the signed-out state, as coroutines that wait on the
 * keyring and the service. Either wait can outlast the gate or the sign-in it began with, so
 * methods that touch members afterwards keep a QPointer to the gate, and the account actions also
 * compare the token they started with. signIn() and forget() change token and account together and
 * then emit stateChanged. Each keyring call is held in a StoreCall, whose count decides when the
 * user is told about a long wait.
 */
#include "auth/auth_gate.h"

#include "services/accounts/session_store.h"

#include <QPointer>

namespace corvana {

namespace {

// A task that is already finished, so a session action whose gate is gone can still be awaited
// like any other.
QCoro::Task<> completed()
{
    co_return;
}

} // namespace

// Counts one keyring call for as long as it lives. As a local object it also ends the count when
// the awaited call throws, and the QPointer covers a coroutine that resumes after the gate was
// destroyed.
class AuthGate::StoreCall {
public:
    explicit StoreCall(AuthGate* gate)
        : m_gate(gate)
    {
        gate->storeCallStarted();
    }
    ~StoreCall()
    {
        if (m_gate)
            m_gate->storeCallEnded();
    }
    Q_DISABLE_COPY_MOVE(StoreCall)

private:
    QPointer<AuthGate> m_gate;
};

AuthGate::AuthGate(AuthClient& client, SessionStore& store, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
{
    connect(&m_keyringWait, &QTimer::timeout, this, [this] {
        // The single-shot timer restarts itself with the longer interval: with 2 s and then 8 s,
        // notices come 2, 10 and 18 seconds into the wait.
        m_keyringWait.start(keyringWaitRepeat);
        Q_EMIT notice(QString::fromUtf16(keyringWaitNotice));
    });
    m_keyringWait.setSingleShot(true);
}

void AuthGate::storeCallStarted()
{
    // Only the first of overlapping calls starts the timer, so a second one does not push the
    // notice back; the last to end stops it.
    if (m_storeCalls++ == 0)
        m_keyringWait.start(keyringWaitDelay);
}

void AuthGate::storeCallEnded()
{
    if (--m_storeCalls == 0)
        m_keyringWait.stop();
}

AuthGate::State AuthGate::state() const
{
    if (m_restoring)
        return State::restoring;
    // Decided by the account and not the token, because a preview is signed in without a token.
    return m_account ? State::signedIn : State::signedOut;
}

AccountSession AuthGate::session()
{
    // The record may outlive the gate (a dialog still open at exit); it then does nothing.
    const QPointer<AuthGate> gate(this);
    AccountSession session;
    session.account = m_account.value_or(Account{});
    session.logout = [gate] { return gate ? gate->logout() : completed(); };
    session.setConsent = [gate](bool consent) {
        return gate ? gate->setConsent(consent) : completed();
    };
    session.resendVerification = [gate] { return gate ? gate->resendVerification() : completed(); };
    session.changePassword = [gate](QString current, QString newPassword) {
        return gate ? gate->changePassword(std::move(current), std::move(newPassword))
                    : completed();
    };
    session.deleteAccount = [gate] { return gate ? gate->deleteAccount() : completed(); };
    session.refresh = [gate] { return gate ? gate->refreshAccount() : completed(); };
    return session;
}

QStringList AuthGate::signedOutNotes() const
{
    QStringList notes;
    if (m_deleted)
        notes.append(QString::fromUtf16(accountDeletedNote));
    if (m_keyringUnreadable)
        notes.append(QString::fromUtf16(keyringUnreadableNote));
    return notes;
}

QCoro::Task<> AuthGate::restore()
{
    const QPointer<AuthGate> self(this);
    bool unreadable = false;
    try {
        std::optional<QString> token;
        {
            // The inner scope ends the StoreCall before the service is asked, so a slow network is
            // not reported as a waiting keyring.
            const StoreCall call(this);
            token = co_await m_store.readToken();
        }
        if (token && self) {
            // An empty answer means the token was rejected, and the stored copy is cleared; other
            // failures throw and leave it in place.
            const std::optional<Account> account = co_await m_client.me(*token);
            if (account && self)
                signIn(*token, *account);
            else if (!account && self)
                co_await clearStore();
        }
    } catch (const SessionStoreError&) {
        unreadable = true; // signed out, and the sign-in screen says why
    } catch (...) {
        // No connection, a time-out, an unusable answer: signed out, and the stored token
        // stays for the next start.
    }
    // signIn() and enterPreview() end restoring themselves and have already emitted stateChanged,
    // so there is nothing left to announce.
    if (!self || !m_restoring)
        co_return;
    m_keyringUnreadable = unreadable;
    m_restoring = false;
    Q_EMIT stateChanged();
}

void AuthGate::enterPreview(std::optional<Account> account)
{
    m_restoring = false;
    m_token.reset();
    m_account = std::move(account);
    Q_EMIT stateChanged();
}

QCoro::Task<> AuthGate::onAuthed(Session session)
{
    // m_account is still empty while the first session's token is being saved; m_taking closes
    // that gap.
    if (m_account || m_taking) {
        // A browser sign-in finishing after a form sign-in, say: end that second session.
        co_await m_client.logout(session.token);
        co_return;
    }
    m_taking = true;
    const QPointer<AuthGate> self(this);
    bool remembered = true;
    try {
        const StoreCall call(this);
        co_await m_store.saveToken(session.token);
    } catch (...) {
        remembered = false; // never written anywhere else: this run only
    }
    if (!self)
        co_return;
    m_taking = false;
    if (remembered)
        m_keyringUnreadable = false;
    // A failed save does not stop the sign-in. The notice follows it, so listeners hear of the new
    // state first.
    signIn(session.token, session.user);
    if (!remembered)
        Q_EMIT notice(QString::fromUtf16(sessionOnlyNotice));
}

QCoro::Task<> AuthGate::logout()
{
    const std::optional<QString> token = m_token;
    const QPointer<AuthGate> self(this);
    // The keyring is cleared before the service is asked, so a slow or failing request cannot
    // leave the token there for the next start.
    const bool cleared = co_await clearStore();
    if (!self)
        co_return;
    if (token)
        co_await m_client.logout(*token);
    // A different token means another sign-in took over during the wait and must not be forgotten.
    // In a preview both are empty and therefore equal, so signing out still works.
    if (!self || m_token != token)
        co_return;
    forget();
    if (!cleared)
        Q_EMIT notice(QString::fromUtf16(signedOutNotClearedNotice));
}

QCoro::Task<> AuthGate::setConsent(bool consent)
{
    if (!m_token)
        co_return;
    // Copied because m_token may be reset or replaced during the request; the copy also serves for
    // the comparison afterwards.
    const QString token = *m_token;
    const QPointer<AuthGate> self(this);
    Account updated = co_await m_client.updateProfile(token, consent);
    // Applied only to the sign-in it was asked for.
    if (!self || m_token != token)
        co_return;
    m_account = std::move(updated);
    Q_EMIT accountChanged();
}

QCoro::Task<> AuthGate::resendVerification()
{
    if (m_token)
        co_await m_client.resendVerification(*m_token);
}

QCoro::Task<> AuthGate::changePassword(QString current, QString newPassword)
{
    if (m_token)
        co_await m_client.changePassword(*m_token, std::move(current), std::move(newPassword));
}

QCoro::Task<> AuthGate::deleteAccount()
{
    const std::optional<QString> token = m_token;
    const QPointer<AuthGate> self(this);
    if (token)
        co_await m_client.deleteAccount(*token); // a refusal goes to the caller; nothing changes
    if (!self || m_token != token)
        co_return;
    // The reverse of logout(): the keyring is cleared only after the service has deleted the
    // account, so a refusal leaves the stored sign-in usable.
    const bool cleared = co_await clearStore();
    if (!self || m_token != token)
        co_return;
    // Set before forget(), whose stateChanged may lead a listener to read signedOutNotes() at
    // once.
    m_deleted = true;
    forget();
    if (!cleared)
        Q_EMIT notice(QString::fromUtf16(deletedNotClearedNotice));
}

QCoro::Task<> AuthGate::refreshAccount()
{
    if (!m_token)
        co_return;
    const QString token = *m_token;
    const QPointer<AuthGate> self(this);
    std::optional<Account> fresh;
    try {
        fresh = co_await m_client.me(token);
    } catch (...) {
        co_return; // offline or a broken answer: what is shown stays
    }
    // Applied only to the sign-in it was asked for; a token the service no longer takes is
    // for the next start (or a request that fails) to deal with, not a background refresh.
    if (!self || m_token != token || !fresh || fresh == m_account)
        co_return;
    m_account = std::move(fresh);
    Q_EMIT accountChanged();
}

void AuthGate::signIn(QString token, Account account)
{
    m_restoring = false;
    m_deleted = false;
    m_token = std::move(token);
    m_account = std::move(account);
    Q_EMIT stateChanged();
}

// Leaves m_deleted and m_keyringUnreadable alone, since the sign-in screen's notes are made from
// them.
void AuthGate::forget()
{
    m_token.reset();
    m_account.reset();
    Q_EMIT stateChanged();
}

// Turns any store failure into false, so the callers can finish signing out and mention the
// leftover token afterwards.
QCoro::Task<bool> AuthGate::clearStore()
{
    try {
        const StoreCall call(this);
        co_await m_store.clear();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

} // namespace corvana
