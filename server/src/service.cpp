/*
 * Serves the account service's HTTP interface: JSON endpoints for the studio and HTML pages for
 * the browser. The routes set up at the end lead to one shared handler object, whose methods read
 * and check the input, apply the rate limits, call the store and send exactly one answer. The
 * helpers that can refuse a request send the refusal themselves, so their caller just returns. A
 * browser sign-in spans several requests, tied together by a flow record in the store: start,
 * callback, confirm, while the studio polls for the result. A worker thread runs the jobs that
 * must not delay an answer.
 */
#include "service.h"

#include "crypto.h"
#include "oauth.h"
#include "pages.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace corvana::accounts {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using std::chrono::minutes;
using std::chrono::seconds;

// In seconds, 172800 in all. The verification mail states the same 48 hours in words, so the two
// change together.
constexpr std::int64_t verifyLinkLifetime = 48 * 3600;
// One hour in seconds, which the reset mail also states in words.
constexpr std::int64_t resetLinkLifetime = 3600;
// Ten minutes. The Max-Age=600 of the sign-in cookie repeats this number, so that cookie and flow
// end at about the same time.
constexpr std::int64_t flowLifetime = 600;
constexpr const char* flowCookie = "corvana_oauth";

// One text for every refusal in login, whether the address is unknown, the account has no password
// or the password is wrong. The answer must not tell these cases apart.
const char* const credentialsRefused = "Incorrect email or password.";
const char* const notSignedIn = "Not signed in.";
// The minute named here matches the window and the Retry-After value in withinLimits.
const char* const tooMany = "Too many attempts. Wait a minute and try again.";

// Formats in UTC whatever the server's time zone: 86400 gives "1970-01-02T00:00:00Z". That is 20
// characters, which leaves room in the 32-byte buffer.
std::string isoTime(std::int64_t secondsSinceEpoch)
{
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A missing value becomes JSON null and not a missing key, so clients find the same keys in every
// user object.
OrderedJson nullable(const std::optional<std::string>& text)
{
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// The shape in which clients see an account. Fields are copied one by one, so the password hash
// stays out, and a field added to User reaches clients only when it is added here too. The ordered
// JSON type keeps the keys in this sequence.
OrderedJson userJson(const User& user)
{
    OrderedJson json;
    json["id"] = user.id;
    json["email"] = user.email;
    json["name"] = nullable(user.name);
    json["created_at"] = isoTime(user.createdAt);
    json["marketing_consent"] = user.marketingConsent;
    json["marketing_source"] = nullable(user.marketingSource);
    json["use_case"] = nullable(user.useCase);
    json["country"] = nullable(user.country);
    json["email_verified"] = user.emailVerified;
    return json;
}

// Every JSON answer built here is marked no-store, because some of them carry session tokens.
// Strings in the body must be valid UTF-8, or dump() throws.
void sendJson(httplib::Response& res, int status, const OrderedJson& body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message)
{
    // The nested braces make an object with one key, {"error": message}, since the library reads a
    // list of string-and-value pairs as an object.
    sendJson(res, status, OrderedJson{{"error", message}});
}

// The common answer to registration, login and a finished browser sign-in, so the studio handles
// all three alike.
void sendSession(httplib::Response& res, const std::string& token, const User& user)
{
    OrderedJson body;
    body["token"] = token;
    body["user"] = userJson(user);
    sendJson(res, 200, body);
}

void sendUser(httplib::Response& res, const User& user)
{
    sendJson(res, 200, OrderedJson{{"user", userJson(user)}});
}

void sendPage(httplib::Response& res, int status, const std::string& html)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // The links carry secrets in their query: never pass them on to another site.
    res.set_header("Referrer-Policy", "no-referrer");
    // Pages may load nothing and run no script; only inline styles work. Forms may post to this
    // server alone, and no site may show the page in a frame. A page that gains an image or a
    // script needs a change here as well.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                   "frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(html, "text/html; charset=utf-8");
}

// Thrown out of the parser callback to stop parsing at once. It is not derived from the library's
// exception type, so readObject can tell it from a syntax error.
struct BodyTooDeep {};

// The body as a JSON object, or a 400 already sent. JSON must be declared as such, which also
// keeps web pages from posting to this service with a plain form.
std::optional<Json> readObject(const httplib::Request& req, httplib::Response& res)
{
    const std::string type = req.get_header_value("Content-Type");
    // A test of the beginning only, so "application/json; charset=utf-8" passes as well. A plain
    // HTML form cannot send this type.
    if (type.rfind("application/json", 0) != 0) {
        sendError(res, 400, "Send the request body as JSON (Content-Type: application/json).");
        return std::nullopt;
    }
    Json body;
    try {
        // The outermost value has depth 0, so nine levels of nesting are accepted and the start of
        // a tenth, at depth 9, throws. Checking while parsing stops a deeply nested body before it
        // is built up in memory.
        body = Json::parse(req.body, [](int depth, Json::parse_event_t event, Json&) {
            if (depth > 8 && (event == Json::parse_event_t::object_start ||
                              event == Json::parse_event_t::array_start))
                throw BodyTooDeep{};
            return true;
        });
    } catch (const BodyTooDeep&) {
        sendError(res, 400, "The request body is nested too deeply.");
        return std::nullopt;
    } catch (const Json::exception&) {
        sendError(res, 400, "The request body is not valid JSON.");
        return std::nullopt;
    }
    // Arrays, numbers and strings are valid JSON too, but the callers look up keys, which needs an
    // object.
    if (!body.is_object()) {
        sendError(res, 400, "The request body must be a JSON object.");
        return std::nullopt;
    }
    return body;
}

// A text field: absent or null yield none; any other kind is an error (a 400 already sent).
struct Field {
    bool ok = true;
    // With `ok` true this is empty only for an optional field that was absent or null. After
    // checking `ok`, callers may therefore dereference a required field without a further test.
    std::optional<std::string> value;
};

// NUL is refused in every stored text: PostgreSQL would cut the text there, SQLite would not,
// and the same request must mean the same on both. A password that is only checked against its
// hash (`allowNul`) keeps working whatever it holds.
Field textField(const Json& body, const char* key, bool required, std::size_t maxBytes,
                httplib::Response& res, bool allowNul = false)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        if (required) {
            sendError(res, 400, std::string("\"") + key + "\" is missing.");
            return {false, {}};
        }
        return {};
    }
    if (!it->is_string()) {
        sendError(res, 400, std::string("\"") + key + "\" must be a string.");
        return {false, {}};
    }
    std::string value = it->get<std::string>();
    // The limit counts bytes, not characters: 100 two-byte letters use up a limit of 200.
    if (value.size() > maxBytes) {
        sendError(res, 400, std::string("\"") + key + "\" is too long.");
        return {false, {}};
    }
    if (!allowNul && value.find('\0') != std::string::npos) {
        sendError(res, 400, std::string("\"") + key + "\" must not contain NUL characters.");
        return {false, {}};
    }
    return {true, std::move(value)};
}

