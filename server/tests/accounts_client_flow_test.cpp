// End to end, the way the studio's account client speaks: exactly its requests (methods, paths,
// the only headers it sets, body keys in its order) and its reading of the answers. The client
// itself is a Qt program; this stand-in speaks its wire format without Qt, so the service's
// tests need nothing of the studio.
#include "accounts_fixture.h"

namespace corvana::accounts::test {
namespace {

using Ordered = nlohmann::ordered_json;

// Carries the message a test compares. It is thrown for an answer with an unwanted status, while a
// lost connection surfaces from send() as std::runtime_error, so a catch of AuthError cannot take
// one for the other.
struct AuthError {
    std::string message;
};

// Built by session() from a 200 answer; the token goes back into later calls as the bearer.
struct Session {
    std::string token;
    Json user;
};

class WireClient {
public:
    explicit WireClient(int port)
        : m_client("127.0.0.1", port)
    {
        // Calls that hash a password can take long, so this client waits as long as the harness's
        // own clients do.
        m_client.set_read_timeout(120);
    }

    Session login(const std::string& email, const std::string& password)
    {
        // ordered_json writes the keys as inserted; the default nlohmann::json would sort them.
        Ordered body;
        body["email"] = email;
        body["password"] = password;
        return session(send("POST", "/auth/login", body.dump(), {}), "request failed");
    }

    // Optional fields are left out when empty instead of being sent as empty strings, but consent
    // goes out even when false. With name "", no source, use case "" and locale "en_GB" the body
    // holds just email, password, marketing_consent and locale.
    Session registerAccount(const std::string& email, const std::string& password,
                            const std::string& name, bool consent,
                            const std::optional<std::string>& source, const std::string& useCase,
                            const std::optional<std::string>& locale)
    {
        Ordered body;
        body["email"] = email;
        body["password"] = password;
        if (!name.empty())
            body["name"] = name;
        body["marketing_consent"] = consent;
        if (source && !source->empty())
            body["marketing_source"] = *source;
        if (!useCase.empty())
            body["use_case"] = useCase;
        if (locale && !locale->empty())
            body["locale"] = *locale;
        return session(send("POST", "/auth/register", body.dump(), {}), "request failed");
    }

    // A status other than 200 means "not signed in" and gives nullopt without reading the body; a
    // lost connection still throws.
    std::optional<Json> me(const std::string& token)
    {
        const auto result = send("GET", "/auth/me", std::nullopt, token);
        if (result->status != 200)
            return std::nullopt;
        return Json::parse(result->body).at("user");
    }

    Json updateProfile(const std::string& token, bool consent)
    {
        const auto result =
            send("PATCH", "/auth/profile", Ordered{{"marketing_consent", consent}}.dump(), token);
        // A body that is not JSON therefore ends in a parse error whatever the status, before
        // AuthError can be considered.
        const Json body = Json::parse(result->body); // read before the status, as the client does
        if (result->status != 200)
            throw AuthError{errorText(body, "update failed")};
        return body.at("user");
    }

    // The body is parsed only on a refusal, so a successful answer may be empty.
    void changePassword(const std::string& token, const std::string& current,
                        const std::string& fresh)
    {
        Ordered body;
        body["current"] = current;
        body["new"] = fresh;
        const auto result = send("POST", "/auth/password", body.dump(), token);
        if (result->status != 200)
            throw AuthError{errorText(Json::parse(result->body), "could not change")};
    }

    void deleteAccount(const std::string& token)
    {
        if (send("POST", "/auth/delete", std::nullopt, token)->status != 200)
            throw AuthError{"could not delete account"};
    }

    // The status is ignored: signing out with a dead token looks the same as with a live one.
    void logout(const std::string& token) { send("POST", "/auth/logout", std::nullopt, token); }

    // 202 means the browser has not finished and gives nullopt, so the caller asks again; 200
    // gives the session; other statuses throw. The state goes into the query unescaped and so must
    // consist of URL-safe characters.
    std::optional<Session> pollOAuth(const std::string& state)
    {
        const auto result = send("GET", "/auth/oauth/exchange?state=" + state, std::nullopt, {});
        if (result->status == 202)
            return std::nullopt;
        if (result->status != 200)
            throw AuthError{errorText(Json::parse(result->body), "sign-in failed")};
        return session(result, "sign-in failed");
    }

    // Only builds the address, which a browser opens. The state has to be the one later given to
    // pollOAuth(), since it ties the browser's visit to the waiting client.
    static std::string oauthStartUri(const std::string& base, const std::string& provider,
                                     const std::string& state)
    {
        return base + "/auth/oauth/" + provider + "/start?state=" + state;
    }

private:
    // Content-Type only with a body, Authorization only with a token; nothing else.
    httplib::Result send(const std::string& method, const std::string& path,
                         const std::optional<std::string>& body, const std::string& token)
    {
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        // Called on the spot so that one of four requests initialises the result. Methods other
        // than GET and PATCH go out as POST.
        auto result = [&] {
            if (method == "GET")
                return m_client.Get(path.c_str(), headers);
            // PATCH dereferences the body unchecked, so its callers must pass one.
            if (method == "PATCH")
                return m_client.Patch(path.c_str(), headers, *body, "application/json");
            if (body)
                return m_client.Post(path.c_str(), headers, *body, "application/json");
            return m_client.Post(path.c_str(), headers);
        }();
        // Past this check callers may use result-> freely.
        if (!result)
            throw std::runtime_error("no connection");
        return result;
    }

