// Accounts, sessions, single-use e-mail links and browser sign-in flows, over the SQL layer.
// Every secret handed out is kept only as its SHA-256 digest.
#pragma once

#include "sql.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvana::accounts {

struct User {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::int64_t createdAt = 0;
    bool marketingConsent = false;
    std::optional<std::string> marketingSource;
    std::optional<std::string> useCase;
    std::optional<std::string> country;
    bool emailVerified = false;
    std::optional<std::string> passwordHash;
};

struct NewUser {
    std::string email;
    std::optional<std::string> passwordHash;
    std::optional<std::string> name;
    bool marketingConsent = false;
    std::optional<std::string> marketingSource;
    std::optional<std::string> useCase;
    std::optional<std::string> locale;
    bool emailVerified = false;
};

class EmailTaken : public std::runtime_error {
public:
    EmailTaken()
        : std::runtime_error("email taken")
    {
    }
};

enum class EmailPurpose { Verify, Reset };

struct Registration {
    User user;
    std::string sessionToken;
    std::string verifyToken;
};

// A browser sign-in that has come back from the provider.
struct PendingFlow {
    std::string provider;
    std::string stateDigest;
    bool awaitingConfirmation = false; // the provider has answered; the browser must confirm
    std::optional<User> user;          // set once the provider has answered
};

struct FlowResult {
    enum class Status { Unknown, Pending, Failed, Done } status = Status::Unknown;
    std::string error;
    std::optional<User> user;
};

// A session unused for this long ends.
inline constexpr std::int64_t sessionIdleLifetime = 90 * 24 * 3600;
// last_used_at is written at most this often, so that reading an account rarely writes.
inline constexpr std::int64_t sessionTouchInterval = 3600;

std::int64_t nowSeconds();
// The key an address is unique under: trimmed and lower-cased (ASCII letters only).
std::string emailKey(const std::string& email);
// "en_US", "en-US" or "de_DE.UTF-8" -> "US"; nothing when the locale names no region.
std::optional<std::string> countryFromLocale(const std::string& locale);

class AccountStore {
public:
    explicit AccountStore(Database& db)
        : m_db(db)
    {
    }

    // Throws EmailTaken.
    User createUser(const NewUser& user);
    // The account, its first session and its verification link in one transaction: a failure
    // leaves no account behind. Throws EmailTaken.
    Registration registerUser(const NewUser& user, std::int64_t verifyLifetimeSeconds);
    std::optional<User> userByEmail(const std::string& email);
    std::optional<User> userBySession(const std::string& token);
    std::optional<User> userById(const std::string& id);

    // None when the account is gone (deleted while it signed in).
    std::optional<std::string> createSession(const std::string& userId);
    void revokeSession(const std::string& token);
    // Ends every session of the user except the one given (none: all of them).
    void revokeSessions(const std::string& userId, const std::string& keepToken = {});

    std::optional<User> setConsent(const std::string& userId, bool consent);
    void setPassword(const std::string& userId, const std::string& hash,
                     const std::string& keepToken);
    // Replaces the password only while it is still `expectedHash` (none: still unset), so of two
    // changes checked against the same password only one applies; false for the other.
    bool replacePassword(const std::string& userId, const std::optional<std::string>& expectedHash,
                         const std::string& hash, const std::string& keepToken);
    void deleteUser(const std::string& userId);

    // A fresh link token; earlier unused links of the same purpose stop working.
    std::string issueEmailToken(const std::string& userId, EmailPurpose purpose,
                                std::int64_t lifetimeSeconds);
    bool emailTokenValid(const std::string& token, EmailPurpose purpose);
    // Verifies the address behind a verification link; single use.
    std::optional<User> consumeVerification(const std::string& token);
    // Sets the password behind a reset link, ends all sessions and counts the address as
    // verified (the link reached its inbox); single use.
    std::optional<User> consumeReset(const std::string& token, const std::string& passwordHash);

    // Browser sign-in. The client's state and the provider's nonce are kept as digests.
    // false when the state is already in use.
    bool startFlow(const std::string& state, const std::string& provider, const std::string& nonce,
                   std::int64_t lifetimeSeconds);
    // A flow that ends at once (the provider is not configured on this server).
    void recordFailedFlow(const std::string& state, const std::string& provider,
                          const std::string& error);
    // An unexpired flow with this nonce that waits for the provider or for the browser's
    // confirmation.
    std::optional<PendingFlow> pendingFlow(const std::string& nonce);
    // The provider has named the account; the flow waits for the browser to confirm it.
    void awaitConfirmation(const std::string& nonce, const std::string& userId);
    // The browser confirmed: the studio's poll gets the session. false when the flow was not
    // waiting for that (anymore).
    bool confirmFlow(const std::string& nonce);
    void failFlow(const std::string& nonce, const std::string& error);
    // Done hands the account out once; the flow is consumed.
    FlowResult takeFlowResult(const std::string& state);

    // The account of a provider identity: the linked one, else the account with the same
    // verified address (linked now), else a new verified account.
    User userForIdentity(const std::string& provider, const std::string& subject,
                         const std::string& email, const std::optional<std::string>& name);

private:
    Database& m_db;
};

} // namespace corvana::accounts