// Strips blanks, tabs and line ends from both ends. For "  a b " the first kept index is 2 and the
// last 4, so 4 - 2 + 1 = 3 characters remain: "a b". Text of nothing but white space gives an
// empty string; the early return keeps npos out of the arithmetic.
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A coarse check on an address that is already trimmed. It refuses control characters, blanks and
// the characters that separate or quote addresses in a mail header, so the address stays a single
// one on a single line. Bytes from 0x80 up pass, which lets UTF-8 addresses through.
bool validEmail(const std::string& email)
{
    if (email.empty() || email.size() > 254)
        return false;
    for (unsigned char c : email) {
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' ||
            c == '\\')
            return false;
    }
    // Something must stand on both sides of the last @: "a@b" passes, "@b" and "a@" do not.
    const auto at = email.rfind('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size();
}

// Counts the bytes that start a character in UTF-8 by skipping continuation bytes, whose top two
// bits are 10. "é" is C3 A9: the first byte counts, the second does not, so the result is 1.
std::size_t codePoints(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

// An error text for an unusable new password, or "".
std::string passwordProblem(const std::string& password)
{
    // The minimum is in characters and the maximum in bytes. Seven two-byte letters are 14 bytes
    // but still too short. The handlers read new passwords from JSON with a limit of 4096 bytes,
    // so one of 2000 bytes gets the precise message below.
    if (codePoints(password) < 8)
        return "Password must be at least 8 characters.";
    if (password.size() > 1024)
        return "Password must be at most 1024 bytes.";
    return {};
}

// Turns blank text into no value, so that an optional field left empty in a form is stored like
// one that was not sent.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::string trimmed = trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// The form of session tokens, mail tokens and flow nonces: 64 lower-case hexadecimal digits.
// Handlers test a token from a request with this before the store is asked, so an empty or
// malformed one costs no look-up.
bool isHexToken(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The studio's state is a long random value (48 hexadecimal digits). Anything shorter, or so
// uniform that it cannot be random, is refused: a guessable state would let someone else poll
// for the session.
bool validState(const std::string& state)
{
    if (state.size() < 43 || state.size() > 128)
        return false;
    // The alphabet test in the loop comes before the array is indexed; it lets only ASCII through,
    // which keeps the index below 128.
    bool seen[128] = {};
    int distinct = 0;
    for (char c : state) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '_'))
            return false;
        if (!seen[static_cast<unsigned char>(c)]) {
            seen[static_cast<unsigned char>(c)] = true;
            ++distinct;
        }
    }
    // "abcdefg" repeated seven times has 49 allowed characters but only 7 different ones, so it is
    // refused.
    return distinct >= 8;
}

// Returns an empty string when the header is absent, has another scheme or holds nothing after the
// prefix. Callers need no separate case for that, since isHexToken refuses an empty string.
std::string bearerToken(const httplib::Request& req)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return {};
    return header.substr(prefix.size());
}

