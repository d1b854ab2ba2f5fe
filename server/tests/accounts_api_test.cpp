// Every endpoint of corvana-accounts through real HTTP against the real program, on SQLite and
// on a real PostgreSQL server.
#include "accounts_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace corvana::accounts::test {
namespace {

// Follows one account from registration through a second sign-in to /auth/me and compares what
// each step returns, so an endpoint that renders the user object differently is caught here. A
// second registration with only the required keys then covers the defaults.
TEST_P(AccountsTest, RegistersSignsInAndReadsTheAccount)
{
    // The address carries spaces and capitals on purpose: the pattern below expects the spaces
    // gone but "Bob" still capitalised, while the sign-in further down uses other capitals. The
    // password is exactly 8 characters but 10 bytes in UTF-8, so it also takes non-ASCII text
    // through registration and sign-in.
    const Reply registered = api().post("/auth/register", {{"email", "  Bob@Example.com "},
                                                           {"password", "pässwörd"},
                                                           {"name", "Bob"},
                                                           {"marketing_consent", true},
                                                           {"marketing_source", "Blog or article"},
                                                           {"use_case", "Explainers"},
                                                           {"locale", "de_DE"}});
    ASSERT_EQ(registered.status, 200) << registered.body;
    const std::string token = registered.json()["token"];
    // regex_match has to cover the whole string, so a longer token, or one with upper-case digits,
    // fails too.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
    // The account's keys, in the order the studio's client reads them.
    const std::string& raw = registered.body;
    // The raw text is cut out because the order of the keys is under test. The 7 is the length of
    // "user": with its quotes and colon. The last closing brace belongs to the outer object, so
    // the cut ends just after the user's own brace; this holds only while "user" is the last key
    // of the reply.
    const auto userStart = raw.find("\"user\":") + 7;
    const std::string user = raw.substr(userStart, raw.rfind('}') - userStart);
    // The country DE is derived from the locale "de_DE"; the locale itself is not part of the
    // reply. The address is still unverified because no link has been opened yet.
    EXPECT_TRUE(std::regex_match(
        user, std::regex(R"(\{"id":"[0-9a-f]{32}","email":"Bob@Example.com","name":"Bob",)"
                         R"("created_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",)"
                         R"("marketing_consent":true,"marketing_source":"Blog or article",)"
                         R"("use_case":"Explainers","country":"DE","email_verified":false\})")))
        << user;

    // Addresses are matched without regard to case; every sign-in is a session of its own.
    const std::string second = login("bob@example.COM", "pässwörd");
    // login() gives an empty string when the sign-in is refused, so nothing after this line would
    // mean anything without a token.
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, token);
    // Trying the first token again after the second sign-in shows that a new session does not end
    // an older one.
    for (const std::string& t : {token, second}) {
        const Reply me = api().get("/auth/me", t);
        ASSERT_EQ(me.status, 200);
        EXPECT_EQ(me.json()["user"], registered.json()["user"]);
    }

    // A registration without the optional keys stores none of them.
    const Reply plain = api().post("/auth/register", alice);
    ASSERT_EQ(plain.status, 200);
    const Json account = plain.json()["user"];
    // A value that was never given has to read as null; an empty string would fail here.
    for (const char* key : {"name", "marketing_source", "use_case", "country"})
        EXPECT_TRUE(account[key].is_null()) << key;
    // Consent has no unset state: leaving the key out counts as a refusal.
    EXPECT_EQ(account["marketing_consent"], false);
}

