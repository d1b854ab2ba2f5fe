/*
 * Keeps accounts, sessions, e-mail links and browser sign-in flows in the database, with each
 * public operation as one transaction. The helpers at the top take the open connection, so several
 * of them can share that transaction. Tokens, states and nonces are stored and looked up only
 * through tokenDigest; the raw value goes back to the caller or stays with it. A flow moves from
 * pending to confirm to done, or to failed from either of the first two, and takeFlowResult hands
 * out a finished one once. Races are settled by constraints and by conditional statements whose
 * RETURNING rows show who won.
 */
#include "store.h"

#include "crypto.h"

#include <chrono>

namespace corvana::accounts {

namespace {

// The order is a contract with userFromRow, which reads by position; a new column goes at the end
// or every index there has to move.
const char* const userColumns = "id, email, name, created_at, marketing_consent, marketing_source, "
                                "use_case, country, email_verified, password_hash";

User userFromRow(const SqlRow& row)
{
    User user;
    user.id = row[0].value_or("");
    user.email = row[1].value_or("");
    user.name = row[2];
    user.createdAt = asInt(row[3]);
    user.marketingConsent = asBool(row[4]);
    user.marketingSource = row[5];
    user.useCase = row[6];
    user.country = row[7];
    user.emailVerified = asBool(row[8]);
    user.passwordHash = row[9];
    return user;
}

// The where text is pasted into the statement, so it must be a constant from the code; anything
// from a request goes through params.
std::optional<User> selectUser(SqlConnection& db, const std::string& where,
                               const std::vector<SqlValue>& params)
{
    const auto row =
        db.queryOne(std::string("SELECT ") + userColumns + " FROM users WHERE " + where, params);
    if (!row)
        return std::nullopt;
    return userFromRow(*row);
}

// Absent text is stored as NULL, which stays distinct from an empty string when the row is read
// back.
SqlValue optionalText(const std::optional<std::string>& text)
{
    if (text)
        return *text;
    return std::monostate{};
}

// These words are stored in email_tokens, and 'reset' is also spelled out in two DELETE statements
// below, so a change here must reach those and the existing rows.
const char* purposeName(EmailPurpose purpose)
{
    return purpose == EmailPurpose::Verify ? "verify" : "reset";
}

// Removes the link row and yields its account when it was valid: one statement, so two
// clicks at once cannot both use it.
std::optional<std::string> takeEmailToken(SqlConnection& db, const std::string& token,
                                          EmailPurpose purpose)
{
    const auto row = db.queryOne("DELETE FROM email_tokens WHERE token_hash = ? AND purpose = ? "
                                 "RETURNING user_id, expires_at",
                                 {tokenDigest(token), std::string(purposeName(purpose))});
    // A link is still good in the second it expires: with expires_at 1000 it works at 1000 and not
    // at 1001. An expired row is removed as well, since returning nullopt lets the transaction
    // commit.
    if (!row || asInt((*row)[1]) < nowSeconds())
        return std::nullopt;
    return (*row)[0];
}

// There is no check beforehand whether the address is free. The UNIQUE constraint on email_key
// decides, so two registrations at once cannot both succeed.
User insertUser(SqlConnection& db, const NewUser& user)
{
    User created;
    created.id = newId();
    created.email = user.email;
    created.name = user.name;
    created.createdAt = nowSeconds();
    created.marketingConsent = user.marketingConsent;
    created.marketingSource = user.marketingSource;
    created.useCase = user.useCase;
    // The country is only derived here, once; the locale itself is stored beside it but is not
    // part of the returned User.
    created.country = user.locale ? countryFromLocale(*user.locale) : std::nullopt;
    created.emailVerified = user.emailVerified;
    created.passwordHash = user.passwordHash;
    try {
        db.query("INSERT INTO users (id, email, email_key, password_hash, name, created_at, "
                 "marketing_consent, marketing_source, use_case, locale, country, email_verified) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {created.id, created.email, emailKey(created.email),
                  optionalText(created.passwordHash), optionalText(created.name), created.createdAt,
                  std::int64_t{created.marketingConsent}, optionalText(created.marketingSource),
                  optionalText(created.useCase), optionalText(user.locale),
                  optionalText(created.country), std::int64_t{created.emailVerified}});
    } catch (const UniqueViolation&) {
        // Leaves the transaction by exception, so it rolls back. It must not be swallowed inside
        // the transaction, because PostgreSQL refuses further statements after an error until the
        // rollback.
        throw EmailTaken();
    }
    return created;
}

} // namespace