// Walks through the "name=value" parts between semicolons; the first match wins. In "a=1;
// corvana_oauth=xyz" the first part ends at index 3, the search goes on at 4, and trimming removes
// the blank before the name.
std::string cookieValue(const httplib::Request& req, const std::string& name)
{
    const std::string cookies = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < cookies.size()) {
        auto end = cookies.find(';', pos);
        if (end == std::string::npos)
            end = cookies.size();
        const std::string part = trim(cookies.substr(pos, end - pos));
        // The "=" belongs to the comparison, so a cookie whose name merely begins with `name` does
        // not match.
        if (part.rfind(name + "=", 0) == 0)
            return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

} // namespace

// One object serves all requests, and the server may run these on several threads at once. It
// holds nothing but the reference to the service: data of a single request must stay in local
// variables.
class AccountService::Handlers {
public:
    explicit Handlers(AccountService& service)
        : s(service)
    {
    }

    // The signed-in account, or a 401 already sent.
    std::optional<User> authenticate(const httplib::Request& req, httplib::Response& res)
    {
        const std::string token = bearerToken(req);
        std::optional<User> user;
        // A malformed token takes the same path as an unknown one: `user` stays empty and the 401
        // below is sent.
        if (isHexToken(token))
            user = s.m_store.userBySession(token);
        if (!user)
            sendError(res, 401, notSignedIn);
        return user;
    }

    // Counts the request against the client's and the address's limits; false (and a 429
    // sent) when either is used up.
    bool withinLimits(const httplib::Request& req, httplib::Response& res, const char* action,
                      const std::string& email, int perAddress)
    {
        // Both counts are taken before either is tested, so a request refused for its client still
        // counts against the address. The action is part of the key, which gives each endpoint its
        // own budget. With a limit of 10, requests 1 to 10 in a window pass and the 11th is
        // refused.
        const bool ipOk = s.m_limiter.allow(std::string(action) + "|ip|" + req.remote_addr,
                                            s.m_config.ipRateLimit, minutes(1));
        const bool addressOk =
            email.empty() || s.m_limiter.allow(std::string(action) + "|address|" + emailKey(email),
                                               perAddress, minutes(1));
        if (ipOk && addressOk)
            return true;
        res.set_header("Retry-After", "60");
        sendError(res, 429, tooMany);
        return false;
    }

    // For accounts that exist already. Registration gets its token from registerUser and calls
    // mailVerification directly.
    void sendVerification(const User& user)
    {
        mailVerification(
            user, s.m_store.issueEmailToken(user.id, EmailPurpose::Verify, verifyLinkLifetime));
    }

    // The link is put together without URL encoding, which holds as long as tokens are plain
    // hexadecimal. publicUrl must not end in a slash, as the path brings its own.
    void mailVerification(const User& user, const std::string& token)
    {
        s.m_mailer.send({user.email, "Verify your email for Corvana Studio",
                         "Hello,\n\nconfirm that this address belongs to your Corvana Studio "
                         "account by opening this link:\n\n" +
                             s.m_config.publicUrl + "/auth/verify?token=" + token +
                             "\n\nThe link works once and for 48 hours. If you did not create "
                             "an account, ignore this message.\n"});
    }

    // Checks all input first, then counts the attempt, and only then hashes and stores. Typing
    // errors thus use up no attempts, and a request over the limit reaches neither hashPassword
    // nor the store.
    void registerAccount(const httplib::Request& req, httplib::Response& res)
    {
        const auto body = readObject(req, res);
        if (!body)
            return;
        const Field email = textField(*body, "email", true, 320, res);
        if (!email.ok)
            return;
        const Field password = textField(*body, "password", true, 4096, res);
        if (!password.ok)
            return;
        const Field name = textField(*body, "name", false, 200, res);
        if (!name.ok)
            return;
        const Field source = textField(*body, "marketing_source", false, 200, res);
        if (!source.ok)
            return;
        const Field useCase = textField(*body, "use_case", false, 1000, res);
        if (!useCase.ok)
            return;
        const Field locale = textField(*body, "locale", false, 64, res);
        if (!locale.ok)
            return;
        // Consent has to be given explicitly: an absent or null field counts as no.
        bool consent = false;
        if (const auto it = body->find("marketing_consent"); it != body->end() && !it->is_null()) {
            if (!it->is_boolean())
                return sendError(res, 400, "\"marketing_consent\" must be true or false.");
            consent = it->get<bool>();
        }
        const std::string address = trim(*email.value);
        if (!validEmail(address))
            return sendError(res, 400, "Enter a valid email address.");
        if (auto problem = passwordProblem(*password.value); !problem.empty())
            return sendError(res, 400, problem);
        if (!withinLimits(req, res, "register", address, 5))
            return;

        NewUser fresh;
        fresh.email = address;
        fresh.passwordHash = hashPassword(*password.value);
        fresh.name = nonEmpty(name.value);
        fresh.marketingConsent = consent;
        // The marketing source is kept only together with consent; without it the value sent is
        // dropped.
        fresh.marketingSource = consent ? nonEmpty(source.value) : std::nullopt;
        fresh.useCase = nonEmpty(useCase.value);
        fresh.locale = nonEmpty(locale.value);
        Registration done;
        // There is no look-up beforehand. The store alone decides whether the address is free, so
        // of two simultaneous registrations the later one ends here and not between a check and an
        // insert.
        try {
            done = s.m_store.registerUser(fresh, verifyLinkLifetime);
        } catch (const EmailTaken&) {
            return sendError(res, 409, "An account with this email already exists.");
        }
        mailVerification(done.user, done.verifyToken);
        sendSession(res, done.sessionToken, done.user);
    }