TEST_P(AccountsTest, BadInputGetsAClearErrorAndChangesNothing)
{
    struct Case {
        std::string body;
        std::string contentType;
        int status;
        std::string error;
    };
    // A hundred nested arrays are well-formed JSON, so only the depth limit can refuse them. The
    // outermost value is also an array, so the expected message requires the depth check to come
    // before the check for an object.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Some cases sit right at a boundary: "seven77" has 7 characters against a minimum of 8, and
    // the consent value "true" in quotes is a string, not a boolean. The text/plain case has a
    // valid body, so the content type alone is at fault, and the 70,000-character name is a proper
    // string that fails on size.
    const std::vector<Case> cases = {
        {"{not json", "application/json", 400, "The request body is not valid JSON."},
        {"[]", "application/json", 400, "The request body must be a JSON object."},
        {deep, "application/json", 400, "The request body is nested too deeply."},
        {R"({"email":"carol@example.com","password":"long enough"})", "text/plain", 400,
         "Send the request body as JSON (Content-Type: application/json)."},
        {R"({"password":"long enough"})", "application/json", 400, "\"email\" is missing."},
        {R"({"email":42,"password":"long enough"})", "application/json", 400,
         "\"email\" must be a string."},
        {R"({"email":"carol.example.com","password":"long enough"})", "application/json", 400,
         "Enter a valid email address."},
        {R"({"email":"carol@","password":"long enough"})", "application/json", 400,
         "Enter a valid email address."},
        {R"({"email":"carol@example.com","password":"seven77"})", "application/json", 400,
         "Password must be at least 8 characters."},
        {R"({"email":"carol@example.com","password":["long enough"]})", "application/json", 400,
         "\"password\" must be a string."},
        {R"({"email":"carol@example.com","password":"long enough","marketing_consent":"true"})",
         "application/json", 400, "\"marketing_consent\" must be true or false."},
        {R"({"email":"carol@example.com","password":"long enough","name":7})", "application/json",
         400, "\"name\" must be a string."},
        {R"({"email":"carol@example.com","password":"long enough","name":")" +
             std::string(70000, 'x') + "\"}",
         "application/json", 413, "The request body is too large."},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message. The cut at 80 characters keeps the oversized body
        // out of the output.
        SCOPED_TRACE(c.body.substr(0, 80));
        expectError(api().postRaw("/auth/register", c.body, c.contentType), c.status, c.error);
    }
    // None of them made an account: the address is still free.
    registerUser({{"email", "carol@example.com"}, {"password", "long enough"}});

    expectError(api().post("/auth/login", {{"email", "carol@example.com"}}), 400,
                "\"password\" is missing.");
    expectError(api().post("/auth/forgot", {{"email", true}}), 400, "\"email\" must be a string.");
    expectError(api().get("/auth/nothing-here"), 404, "Not found.");
}

TEST_P(AccountsTest, ATakenAddressIsRefusedEvenWhenTwoRegisterAtOnce)
{
    registerUser();
    // Differs from the registered address only in its capitals, so uniqueness has to be judged on
    // the lower-cased form.
    expectError(
        api().post("/auth/register", {{"email", "ALICE@example.com"}, {"password", "another one"}}),
        409, "An account with this email already exists.");

    // A larger number could draw 429 replies and upset the counts below. The vector gets its full
    // size before any thread starts: each thread writes only its own element, which needs no lock
    // as long as the vector is not resized.
    std::vector<int> statuses(5); // within the per-address registration limit
    std::vector<std::thread> racers;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. The vector can be captured by reference because the threads are joined before it
        // goes out of scope.
        racers.emplace_back([this, &statuses, i] {
            statuses[i] = api()
                              .post("/auth/register",
                                    {{"email", "race@example.com"}, {"password", "racing along"}})
                              .status;
        });
    }
    // The results may be read only after every join, and destroying a thread that is still
    // joinable would terminate the test program.
    for (auto& racer : racers)
        racer.join();
    // One 200 and four 409 account for all five requests, so a racer that lost at the database and
    // got a server error instead of the conflict reply would fail the test.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 4);
}

TEST_P(AccountsTest, WrongCredentialsAndTokensAre401)
{
    registerUser();
    // A wrong password and an unknown address must give the same status and text, so that the
    // reply does not tell whether an account exists.
    expectError(
        api().post("/auth/login", {{"email", "alice@example.com"}, {"password", "wrong!!!"}}), 401,
        "Incorrect email or password.");
    expectError(
        api().post("/auth/login", {{"email", "nobody@example.com"}, {"password", "whatever1"}}),
        401, "Incorrect email or password.");
    // No token, one of the wrong length, and one of the right shape that was never issued all get
    // the same answer.
    for (const std::string& token : {std::string(), std::string("abc"), std::string(64, 'a')})
        expectError(api().get("/auth/me", token), 401, "Not signed in.");
    // The body is valid, so the refusal can only come from the missing token.
    expectError(api().patch("/auth/profile", {{"marketing_consent", true}}), 401, "Not signed in.");
    expectError(api().post("/auth/delete", Json::object()), 401, "Not signed in.");
}