// Wall-clock time, since the values are stored and compared after restarts and by other instances.
std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string emailKey(const std::string& email)
{
    std::string key = email;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Accepts both separators and either case: "de-at.UTF-8" gives "AT". "es_419" and "C" have no
// two-letter part after the language and give nothing.
std::optional<std::string> countryFromLocale(const std::string& locale)
{
    // The region is the first two-letter part after the language: "en_US", "zh_Hans_CN".
    std::string base = locale.substr(0, locale.find_first_of(".@"));
    std::size_t pos = base.find_first_of("_-");
    while (pos != std::string::npos) {
        const std::size_t end = base.find_first_of("_-", pos + 1);
        // For the last part end is npos, which substr takes as "to the end"; the loop then stops
        // because pos becomes npos.
        std::string part = base.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
        bool letters = part.size() == 2;
        for (char& c : part) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            letters = letters && c >= 'A' && c <= 'Z';
        }
        if (letters)
            return part;
        // The separator that ended this part starts the next one, so in "zh_Hans_CN" the
        // four-letter "Hans" is passed over and "CN" is tried.
        pos = end;
    }
    return std::nullopt;
}

User AccountStore::createUser(const NewUser& user)
{
    return m_db.transaction([&](SqlConnection& db) { return insertUser(db, user); });
}

// Account, first session and verification link are committed together or not at all, so a failure
// cannot leave an address taken without a way in. EmailTaken passes through to the caller. The raw
// tokens exist only in the returned Registration.
Registration AccountStore::registerUser(const NewUser& user, std::int64_t verifyLifetimeSeconds)
{
    Registration done;
    done.sessionToken = newToken();
    done.verifyToken = newToken();
    done.user = m_db.transaction([&](SqlConnection& db) {
        User created = insertUser(db, user);
        const std::int64_t now = nowSeconds();
        db.query("INSERT INTO sessions (token_hash, user_id, created_at, last_used_at) VALUES "
                 "(?, ?, ?, ?)",
                 {tokenDigest(done.sessionToken), created.id, now, now});
        db.query("INSERT INTO email_tokens (token_hash, user_id, purpose, expires_at) "
                 "VALUES (?, ?, ?, ?)",
                 {tokenDigest(done.verifyToken), created.id,
                  std::string(purposeName(EmailPurpose::Verify)), now + verifyLifetimeSeconds});
        return created;
    });
    return done;
}

std::optional<User> AccountStore::userByEmail(const std::string& email)
{
    return m_db.transaction(
        [&](SqlConnection& db) { return selectUser(db, "email_key = ?", {emailKey(email)}); });
}

std::optional<User> AccountStore::userById(const std::string& id)
{
    return m_db.transaction([&](SqlConnection& db) { return selectUser(db, "id = ?", {id}); });
}