    void login(const httplib::Request& req, httplib::Response& res)
    {
        const auto body = readObject(req, res);
        if (!body)
            return;
        const Field email = textField(*body, "email", true, 320, res);
        if (!email.ok)
            return;
        // NUL is allowed and the passwordProblem rules are not applied, as this text is only
        // compared with a hash.
        const Field password = textField(*body, "password", true, 4096, res, true);
        if (!password.ok)
            return;
        const std::string address = trim(*email.value);
        // Attempts on an address are counted per client address: a stranger guessing elsewhere
        // cannot keep its owner from signing in.
        if (!withinLimits(req, res, "login", address + "|" + req.remote_addr, 10))
            return;
        // An address of invalid form counts as unknown and gets the same 401, not a 400 of its
        // own.
        const std::optional<User> user =
            validEmail(address) ? s.m_store.userByEmail(address) : std::nullopt;
        // Accounts made through a provider may have no password hash. They and unknown addresses
        // still go through the dummy check, because a refusal that came back sooner would show
        // which addresses can sign in with a password.
        if (!user || !user->passwordHash) {
            verifyDummyPassword(*password.value);
            return sendError(res, 401, credentialsRefused);
        }
        if (!verifyPassword(*user->passwordHash, *password.value))
            return sendError(res, 401, credentialsRefused);
        // The plain password is at hand only during a successful login, so this is the moment to
        // renew a hash made with outdated settings. It must come after verifyPassword, or a wrong
        // password would be stored.
        if (passwordNeedsRehash(*user->passwordHash))
            s.m_store.setPassword(user->id, hashPassword(*password.value), std::string());
        const auto token = s.m_store.createSession(user->id);
        if (!token) // the account was deleted while its password was checked
            return sendError(res, 401, credentialsRefused);
        sendSession(res, *token, *user);
    }

    void me(const httplib::Request& req, httplib::Response& res)
    {
        if (const auto user = authenticate(req, res))
            sendUser(res, *user);
    }

    void profile(const httplib::Request& req, httplib::Response& res)
    {
        const auto user = authenticate(req, res);
        if (!user)
            return;
        const auto body = readObject(req, res);
        if (!body)
            return;
        const auto it = body->find("marketing_consent");
        // Unlike in registration, null or a missing key is an error here, since consent is all
        // that this request can change.
        if (it == body->end() || !it->is_boolean())
            return sendError(res, 400, "\"marketing_consent\" must be true or false.");
        // No result means that the account vanished after authenticate had found it, so the answer
        // is the same as for a missing session.
        const auto updated = s.m_store.setConsent(user->id, it->get<bool>());
        if (!updated)
            return sendError(res, 401, notSignedIn);
        sendUser(res, *updated);
    }

    void changePassword(const httplib::Request& req, httplib::Response& res)
    {
        const auto user = authenticate(req, res);
        if (!user)
            return;
        const auto body = readObject(req, res);
        if (!body)
            return;
        // Optional, because an account without a password has nothing to send here.
        const Field current = textField(*body, "current", false, 4096, res, true);
        if (!current.ok)
            return;
        const Field fresh = textField(*body, "new", true, 4096, res);
        if (!fresh.ok)
            return;
        if (auto problem = passwordProblem(*fresh.value); !problem.empty())
            return sendError(res, 400, problem);
        if (!withinLimits(req, res, "password", user->email, 10))
            return;
        // An account made through GitHub or Google has no password yet: it may set one.
        if (user->passwordHash &&
            !verifyPassword(*user->passwordHash, current.value.value_or(std::string())))
            return sendError(res, 403, "Current password is incorrect.");
        // The hash that was checked above goes along with the new one, so the store can tell
        // whether the password is still the one that was verified. A false result gets the same
        // answer as a wrong current password.
        if (!s.m_store.replacePassword(user->id, user->passwordHash, hashPassword(*fresh.value),
                                       bearerToken(req)))
            return sendError(res, 403, "Current password is incorrect.");
        sendUser(res, *user);
    }

    void resendVerification(const httplib::Request& req, httplib::Response& res)
    {
        const auto user = authenticate(req, res);
        if (!user)
            return;
        // Tested before the limits, so that asking again for a verified address uses up no
        // attempt.
        if (user->emailVerified)
            return sendError(res, 400, "Your email address is already verified.");
        if (!withinLimits(req, res, "resend", user->email, 3))
            return;
        sendVerification(*user);
        sendJson(res, 200, OrderedJson::object());
    }

    void deleteAccount(const httplib::Request& req, httplib::Response& res)
    {
        const auto user = authenticate(req, res);
        if (!user)
            return;
        s.m_store.deleteUser(user->id);
        sendJson(res, 200, OrderedJson::object());
    }