    // The tests run in this order because reading a missing key from a const Json with [] is
    // undefined; contains() has to come first.
    static std::string errorText(const Json& body, const std::string& fallback)
    {
        if (body.is_object() && body.contains("error") && body["error"].is_string())
            return body["error"];
        return fallback;
    }

    // Parses before looking at the status, so a refusal must carry JSON too. at() throws if a 200
    // answer lacks the token or the user.
    static Session session(const httplib::Result& result, const std::string& fallback)
    {
        const Json body = Json::parse(result->body);
        if (result->status != 200)
            throw AuthError{errorText(body, fallback)};
        return {body.at("token").get<std::string>(), body.at("user")};
    }

    httplib::Client m_client;
};

class ClientFlowTest : public AccountsTest {
protected:
    void SetUp() override
    {
        // The base class picks the database and starts the service once; start() then replaces
        // that process with one on the same database that knows the fake provider. The base call
        // must come first, because start() passes on m_database.
        AccountsTest::SetUp();
        start({"--github-client-id", "test-client", "--github-oauth-url", m_provider.url(),
               "--github-api-url", m_provider.url()});
    }
    FakeProvider m_provider;
};

// One account lives its whole life here, each step resting on the state the previous ones left, so
// the order matters.
TEST_P(ClientFlowTest, RegisterSignOutSignInChangePasswordBrowserSignInDelete)
{
    WireClient client(m_service->port());
    // The sign-in screen's registration: empty name and use case, no source, a locale.
    const Session registered = client.registerAccount("  ann@example.com ", "first password", "",
                                                      false, std::nullopt, "", "en_GB");
    // Sent with blanks around it, returned without them.
    EXPECT_EQ(registered.user["email"], "ann@example.com");
    EXPECT_EQ(registered.user["country"], "GB");
    EXPECT_EQ(client.me(registered.token)->at("email"), "ann@example.com");
    client.logout(registered.token);
    EXPECT_FALSE(client.me(registered.token)); // the gate would forget this token

    try {
        client.login("ann@example.com", "wrong password");
        // FAIL() leaves the test at once, so a call that wrongly succeeds cannot fall through to
        // the next step.
        FAIL() << "a wrong password signed in";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.message, "Incorrect email or password.");
    }
    const Session signedIn = client.login("ann@example.com", "first password");
    EXPECT_EQ(client.updateProfile(signedIn.token, true)["marketing_consent"], true);
    try {
        client.changePassword(signedIn.token, "not the password", "second password");
        FAIL() << "a wrong current password was accepted";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.message, "Current password is incorrect.");
    }
    client.changePassword(signedIn.token, "first password", "second password");
    // Changing the password leaves the session that did it signed in.
    EXPECT_TRUE(client.me(signedIn.token));

    // Browser sign-in with the same verified address at GitHub: the same account, polled the
    // way the sign-in screen polls.
    const std::string state = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";
    // Nobody has opened the start address yet, and the poll still has to answer 202 and not an
    // error.
    EXPECT_FALSE(client.pollOAuth(state));
    m_provider.githubEmails =
        Json::array({{{"email", "ann@example.com"}, {"primary", true}, {"verified", true}}});
    Browser browser;
    // open() follows the redirects to the provider and back until the service's confirmation page
    // answers 200.
    const Reply confirm =
        browser.open(WireClient::oauthStartUri(m_service->url(), "github", state));
    ASSERT_EQ(confirm.status, 200);
    ASSERT_EQ(browser
                  .submitForm(m_service->url() + "/auth/oauth/confirm",
                              {{"flow", formValue(confirm.body, "flow")}, {"answer", "yes"}})
                  .status,
              200);
    std::optional<Session> browserSession;
    for (int attempt = 0; attempt < 5 && !browserSession; ++attempt)
        browserSession = client.pollOAuth(state);
    ASSERT_TRUE(browserSession);
    // The same id shows that the GitHub sign-in joined the registered account and did not create a
    // second one.
    EXPECT_EQ(browserSession->user["id"], signedIn.user["id"]);
    EXPECT_EQ(browserSession->user["email_verified"], true);

    client.deleteAccount(browserSession->token);
    EXPECT_FALSE(client.me(browserSession->token));
    // Deleting through one session ends the account's other session as well.
    EXPECT_FALSE(client.me(signedIn.token));
    try {
        client.deleteAccount(browserSession->token);
        FAIL() << "a deleted account was deleted again";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.message, "could not delete account");
    }
}

// The parameter reaches the fixture's SetUp(), where "postgresql" selects the cluster and other
// values mean SQLite.
INSTANTIATE_TEST_SUITE_P(Sqlite, ClientFlowTest, ::testing::Values("sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, ClientFlowTest, ::testing::Values("postgresql"));

} // namespace
} // namespace corvana::accounts::test