// Looks up the session, ends it if idle for too long, and otherwise yields its account. Expiry is
// found only on use; a session nobody presents again simply stays in the table.
std::optional<User> AccountStore::userBySession(const std::string& token)
{
    const std::string digest = tokenDigest(token);
    const std::int64_t now = nowSeconds();
    return m_db.transaction([&](SqlConnection& db) -> std::optional<User> {
        const auto session = db.queryOne(
            "SELECT user_id, COALESCE(last_used_at, created_at) FROM sessions WHERE token_hash = ?",
            {digest});
        if (!session)
            return std::nullopt;
        const std::int64_t lastUsed = asInt((*session)[1]);
        if (lastUsed < now - sessionIdleLifetime) {
            // The early return is a normal one, so this delete is committed.
            db.query("DELETE FROM sessions WHERE token_hash = ?", {digest});
            return std::nullopt;
        }
        // Writes the time of use only when the stored one is older than sessionTouchInterval,
        // which spares a write on most requests. The stored time can lag by that much, so the
        // interval has to stay well below sessionIdleLifetime, or sessions in use would expire.
        if (lastUsed < now - sessionTouchInterval)
            db.query("UPDATE sessions SET last_used_at = ? WHERE token_hash = ?", {now, digest});
        return selectUser(db, "id = ?", {(*session)[0].value_or("")});
    });
}

std::optional<std::string> AccountStore::createSession(const std::string& userId)
{
    std::string token = newToken();
    try {
        // The SELECT takes the id from users, so a missing account inserts nothing and RETURNING
        // yields no row. That is how inserted becomes false without an error.
        const bool inserted = m_db.transaction([&](SqlConnection& db) {
            const std::int64_t now = nowSeconds();
            // Only for an account that still exists: a sign-in may race its deletion.
            return !db.query("INSERT INTO sessions (token_hash, user_id, created_at, last_used_at) "
                             "SELECT ?, id, ?, ? FROM users WHERE id = ? RETURNING user_id",
                             {tokenDigest(token), now, now, userId})
                        .empty();
        });
        if (!inserted)
            return std::nullopt;
    } catch (const ForeignKeyViolation&) {
        // PostgreSQL: the deletion committed between the check and the insert.
        return std::nullopt;
    }
    return token;
}

// A token without a session deletes nothing and is no error, so signing out twice is harmless.
void AccountStore::revokeSession(const std::string& token)
{
    m_db.transaction([&](SqlConnection& db) {
        db.query("DELETE FROM sessions WHERE token_hash = ?", {tokenDigest(token)});
    });
}

// The comparison with keepToken's digest spares that one session and ends the account's others.
void AccountStore::revokeSessions(const std::string& userId, const std::string& keepToken)
{
    m_db.transaction([&](SqlConnection& db) {
        db.query("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?",
                 {userId, keepToken.empty() ? std::string() : tokenDigest(keepToken)});
    });
}

// An unknown id updates nothing, and the select then yields nullopt. Both run in one transaction,
// so the returned account shows the value just written.
std::optional<User> AccountStore::setConsent(const std::string& userId, bool consent)
{
    return m_db.transaction([&](SqlConnection& db) {
        db.query("UPDATE users SET marketing_consent = ? WHERE id = ?",
                 {std::int64_t{consent}, userId});
        return selectUser(db, "id = ?", {userId});
    });
}

// Sets the password without looking at the old one, unlike replacePassword. The other sessions and
// any open reset link go in the same transaction, so neither outlives the old password.
void AccountStore::setPassword(const std::string& userId, const std::string& hash,
                               const std::string& keepToken)
{
    m_db.transaction([&](SqlConnection& db) {
        db.query("UPDATE users SET password_hash = ? WHERE id = ?", {hash, userId});
        db.query("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?",
                 {userId, tokenDigest(keepToken)});
        db.query("DELETE FROM email_tokens WHERE user_id = ? AND purpose = 'reset'", {userId});
    });
}

// Returns false and changes nothing when the stored hash is no longer expectedHash. The test is
// part of the UPDATE itself, so of two racing changes the second finds the new hash and matches no
// row.
bool AccountStore::replacePassword(const std::string& userId,
                                   const std::optional<std::string>& expectedHash,
                                   const std::string& hash, const std::string& keepToken)
{
    return m_db.transaction([&](SqlConnection& db) {
        // The stored password must still be the one the caller verified: two changes racing
        // with the same current password cannot both apply.
        const bool replaced =
            expectedHash
                ? !db.query("UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = "
                            "? RETURNING id",
                            {hash, userId, *expectedHash})
                       .empty()
                : !db.query("UPDATE users SET password_hash = ? WHERE id = ? AND password_hash IS "
                            "NULL RETURNING id",
                            {hash, userId})
                       .empty();
        if (!replaced)
            return false;
        db.query("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?",
                 {userId, tokenDigest(keepToken)});
        db.query("DELETE FROM email_tokens WHERE user_id = ? AND purpose = 'reset'", {userId});
        return true;
    });
}