    // Answers 200 even for a missing, malformed or already revoked token. A client can therefore
    // repeat the call and forget its token in any case.
    void logout(const httplib::Request& req, httplib::Response& res)
    {
        const std::string token = bearerToken(req);
        if (isHexToken(token))
            s.m_store.revokeSession(token);
        sendJson(res, 200, OrderedJson::object());
    }

    void forgot(const httplib::Request& req, httplib::Response& res)
    {
        const auto body = readObject(req, res);
        if (!body)
            return;
        const Field email = textField(*body, "email", true, 320, res);
        if (!email.ok)
            return;
        const std::string address = trim(*email.value);
        // This refusal depends on the text alone, so it says nothing about whether an account
        // exists.
        if (!validEmail(address))
            return sendError(res, 400, "Enter a valid email address.");
        if (!withinLimits(req, res, "forgot", address, 3))
            return;
        // The same answer, in the same time, whether or not the address has an account: the
        // look-up and the link (a committed write) happen after answering.
        AccountService* service = &s;
        // The job owns a copy of the address, as the request and response are gone by the time it
        // runs. The service is held by a plain pointer and must live until the queue has run its
        // last job.
        s.m_background.post([service, address] {
            // An unknown address ends the job without a trace in the answer, which does not depend
            // on the job's result.
            const auto user = service->m_store.userByEmail(address);
            if (!user)
                return;
            const std::string token =
                service->m_store.issueEmailToken(user->id, EmailPurpose::Reset, resetLinkLifetime);
            service->m_mailer.send(
                {user->email, "Reset your Corvana Studio password",
                 "Hello,\n\nsomeone asked to reset the password of your Corvana Studio "
                 "account. Choose a new password here:\n\n" +
                     service->m_config.publicUrl + "/auth/reset?token=" + token +
                     "\n\nThe link works once and for one hour. If you did not ask for this, "
                     "ignore this message: your password stays as it is.\n"});
        });
        sendJson(res, 200, OrderedJson::object());
    }

    void verifyPage(const httplib::Request& req, httplib::Response& res)
    {
        const std::string token = req.get_param_value("token");
        if (isHexToken(token) && s.m_store.consumeVerification(token))
            return sendPage(res, 200,
                            page("Email verified",
                                 "Your email address is verified. You can return to Corvana "
                                 "Studio."));
        sendPage(res, 400,
                 page("Link not valid",
                      "This verification link is not valid, has been used already or has "
                      "expired. Ask Corvana Studio to send a new one."));
    }

    void resetForm(const httplib::Request& req, httplib::Response& res)
    {
        const std::string token = req.get_param_value("token");
        // Only looked at here: mail scanners that open links must not use them up.
        if (isHexToken(token) && s.m_store.emailTokenValid(token, EmailPurpose::Reset))
            return sendPage(res, 200, resetFormPage(token));
        sendPage(res, 400, expiredResetPage());
    }

    void resetSubmit(const httplib::Request& req, httplib::Response& res)
    {
        // No account is known at this point, so the empty address skips the per-address count, and
        // the 0 passed for it has no effect. The limit per client remains.
        if (!withinLimits(req, res, "reset", std::string(), 0))
            return;
        const std::string token = req.get_param_value("token");
        const std::string password = req.get_param_value("password");
        const std::string confirm = req.get_param_value("confirm");
        // The token is tested first but not used up. A weak password or a mistyped confirmation
        // can then show the form again with the same token, and the link still works.
        if (!isHexToken(token) || !s.m_store.emailTokenValid(token, EmailPurpose::Reset))
            return sendPage(res, 400, expiredResetPage());
        if (auto problem = passwordProblem(password); !problem.empty())
            return sendPage(res, 400, resetFormPage(token, problem));
        if (password != confirm)
            return sendPage(res, 400, resetFormPage(token, "The two passwords differ."));
        // This is the step that decides. The token may have expired or been used by a parallel
        // request since the test above, and then the password stays unchanged and the expired page
        // is shown.
        if (!s.m_store.consumeReset(token, hashPassword(password)))
            return sendPage(res, 400, expiredResetPage());
        sendPage(res, 200,
                 page("Password changed",
                      "Your password is changed and every device was signed out. Sign in to "
                      "Corvana Studio with the new password."));
    }

    static std::string expiredResetPage()
    {
        return page("Link not valid", "This reset link is not valid, has been used already or "
                                      "has expired. Ask Corvana Studio for a new one.");
    }

    // Returns null for a name outside this list; the route pattern lets any lower-case word
    // through, so callers must test for it. The pointer leads into the service's configuration and
    // is not the caller's to free.
    const ProviderConfig* provider(const std::string& name)
    {
        if (name == "github")
            return &s.m_config.github;
        if (name == "google")
            return &s.m_config.google;
        return nullptr;
    }

    // OAuth requires the same redirect address when the browser is sent off and when the code is
    // exchanged, so oauthStart and oauthCallback both take it from here. The path has to match the
    // callback route in install.
    std::string redirectUri(const std::string& name)
    {
        return s.m_config.publicUrl + "/auth/oauth/" + name + "/callback";
    }