TEST_P(AccountsTest, LogoutAndDeletionRevokeTokens)
{
    const std::string first = registerUser();
    const std::string second = login("alice@example.com", "correct horse");
    // Sent with neither a body nor a content type, which this endpoint accepts. Only the session
    // whose token is sent ends; the second one is checked just below.
    ASSERT_EQ(api().postRaw("/auth/logout", "", "", first).status, 200);
    expectError(api().get("/auth/me", first), 401, "Not signed in.");
    EXPECT_EQ(api().get("/auth/me", second).status, 200);
    // Signing out twice, or without a token, is not an error.
    EXPECT_EQ(api().postRaw("/auth/logout", "", "", first).status, 200);
    EXPECT_EQ(api().postRaw("/auth/logout", "", "").status, 200);

    // A session that takes no part in the deletion, to show that deleting the account ends the
    // others as well as the one that asked.
    const std::string third = login("alice@example.com", "correct horse");
    const Reply deleted = api().postRaw("/auth/delete", "", "", second);
    EXPECT_EQ(deleted.status, 200) << deleted.body;
    for (const std::string& token : {second, third})
        expectError(api().get("/auth/me", token), 401, "Not signed in.");
    EXPECT_TRUE(login("alice@example.com", "correct horse").empty());
    // Would be answered with a conflict if deletion left the address behind.
    registerUser(); // the address is free again
}

// A POST that names no length has no body: it is answered at once, not after the server has
// waited out its read time-out for a body (curl -X POST and Qt's bodiless requests send these).
TEST_P(AccountsTest, ABodilessPostNeedsNoContentLength)
{
    const std::string token = registerUser();
    // Written out by hand so that no client library can add a Content-Length header. The empty
    // line at the end closes the headers and, with no length given, the whole request.
    const Reply reply = rawExchange(m_service->port(),
                                    "POST /auth/logout HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Authorization: Bearer " +
                                        token + "\r\nConnection: close\r\n\r\n",
                                    std::chrono::seconds(10));
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Shows that the request was carried out and not merely answered.
    expectError(api().get("/auth/me", token), 401, "Not signed in.");
}

TEST_P(AccountsTest, ConsentAndPasswordChanges)
{
    const std::string token = registerUser();
    const Reply consent = api().patch("/auth/profile", {{"marketing_consent", true}}, token);
    ASSERT_EQ(consent.status, 200) << consent.body;
    EXPECT_EQ(consent.json()["user"]["marketing_consent"], true);
    // Read back through another endpoint, so the change must have been stored and not just echoed
    // in the reply.
    EXPECT_EQ(api().get("/auth/me", token).json()["user"]["marketing_consent"], true);
    expectError(api().patch("/auth/profile", {{"marketing_consent", "yes"}}, token), 400,
                "\"marketing_consent\" must be true or false.");

    // Opened before the password changes, so that it can be seen to end with the change.
    const std::string other = login("alice@example.com", "correct horse");
    // The session itself is valid, hence 403 and not the 401 that a missing sign-in gets.
    expectError(api().post("/auth/password",
                           {{"current", "not it at all"}, {"new", "battery staple"}}, token),
                403, "Current password is incorrect.");
    // The current password is right here, which leaves the length of the new one as the only
    // reason to refuse.
    expectError(
        api().post("/auth/password", {{"current", "correct horse"}, {"new", "short"}}, token), 400,
        "Password must be at least 8 characters.");
    const Reply changed = api().post(
        "/auth/password", {{"current", "correct horse"}, {"new", "battery staple"}}, token);
    ASSERT_EQ(changed.status, 200) << changed.body;
    // The device that changed it stays signed in; every other one is signed out.
    EXPECT_EQ(api().get("/auth/me", token).status, 200);
    EXPECT_EQ(api().get("/auth/me", other).status, 401);
    EXPECT_TRUE(login("alice@example.com", "correct horse").empty());
    EXPECT_FALSE(login("alice@example.com", "battery staple").empty());
}