void AccountStore::deleteUser(const std::string& userId)
{
    m_db.transaction([&](SqlConnection& db) {
        // Children first: correct even where foreign keys are not enforced.
        db.query("DELETE FROM sessions WHERE user_id = ?", {userId});
        db.query("DELETE FROM email_tokens WHERE user_id = ?", {userId});
        db.query("DELETE FROM oauth_identities WHERE user_id = ?", {userId});
        db.query("DELETE FROM oauth_flows WHERE user_id = ?", {userId});
        db.query("DELETE FROM users WHERE id = ?", {userId});
    });
}

// Drops the earlier link of the same purpose first, so only the newest one works; a link of the
// other purpose stays. If the account is gone, the insert throws ForeignKeyViolation, which is
// left to the caller.
std::string AccountStore::issueEmailToken(const std::string& userId, EmailPurpose purpose,
                                          std::int64_t lifetimeSeconds)
{
    std::string token = newToken();
    m_db.transaction([&](SqlConnection& db) {
        db.query("DELETE FROM email_tokens WHERE user_id = ? AND purpose = ?",
                 {userId, std::string(purposeName(purpose))});
        db.query("INSERT INTO email_tokens (token_hash, user_id, purpose, expires_at) "
                 "VALUES (?, ?, ?, ?)",
                 {tokenDigest(token), userId, std::string(purposeName(purpose)),
                  nowSeconds() + lifetimeSeconds});
    });
    return token;
}

// Only looks and does not use up the link. The answer can be outdated a moment later, so the
// consume methods test the link again themselves.
bool AccountStore::emailTokenValid(const std::string& token, EmailPurpose purpose)
{
    return m_db.transaction([&](SqlConnection& db) {
        const auto row =
            db.queryOne("SELECT expires_at FROM email_tokens WHERE token_hash = ? AND purpose = ?",
                        {tokenDigest(token), std::string(purposeName(purpose))});
        return row && asInt((*row)[0]) >= nowSeconds();
    });
}

// Taking the link and marking the address share a transaction: if the update fails, the rollback
// brings the link back and it can be tried again.
std::optional<User> AccountStore::consumeVerification(const std::string& token)
{
    return m_db.transaction([&](SqlConnection& db) -> std::optional<User> {
        const auto userId = takeEmailToken(db, token, EmailPurpose::Verify);
        if (!userId)
            return std::nullopt;
        db.query("UPDATE users SET email_verified = 1 WHERE id = ?", {*userId});
        return selectUser(db, "id = ?", {*userId});
    });
}

// Takes a finished hash, not a password. The link went to the account's address, so using it also
// counts as verification. All sessions end, with none kept, since whoever resets has no session to
// name.
std::optional<User> AccountStore::consumeReset(const std::string& token,
                                               const std::string& passwordHash)
{
    return m_db.transaction([&](SqlConnection& db) -> std::optional<User> {
        const auto userId = takeEmailToken(db, token, EmailPurpose::Reset);
        if (!userId)
            return std::nullopt;
        db.query("UPDATE users SET password_hash = ?, email_verified = 1 WHERE id = ?",
                 {passwordHash, *userId});
        db.query("DELETE FROM sessions WHERE user_id = ?", {*userId});
        return selectUser(db, "id = ?", {*userId});
    });
}