    // Opens a flow for the studio's state and sends the browser to the provider. Two values are in
    // play: `state` is known to the studio, which polls with it, while a fresh nonce stands for
    // the flow in the browser's cookie and at the provider.
    void oauthStart(const httplib::Request& req, httplib::Response& res)
    {
        const std::string name = req.matches[1];
        const ProviderConfig* config = provider(name);
        const std::string state = req.get_param_value("state");
        if (!config)
            return sendPage(res, 404, page("Unknown provider", "This sign-in is not offered."));
        if (!validState(state))
            return sendPage(
                res, 400,
                page("Sign-in link not valid", "Start the sign-in again from Corvana Studio."));
        const std::string title = providerTitle(name);
        if (!config->configured()) {
            const std::string message = title + " sign-in is not configured on this server.";
            // Recorded under the studio's state, so that a studio already polling oauthExchange
            // gets the reason and stops waiting.
            s.m_store.recordFailedFlow(state, name, message);
            return sendPage(res, 501,
                            page(title + " sign-in unavailable",
                                 message + " Sign in with your email and password instead."));
        }
        const std::string nonce = newToken();
        // A state can start one flow only. A false result leads to 409, and the studio has to
        // begin again with a new state.
        if (!s.m_store.startFlow(state, name, nonce, flowLifetime))
            return sendPage(res, 409,
                            page("Sign-in already started",
                                 "This sign-in was started already. Start again from Corvana "
                                 "Studio."));
        // The cookie ties the provider's answer to this browser, so nobody can complete the
        // flow with a code of their own.
        std::string cookie = std::string(flowCookie) + "=" + nonce +
                             "; Path=/auth/oauth; Max-Age=600; HttpOnly; SameSite=Lax";
        // Browsers do not keep a Secure cookie that was set over plain HTTP, so on a server run
        // without TLS the attribute would make every callback fail.
        if (s.m_config.publicUrl.rfind("https://", 0) == 0)
            cookie += "; Secure";
        res.set_header("Set-Cookie", cookie);
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_redirect(authorizeUrl(name, *config, redirectUri(name), nonce));
    }

    // Asked by the studio before it opens the browser, so a provider this server cannot offer
    // ends the sign-in at once with the reason instead of a wait for a page nobody completes.
    void oauthStatus(const httplib::Request& req, httplib::Response& res)
    {
        const std::string name = req.matches[1];
        const ProviderConfig* config = provider(name);
        if (!config)
            return sendError(res, 404, "This sign-in is not offered.");
        if (!config->configured())
            return sendError(res, 501,
                             providerTitle(name) + " sign-in is not configured on this server.");
        sendJson(res, 200, OrderedJson::object());
    }

    // Takes the browser back from the provider, turns the code into an identity and an account,
    // and leaves the flow waiting for confirmation. Once the flow is known to belong to this
    // browser, each refusal also goes to failFlow, so the studio learns of it at its next poll.
    void oauthCallback(const httplib::Request& req, httplib::Response& res)
    {
        const std::string name = req.matches[1];
        const ProviderConfig* config = provider(name);
        // The provider's `state` parameter carries the nonce from oauthStart, not the studio's own
        // state.
        const std::string nonce = req.get_param_value("state");
        const std::string title = config ? providerTitle(name) : std::string();
        // The provider's redirect is a top-level GET from another site. SameSite=Lax lets the
        // cookie through on that; Strict would withhold it and the comparison below would fail.
        const std::string cookie = cookieValue(req, flowCookie);
        std::optional<PendingFlow> flow;
        if (config && isHexToken(nonce) && constantTimeEquals(cookie, nonce))
            flow = s.m_store.pendingFlow(nonce);
        // The provider must be the one the flow was started with. A flow already waiting for
        // confirmation is refused too, so reloading the callback does not exchange a code a second
        // time.
        if (!flow || flow->provider != name || flow->awaitingConfirmation)
            return sendPage(res, 400, flowNotValidPage());
        const std::string code = req.get_param_value("code");
        if (req.has_param("error") || code.empty()) {
            const std::string message = title + " sign-in was cancelled.";
            s.m_store.failFlow(nonce, message);
            return sendPage(res, 400, page("Sign-in cancelled", message));
        }
        // The result holds either a text that explains the failure or the identity. The text is
        // shown in the browser and passed to the studio as it is.
        auto identity = fetchIdentity(name, *config, code, redirectUri(name));
        if (auto* problem = std::get_if<std::string>(&identity)) {
            s.m_store.failFlow(nonce, *problem);
            return sendPage(res, 502, page("Sign-in failed", *problem));
        }
        const auto& who = std::get<ProviderIdentity>(identity);
        const std::string address = trim(who.email);
        if (!validEmail(address)) {
            const std::string message = title + " gave an email address this service cannot use.";
            s.m_store.failFlow(nonce, message);
            return sendPage(res, 502, page("Sign-in failed", message));
        }
        // The two NUL cases differ: a name is optional and can be dropped, but the subject tells
        // accounts apart, so a sign-in without a usable one has to fail.
        std::optional<std::string> displayName = who.name;
        if (displayName && displayName->find('\0') != std::string::npos)
            displayName.reset(); // stored text never holds NUL
        if (who.subject.find('\0') != std::string::npos) {
            const std::string message = title + " did not share your account. Try again.";
            s.m_store.failFlow(nonce, message);
            return sendPage(res, 502, page("Sign-in failed", message));
        }
        const User user = s.m_store.userForIdentity(name, who.subject, address, displayName);
        // The session goes to the studio only once the person in this browser confirms that
        // their studio shows the same code: whoever sent them a start link of their own making
        // would otherwise receive their session.
        s.m_store.awaitConfirmation(nonce, user.id);
        // The code is computed from the digest of the studio's state. The nonce goes into the page
        // and returns as the `flow` field that oauthConfirm reads.
        sendPage(res, 200,
                 confirmSignInPage(title, user.email, confirmationCode(flow->stateDigest), nonce));
    }

