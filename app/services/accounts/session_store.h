#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace corvana {

class PreferencesStore;

// A failure of the secure credential store: no Secret Service, a locked keyring, a refused
// access, no answer within the time limit. The message is the platform's (or says the keyring
// did not answer) and never holds the token.
class SessionStoreError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Remembers the signed-in user's bearer token between runs. Operations that fail throw
// SessionStoreError.
class SessionStore {
public:
    virtual ~SessionStore() = default;

    virtual QCoro::Task<std::optional<QString>> readToken() = 0;
    // Replaces any stored token.
    virtual QCoro::Task<> saveToken(QString token) = 0;
    // Afterwards readToken yields none.
    virtual QCoro::Task<> clear() = 0;
};

// The token in the platform's secure store through QtKeychain (the Keychain on macOS, the
// Secret Service on Linux), under the name "session_token". Never falls back to a plain file.
// A token an older version left in the preferences store is moved into the secure store on
// first read.
//
// Each keyring call has a time limit: a locked keyring waits for an unlock prompt that nobody may
// ever answer (a headless session, a prompt on another screen). Past the limit the operation
// fails with SessionStoreError; the abandoned call is left to end on its own.
class KeychainSessionStore final : public SessionStore {
public:
    static constexpr const char16_t* defaultService = u"Corvana Studio";
    static constexpr const char16_t* tokenKey = u"session_token";
    static constexpr std::chrono::milliseconds defaultTimeLimit = std::chrono::seconds(60);

    // `service` names the entry beside the key; tests use their own.
    explicit KeychainSessionStore(PreferencesStore& preferences,
                                  QString service = QString::fromUtf16(defaultService),
                                  std::chrono::milliseconds timeLimit = defaultTimeLimit);

    QCoro::Task<std::optional<QString>> readToken() override;
    QCoro::Task<> saveToken(QString token) override;
    QCoro::Task<> clear() override;

private:
    PreferencesStore& m_preferences;
    QString m_service;
    std::chrono::milliseconds m_timeLimit;
};

// A token kept in memory only: for the screenshot preview and for tests.
class MemorySessionStore final : public SessionStore {
public:
    QCoro::Task<std::optional<QString>> readToken() override
    {
        // A copy on purpose: QCoro 0.8 moves from an lvalue given to co_return.
        co_return std::optional<QString>(m_token);
    }
    QCoro::Task<> saveToken(QString token) override
    {
        m_token = std::move(token);
        co_return;
    }
    QCoro::Task<> clear() override
    {
        m_token.reset();
        co_return;
    }

private:
    std::optional<QString> m_token;
};

} // namespace corvana