// Returns false when the state or the nonce is already in use; the rollback then also undoes the
// clean-up. Clearing expired flows first keeps the table small and lets a state be used again once
// its flow is over.
bool AccountStore::startFlow(const std::string& state, const std::string& provider,
                             const std::string& nonce, std::int64_t lifetimeSeconds)
{
    try {
        m_db.transaction([&](SqlConnection& db) {
            db.query("DELETE FROM oauth_flows WHERE expires_at < ?", {nowSeconds()});
            db.query(
                "INSERT INTO oauth_flows (state_hash, provider, nonce_hash, status, "
                "expires_at) VALUES (?, ?, ?, 'pending', ?)",
                {tokenDigest(state), provider, tokenDigest(nonce), nowSeconds() + lifetimeSeconds});
        });
        return true;
    } catch (const UniqueViolation&) {
        return false;
    }
}

void AccountStore::recordFailedFlow(const std::string& state, const std::string& provider,
                                    const std::string& error)
{
    try {
        // nonce_hash must be present and unique, so a fresh token fills it. The token itself is
        // dropped here, so no nonce leads to this row; only the state does. The row lasts 600
        // seconds, ten minutes, for the poll to fetch the error.
        m_db.transaction([&](SqlConnection& db) {
            db.query(
                "INSERT INTO oauth_flows (state_hash, provider, nonce_hash, status, error, "
                "expires_at) VALUES (?, ?, ?, 'failed', ?, ?)",
                {tokenDigest(state), provider, tokenDigest(newToken()), error, nowSeconds() + 600});
        });
    } catch (const UniqueViolation&) {
        // The state is already bound to a flow; that one decides.
    }
}

// Finds a flow that is still open and not expired. Finished, failed, expired and unknown flows all
// look the same to the caller: nullopt.
std::optional<PendingFlow> AccountStore::pendingFlow(const std::string& nonce)
{
    return m_db.transaction([&](SqlConnection& db) -> std::optional<PendingFlow> {
        const auto row = db.queryOne(
            "SELECT provider, state_hash, status, user_id FROM oauth_flows WHERE nonce_hash = ? "
            "AND status IN ('pending', 'confirm') AND expires_at >= ?",
            {tokenDigest(nonce), nowSeconds()});
        if (!row)
            return std::nullopt;
        PendingFlow flow;
        flow.provider = (*row)[0].value_or("");
        flow.stateDigest = (*row)[1].value_or("");
        flow.awaitingConfirmation = (*row)[2] == "confirm";
        // user_id is empty until awaitConfirmation sets it, so a flow that is still pending comes
        // back without a user.
        if ((*row)[3])
            flow.user = selectUser(db, "id = ?", {*(*row)[3]});
        return flow;
    });
}

// Ties the account to the flow. Only a pending flow changes, so a second call cannot swap the
// account while the user is being asked to confirm.
void AccountStore::awaitConfirmation(const std::string& nonce, const std::string& userId)
{
    m_db.transaction([&](SqlConnection& db) {
        db.query("UPDATE oauth_flows SET status = 'confirm', user_id = ? WHERE nonce_hash = ? AND "
                 "status = 'pending'",
                 {userId, tokenDigest(nonce)});
    });
}

// Works only after awaitConfirmation, which is also what guarantees that a done flow was given an
// account. A second call finds the status already 'done' and returns false.
bool AccountStore::confirmFlow(const std::string& nonce)
{
    return m_db.transaction([&](SqlConnection& db) {
        return !db.query("UPDATE oauth_flows SET status = 'done' WHERE nonce_hash = ? AND status "
                         "= 'confirm' AND expires_at >= ? RETURNING state_hash",
                         {tokenDigest(nonce), nowSeconds()})
                    .empty();
    });
}

// Leaves done and failed flows alone, so a late error can neither undo a confirmed sign-in nor
// replace the first error.
void AccountStore::failFlow(const std::string& nonce, const std::string& error)
{
    m_db.transaction([&](SqlConnection& db) {
        db.query("UPDATE oauth_flows SET status = 'failed', error = ? WHERE nonce_hash = ? AND "
                 "status IN ('pending', 'confirm')",
                 {error, tokenDigest(nonce)});
    });
}