    void oauthConfirm(const httplib::Request& req, httplib::Response& res)
    {
        const std::string nonce = req.get_param_value("flow");
        const std::string cookie = cookieValue(req, flowCookie);
        // The cookie (SameSite) keeps another site from confirming through this browser.
        std::optional<PendingFlow> flow;
        if (isHexToken(nonce) && constantTimeEquals(cookie, nonce))
            flow = s.m_store.pendingFlow(nonce);
        // Only a flow that has been through oauthCallback gets further. The test for a user also
        // covers the later use of the address in the closing page.
        if (!flow || !flow->awaitingConfirmation || !flow->user)
            return sendPage(res, 400, flowNotValidPage());
        // The flow ends here whatever the answer is, so the cookie goes too. The path must equal
        // the one it was set with, or the browser would keep the old cookie beside this one.
        res.set_header("Set-Cookie", std::string(flowCookie) + "=; Path=/auth/oauth; Max-Age=0");
        const std::string title = providerTitle(flow->provider);
        // Anything but an exact "yes", including a missing answer, cancels.
        if (req.get_param_value("answer") != "yes") {
            s.m_store.failFlow(nonce, "The sign-in was cancelled in the browser.");
            return sendPage(res, 200,
                            page("Sign-in cancelled",
                                 "Nobody was signed in. If you did not start this sign-in "
                                 "yourself, you can ignore it."));
        }
        // The flow can end between the look-up and this call, for instance through a second click;
        // then nothing is confirmed.
        if (!s.m_store.confirmFlow(nonce))
            return sendPage(res, 400, flowNotValidPage());
        sendPage(res, 200,
                 page("Signed in", "You are signed in as " + flow->user->email + " with " + title +
                                       ". Return to Corvana Studio; you can close this tab."));
    }

    static std::string flowNotValidPage()
    {
        return page("Sign-in not valid", "This sign-in has expired or was opened in another "
                                         "browser. Start again from Corvana Studio.");
    }

    // Polled by the studio until the flow ends. 202 means ask again; a state that is never started
    // keeps getting that answer, so the studio has to limit the waiting itself.
    void oauthExchange(const httplib::Request& req, httplib::Response& res)
    {
        const std::string state = req.get_param_value("state");
        if (!validState(state))
            return sendError(res, 400, "The sign-in state is missing or not valid.");
        FlowResult result = s.m_store.takeFlowResult(state);
        switch (result.status) {
        case FlowResult::Status::Unknown: // the browser may not have opened the start page yet
        case FlowResult::Status::Pending:
            return sendJson(res, 202, OrderedJson{{"status", "pending"}});
        case FlowResult::Status::Failed:
            return sendError(res, 400, result.error);
        case FlowResult::Status::Done:
            // The session is created at this point and not in the browser's requests, so its token
            // goes to the studio alone. No token means that the account was removed after the
            // confirmation.
            if (const auto token = s.m_store.createSession(result.user->id))
                return sendSession(res, *token, *result.user);
            return sendError(res, 400, "The account was deleted during the sign-in.");
        }
    }

    void manifest(const httplib::Request&, httplib::Response& res)
    {
        // Without a configured file the answer is just the version this server was built with.
        if (s.m_config.manifest.empty())
            return sendJson(res, 200, OrderedJson{{"version", CORVANA_ACCOUNTS_VERSION}});
        // Read anew for each request, so a replaced file is served without a restart.
        std::ifstream file(s.m_config.manifest, std::ios::binary);
        if (!file)
            return sendError(res, 404, "No update manifest is published.");
        std::ostringstream text;
        text << file.rdbuf();
        // Served only when it is a JSON object, so a half-edited file never reaches clients.
        const Json parsed = Json::parse(text.str(), nullptr, false);
        // With exceptions turned off, parse() returns a discarded value for broken JSON, which is
        // not an object either. One test covers both cases.
        if (!parsed.is_object()) {
            std::fprintf(stderr, "corvana-accounts: %s is not a JSON object\n",
                         s.m_config.manifest.c_str());
            return sendError(res, 500, "The update manifest is unreadable.");
        }
        res.status = 200;
        // Caches may keep a copy but have to ask before using it again, in contrast to the
        // no-store of the account answers.
        res.set_header("Cache-Control", "no-cache");
        res.set_content(text.str(), "application/json");
    }

private:
    AccountService& s;
};