TEST_P(AccountsTest, VerificationLinksWorkOnce)
{
    const std::string token = registerUser();
    // The outbox keeps earlier mails, so the count grows from one to two after the resend and the
    // newest link comes last.
    auto links = linksInOutbox(outbox(), "/auth/verify?token=");
    ASSERT_EQ(links.size(), 1u);
    const std::string first = links[0];

    // A resent link replaces the first one.
    ASSERT_EQ(api().postRaw("/auth/verify/resend", "", "", token).status, 200);
    links = linksInOutbox(outbox(), "/auth/verify?token=");
    ASSERT_EQ(links.size(), 2u);
    Browser browser;
    // Opened while the address is still unverified, so the refusal comes from the link having been
    // replaced and not from an earlier use.
    EXPECT_EQ(browser.open(first).status, 400);
    const Reply verified = browser.open(links[1]);
    EXPECT_EQ(verified.status, 200);
    EXPECT_NE(verified.body.find("Your email address is verified."), std::string::npos);
    // The token is part of the page's address; this header keeps the browser from passing that
    // address on in a Referer header.
    EXPECT_EQ(verified.headers.at("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(api().get("/auth/me", token).json()["user"]["email_verified"], true);

    const Reply again = browser.open(links[1]);
    EXPECT_EQ(again.status, 400);
    EXPECT_NE(again.body.find("has been used already"), std::string::npos);
    expectError(api().postRaw("/auth/verify/resend", "", "", token), 400,
                "Your email address is already verified.");
    // A token containing markup gets the same status as a spent link.
    EXPECT_EQ(browser.open(m_service->url() + "/auth/verify?token=<script>").status, 400);
}

TEST_P(AccountsTest, PasswordResetThroughTheMailedLink)
{
    const std::string token = registerUser();
    // An unknown address gets the same answer and no mail.
    EXPECT_EQ(api().post("/auth/forgot", {{"email", "stranger@example.com"}}).status, 200);
    ASSERT_EQ(api().post("/auth/forgot", {{"email", "Alice@example.com"}}).status, 200);
    // The mail is written after the answer, in order: by the time Alice's link is there, the
    // stranger's request has been handled too, and sent nothing.
    const auto links = waitForLinks(outbox(), "/auth/reset?token=", 1);
    ASSERT_EQ(links.size(), 1u);
    // The token is everything after the first equals sign: a link ending in "?token=ab12" yields
    // "ab12".
    const std::string resetToken = links[0].substr(links[0].find('=') + 1);

    Browser browser;
    const Reply form = browser.open(links[0]);
    ASSERT_EQ(form.status, 200);
    // The form has to carry the token itself, because the submission goes to an address without a
    // query string.
    EXPECT_NE(form.body.find("name=\"token\" value=\"" + resetToken + "\""), std::string::npos);
    const std::string action = m_service->url() + "/auth/reset";
    // Neither this mismatch nor the short password below may use up the link: the valid submission
    // after them sends the same token.
    EXPECT_EQ(browser
                  .submitForm(action, {{"token", resetToken},
                                       {"password", "new secret 1"},
                                       {"confirm", "new secret 2"}})
                  .status,
              400);
    EXPECT_EQ(browser
                  .submitForm(action,
                              {{"token", resetToken}, {"password", "short"}, {"confirm", "short"}})
                  .status,
              400);
    const Reply done = browser.submitForm(
        action, {{"token", resetToken}, {"password", "new secret 1"}, {"confirm", "new secret 1"}});
    EXPECT_EQ(done.status, 200);
    EXPECT_NE(done.body.find("Your password is changed"), std::string::npos);

    EXPECT_EQ(api().get("/auth/me", token).status, 401); // every session ended
    EXPECT_TRUE(login("alice@example.com", "correct horse").empty());
    const std::string fresh = login("alice@example.com", "new secret 1");
    ASSERT_FALSE(fresh.empty());
    // No verification link was opened in this test, so the reset alone has set this.
    EXPECT_EQ(api().get("/auth/me", fresh).json()["user"]["email_verified"], true);
    // Single use: the form and the submission both refuse the spent link.
    EXPECT_EQ(browser.open(links[0]).status, 400);
    EXPECT_EQ(browser
                  .submitForm(action, {{"token", resetToken},
                                       {"password", "third secret"},
                                       {"confirm", "third secret"}})
                  .status,
              400);
    // The password from the first reset still works, so the refused submission changed nothing.
    EXPECT_FALSE(login("alice@example.com", "new secret 1").empty());
}

TEST_P(AccountsTest, AccountsAndSessionsSurviveARestart)
{
    const std::string token = registerUser();
    ASSERT_EQ(api().patch("/auth/profile", {{"marketing_consent", true}}, token).status, 200);
    // Starts the program again on the same data; the old token must still be accepted without a
    // new sign-in.
    start();
    const Reply me = api().get("/auth/me", token);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["user"]["marketing_consent"], true);
    EXPECT_FALSE(login("alice@example.com", "correct horse").empty());
    // Killed without warning: an answered registration is there after the restart.
    const std::string bob =
        registerUser({{"email", "bob@example.com"}, {"password", "bob's secret"}});
    // The program gets no chance to write anything on its way out, so the registration must
    // already be stored durably when its reply is sent.
    m_service->kill9();
    start();
    EXPECT_EQ(api().get("/auth/me", bob).status, 200);
}

TEST_P(AccountsTest, RateLimitsPerAddressAndPerClient)
{
    registerUser();
    int refused = 0;
    // Ten wrong guesses are all let through and use up the allowance for this address. The
    // registration before them does not count, since each endpoint keeps its own count.
    for (int i = 0; i < 10; ++i)
        refused += api()
                       .post("/auth/login", {{"email", "alice@example.com"},
                                             {"password", "guess " + std::to_string(i)}})
                       .status == 429;
    EXPECT_EQ(refused, 0);
    // The password is correct this time, so the 429 shows that the limit applies whatever the
    // credentials are.
    const Reply limited =
        api().post("/auth/login", {{"email", "alice@example.com"}, {"password", "correct horse"}});
    expectError(limited, 429, "Too many attempts. Wait a minute and try again.");
    EXPECT_EQ(limited.headers.at("Retry-After"), "60");
    // Another address from the same client is still let through.
    EXPECT_EQ(api()
                  .post("/auth/login", {{"email", "else@example.com"}, {"password", "whatever1"}})
                  .status,
              401);

    // Lowers the limit per client to 3. Every request below names a different address, so the
    // limit per address cannot be what refuses the fourth.
    start({"--ip-rate-limit", "3"});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(api()
                      .post("/auth/forgot", {{"email", "x" + std::to_string(i) + "@example.com"}})
                      .status,
                  200);
    expectError(api().post("/auth/forgot", {{"email", "y@example.com"}}), 429,
                "Too many attempts. Wait a minute and try again.");
    // Each endpoint counts on its own.
    EXPECT_EQ(
        api()
            .post("/auth/register", {{"email", "new@example.com"}, {"password", "long enough"}})
            .status,
        200);
}

TEST_P(AccountsTest, ServesTheUpdateManifest)
{
    // Without a manifest file the server answers with a version of its own. The extra parentheses
    // keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(api().get("/version.json").json(), (Json{{"version", "1.1.0"}}));

    const std::string file = m_data.path() + "/version.json";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the server reads it. The later writes rely on the same thing, and each replaces
    // the previous content.
    std::ofstream(file)
        << R"({"version":"1.2.0","url":"https://example.com/get","notes":"Faster"})";
    start({"--manifest", file});
    const Reply manifest = api().get("/version.json");
    EXPECT_EQ(manifest.status, 200);
    // Compared as text, so the file must be passed on byte for byte and not parsed and written out
    // again.
    EXPECT_EQ(manifest.body,
              R"({"version":"1.2.0","url":"https://example.com/get","notes":"Faster"})");
    // Edits are served without a restart; a broken file is never passed on.
    std::ofstream(file) << R"({"version":"1.3.0"})";
    EXPECT_EQ(api().get("/version.json").json()["version"], "1.3.0");
    // The string is never closed, so the file is not valid JSON.
    std::ofstream(file) << R"({"version":"1.4)";
    expectError(api().get("/version.json"), 500, "The update manifest is unreadable.");
    // A manifest that is gone counts as not published, which is a different answer from one that
    // cannot be parsed.
    std::filesystem::remove(file);
    expectError(api().get("/version.json"), 404, "No update manifest is published.");
}

// The value is the test parameter that selects the database. Each of these two lines runs every
// test above once more under its own prefix, so a new test has to hold on both databases.
INSTANTIATE_TEST_SUITE_P(Sqlite, AccountsTest, ::testing::Values("sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, AccountsTest, ::testing::Values("postgresql"));

} // namespace
} // namespace corvana::accounts::test