// Answers a poll by state. Everything but a finished flow is only read, so polling can be
// repeated; an unknown state gives a default FlowResult.
FlowResult AccountStore::takeFlowResult(const std::string& state)
{
    return m_db.transaction([&](SqlConnection& db) {
        FlowResult result;
        const std::string digest = tokenDigest(state);
        const auto row = db.queryOne(
            "SELECT status, error, user_id, expires_at FROM oauth_flows WHERE state_hash = ?",
            {digest});
        if (!row)
            return result;
        const std::string status = (*row)[0].value_or("");
        const bool expired = asInt((*row)[3]) < nowSeconds();
        // A failed flow is let through even when expired, so its own error is reported rather than
        // the general one about time.
        if (expired && status != "failed") {
            // Not even a finished sign-in is handed out after its time.
            result.status = FlowResult::Status::Failed;
            result.error = "Sign-in expired. Try again.";
            return result;
        }
        if (status == "pending" || status == "confirm") {
            result.status = FlowResult::Status::Pending;
            return result;
        }
        if (status == "failed") {
            result.status = FlowResult::Status::Failed;
            result.error = (*row)[1].value_or("Sign-in failed.");
            return result;
        }
        // Done: the account is handed out once, then the flow is gone. Only the poll whose
        // delete removed the row gets it, even when two polls read "done" at once.
        const auto taken = db.queryOne(
            "DELETE FROM oauth_flows WHERE state_hash = ? AND status = 'done' RETURNING user_id",
            {digest});
        // Another poll took the row between the select and the delete; this one answers as if the
        // state were unknown.
        if (!taken)
            return FlowResult{};
        result.user = selectUser(db, "id = ?", {(*taken)[0].value_or("")});
        // The account may be gone by now. The flow row is deleted all the same, so the user has to
        // start again.
        if (result.user) {
            result.status = FlowResult::Status::Done;
        } else {
            result.status = FlowResult::Status::Failed;
            result.error = "Sign-in failed.";
        }
        return result;
    });
}

// Tries the linked identity first, then an account with the same address, then creates one. The
// caller must pass only an address the provider has confirmed, because this method marks it
// verified and links accounts by it.
User AccountStore::userForIdentity(const std::string& provider, const std::string& subject,
                                   const std::string& email, const std::optional<std::string>& name)
{
    return m_db.transaction([&](SqlConnection& db) {
        // A known identity wins even if the provider now reports another address; the account
        // keeps its stored one. With no link the subquery is NULL, which matches no id.
        if (auto linked = selectUser(
                db,
                "id = (SELECT user_id FROM oauth_identities WHERE provider = ? AND subject = ?)",
                {provider, subject}))
            return *linked;
        std::optional<User> user = selectUser(db, "email_key = ?", {emailKey(email)});
        if (user && !user->emailVerified) {
            // The password of an unverified account was set by someone who never proved the
            // address; the provider has now proved it for someone else. Drop that password and
            // its sessions, so a squatter cannot keep a way in.
            db.query("UPDATE users SET password_hash = NULL, email_verified = 1 WHERE id = ?",
                     {user->id});
            db.query("DELETE FROM sessions WHERE user_id = ?", {user->id});
            // Brings the copy in memory in line with the row just updated, since it is returned
            // without being read again.
            user->passwordHash.reset();
            user->emailVerified = true;
        }
        if (!user) {
            NewUser fresh;
            fresh.email = email;
            fresh.name = name;
            fresh.emailVerified = true;
            user = insertUser(db, fresh);
        }
        // Reached only when no link existed. If two first sign-ins race, the primary key refuses
        // the second, and the exception rolls back everything done above for it.
        db.query("INSERT INTO oauth_identities (provider, subject, user_id) VALUES (?, ?, ?)",
                 {provider, subject, user->id});
        return *user;
    });
}

} // namespace corvana::accounts