// The thread may enter run() before this constructor ends. The mutex, the condition variable, the
// queue and the flag must therefore be declared ahead of m_thread in the class, so that they are
// initialised first.
BackgroundWork::BackgroundWork()
    : m_thread([this] { run(); })
{
}

// Waits until the worker has run every job still queued, so mails already accepted are attempted
// before shutdown. Setting the flag under the mutex keeps the worker from missing it between its
// test and its sleep.
BackgroundWork::~BackgroundWork()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BackgroundWork::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        // Bounds the memory when jobs arrive faster than they finish. With 1000 jobs waiting the
        // next one is dropped, and the caller is not told; the job being run is no longer in the
        // queue and does not count.
        if (m_jobs.size() >= 1000) {
            std::fputs("corvana-accounts: too much background work queued; one job dropped\n",
                       stderr);
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

// Takes jobs one at a time in the order they were posted. The lock is held just for taking a job,
// not while it runs, so post() does not wait for a slow mail.
void BackgroundWork::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Woken with an empty queue can only mean stopping, given the condition above. While
            // jobs remain, the loop goes on even when stopping.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A failed job is logged and the loop continues. An exception that left this function
        // would end the whole process.
        try {
            job();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "corvana-accounts: background work failed: %s\n", error.what());
        }
    }
}

AccountService::AccountService(const Config& config, AccountStore& store, Mailer& mailer)
    : m_config(config)
    , m_store(store)
    , m_mailer(mailer)
{
}

void AccountService::install(httplib::Server& server)
{
    // Each route's function holds a share of this object, so it lives as long as the server keeps
    // its routes. The service itself is merely referenced and must outlive the server's use of
    // them.
    auto handlers = std::make_shared<Handlers>(*this);
    using Member = void (Handlers::*)(const httplib::Request&, httplib::Response&);
    // Turns a member function into the kind of callable the server expects, so a new endpoint
    // needs one method and one line below. In routes with a group in the pattern, the handler
    // finds the provider's name in req.matches[1].
    auto bind = [handlers](Member member) {
        return [handlers, member](const httplib::Request& req, httplib::Response& res) {
            ((*handlers).*member)(req, res);
        };
    };
    server.Post("/auth/register", bind(&Handlers::registerAccount));
    server.Post("/auth/login", bind(&Handlers::login));
    server.Get("/auth/me", bind(&Handlers::me));
    server.Patch("/auth/profile", bind(&Handlers::profile));
    server.Post("/auth/password", bind(&Handlers::changePassword));
    server.Post("/auth/verify/resend", bind(&Handlers::resendVerification));
    server.Post("/auth/delete", bind(&Handlers::deleteAccount));
    server.Post("/auth/logout", bind(&Handlers::logout));
    server.Post("/auth/forgot", bind(&Handlers::forgot));
    server.Get("/auth/verify", bind(&Handlers::verifyPage));
    server.Get("/auth/reset", bind(&Handlers::resetForm));
    server.Post("/auth/reset", bind(&Handlers::resetSubmit));
    server.Get("/auth/oauth/exchange", bind(&Handlers::oauthExchange));
    server.Get(R"(/auth/oauth/([a-z]+)/start)", bind(&Handlers::oauthStart));
    server.Get(R"(/auth/oauth/([a-z]+)/callback)", bind(&Handlers::oauthCallback));
    server.Post("/auth/oauth/confirm", bind(&Handlers::oauthConfirm));
    server.Get(R"(/auth/oauth/([a-z]+)/status)", bind(&Handlers::oauthStatus));
    server.Get("/version.json", bind(&Handlers::manifest));

    // A request that names neither a length nor chunks has no body (RFC 9112, 6.3), but
    // cpp-httplib would read a POST's body until the client hangs up, and answer 400 after its
    // read time-out. Say the length is zero before it reads; the request object is the
    // server's own, not a constant.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
        // Unhandled lets the normal routing go on; this step only prepares the request.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Fills in a JSON body for errors the server raises itself, such as an unknown path. The
    // handlers' own errors arrive with a body and must pass unchanged, hence the first test.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        if (res.status == 413)
            sendError(res, 413, "The request body is too large.");
        else if (res.status == 404)
            sendError(res, 404, "Not found.");
        else if (res.status == 400)
            sendError(res, 400, "The request is not valid.");
    });
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
            // Rethrowing is the way to get at the type behind an exception_ptr. The text stays a
            // general one for exceptions that are not derived from std::exception.
            std::string what = "unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const ForeignKeyViolation&) {
                // Every reference is to an account: this one was deleted while the request ran.
                return sendError(res, 401, notSignedIn);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            // The details go to the log and the client gets a general message. The path is logged
            // without its query, which can hold tokens.
            std::fprintf(stderr, "corvana-accounts: %s %s failed: %s\n", req.method.c_str(),
                         req.path.c_str(), what.c_str());
            sendError(res, 500, "Something went wrong on the server. Try again.");
        });
}

} // namespace corvana::accounts
