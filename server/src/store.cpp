#include "store.h"

#include "crypto.h"

#include <chrono>

namespace corvana::accounts {

namespace {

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

std::optional<User> selectUser(SqlConnection& db, const std::string& where,
                               const std::vector<SqlValue>& params)
{
    const auto row =
        db.queryOne(std::string("SELECT ") + userColumns + " FROM users WHERE " + where, params);
    if (!row)
        return std::nullopt;
    return userFromRow(*row);
}

SqlValue optionalText(const std::optional<std::string>& text)
{
    if (text)
        return *text;
    return std::monostate{};
}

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
    if (!row || asInt((*row)[1]) < nowSeconds())
        return std::nullopt;
    return (*row)[0];
}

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
        throw EmailTaken();
    }
    return created;
}

} // namespace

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

std::optional<std::string> countryFromLocale(const std::string& locale)
{
    const auto separator = locale.find_first_of("_-");
    if (separator == std::string::npos)
        return std::nullopt;
    std::string region;
    for (std::size_t i = separator + 1; i < locale.size(); ++i) {
        const char c = locale[i];
        if (c == '.' || c == '@' || c == '_' || c == '-')
            break;
        region += c;
    }
    if (region.size() != 2)
        return std::nullopt;
    for (char& c : region) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z')
            return std::nullopt;
    }
    return region;
}

User AccountStore::createUser(const NewUser& user)
{
    return m_db.transaction([&](SqlConnection& db) { return insertUser(db, user); });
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

std::optional<User> AccountStore::userBySession(const std::string& token)
{
    return m_db.transaction([&](SqlConnection& db) {
        return selectUser(db, "id = (SELECT user_id FROM sessions WHERE token_hash = ?)",
                          {tokenDigest(token)});
    });
}

std::string AccountStore::createSession(const std::string& userId)
{
    std::string token = newToken();
    m_db.transaction([&](SqlConnection& db) {
        db.query("INSERT INTO sessions (token_hash, user_id, created_at) VALUES (?, ?, ?)",
                 {tokenDigest(token), userId, nowSeconds()});
    });
    return token;
}

void AccountStore::revokeSession(const std::string& token)
{
    m_db.transaction([&](SqlConnection& db) {
        db.query("DELETE FROM sessions WHERE token_hash = ?", {tokenDigest(token)});
    });
}

void AccountStore::revokeSessions(const std::string& userId, const std::string& keepToken)
{
    m_db.transaction([&](SqlConnection& db) {
        db.query("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?",
                 {userId, keepToken.empty() ? std::string() : tokenDigest(keepToken)});
    });
}

std::optional<User> AccountStore::setConsent(const std::string& userId, bool consent)
{
    return m_db.transaction([&](SqlConnection& db) {
        db.query("UPDATE users SET marketing_consent = ? WHERE id = ?",
                 {std::int64_t{consent}, userId});
        return selectUser(db, "id = ?", {userId});
    });
}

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

bool AccountStore::emailTokenValid(const std::string& token, EmailPurpose purpose)
{
    return m_db.transaction([&](SqlConnection& db) {
        const auto row =
            db.queryOne("SELECT expires_at FROM email_tokens WHERE token_hash = ? AND purpose = ?",
                        {tokenDigest(token), std::string(purposeName(purpose))});
        return row && asInt((*row)[0]) >= nowSeconds();
    });
}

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

std::optional<std::string> AccountStore::pendingFlowProvider(const std::string& nonce)
{
    return m_db.transaction([&](SqlConnection& db) -> std::optional<std::string> {
        const auto row = db.queryOne("SELECT provider FROM oauth_flows WHERE nonce_hash = ? AND "
                                     "status = 'pending' AND expires_at >= ?",
                                     {tokenDigest(nonce), nowSeconds()});
        if (!row)
            return std::nullopt;
        return (*row)[0];
    });
}

void AccountStore::completeFlow(const std::string& nonce, const std::string& userId)
{
    m_db.transaction([&](SqlConnection& db) {
        db.query("UPDATE oauth_flows SET status = 'done', user_id = ? WHERE nonce_hash = ? AND "
                 "status = 'pending'",
                 {userId, tokenDigest(nonce)});
    });
}

void AccountStore::failFlow(const std::string& nonce, const std::string& error)
{
    m_db.transaction([&](SqlConnection& db) {
        db.query("UPDATE oauth_flows SET status = 'failed', error = ? WHERE nonce_hash = ? AND "
                 "status = 'pending'",
                 {error, tokenDigest(nonce)});
    });
}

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
        if (status == "pending") {
            if (asInt((*row)[3]) < nowSeconds()) {
                result.status = FlowResult::Status::Failed;
                result.error = "Sign-in expired. Try again.";
            } else {
                result.status = FlowResult::Status::Pending;
            }
            return result;
        }
        if (status == "failed") {
            result.status = FlowResult::Status::Failed;
            result.error = (*row)[1].value_or("Sign-in failed.");
            return result;
        }
        // Done: the account is handed out once, then the flow is gone.
        db.query("DELETE FROM oauth_flows WHERE state_hash = ?", {digest});
        result.user = selectUser(db, "id = ?", {(*row)[2].value_or("")});
        if (result.user) {
            result.status = FlowResult::Status::Done;
        } else {
            result.status = FlowResult::Status::Failed;
            result.error = "Sign-in failed.";
        }
        return result;
    });
}

User AccountStore::userForIdentity(const std::string& provider, const std::string& subject,
                                   const std::string& email, const std::optional<std::string>& name)
{
    return m_db.transaction([&](SqlConnection& db) {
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
        db.query("INSERT INTO oauth_identities (provider, subject, user_id) VALUES (?, ?, ?)",
                 {provider, subject, user->id});
        return *user;
    });
}

} // namespace corvana::accounts
