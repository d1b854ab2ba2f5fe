// Test harness for corvana-accounts: the real program in a child process, a throwaway
// PostgreSQL cluster, a stand-in OAuth provider and an HTTP client with a browser's manners.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvana::accounts::test {

using Json = nlohmann::json;

// A folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Runs a program to its end; yields its exit status (-1 when it could not start).
int run(const std::vector<std::string>& argv);

// A running corvana-accounts. The data folder (XDG_DATA_HOME) is the given one. `launcher` goes
// before the program (for example prlimit and its options, ending in "--").
class ServiceProcess {
public:
    ServiceProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                   std::vector<std::string> launcher = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // What later instances run instead of this build's program (the load bench compares
    // builds); empty: this build's.
    static void useProgram(std::string path);

    int port() const { return m_port; }
    int pid() const { return m_pid; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // SIGTERM and wait; yields the exit status.
    int stop();
    // SIGKILL: no chance to finish anything.
    void kill9();
    std::string errors() const;

private:
    int m_pid = -1;
    int m_port = 0;
    std::string m_errorLog;
};

// A PostgreSQL cluster of its own in a temporary folder, listening only on a Unix socket there;
// run as "nobody" when the tests run as root, as initdb refuses root.
class PostgresCluster {
public:
    static PostgresCluster& instance(); // started on first use
    static void shutdown();
    // A new empty database; yields its URL.
    std::string createDatabase();
    ~PostgresCluster();

private:
    PostgresCluster();
    std::string m_dir;
    std::string m_bin;
    std::vector<std::string> m_asUser;
    int m_databases = 0;
};

// The stand-in for GitHub and Google: their authorize, token and user endpoints, on 127.0.0.1.
class FakeProvider {
public:
    FakeProvider();
    ~FakeProvider();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // What the provider says about the user who signs in.
    std::int64_t githubId = 4242;
    std::string githubName = "Octo Cat";
    Json githubEmails =
        Json::array({{{"email", "octo@example.com"}, {"primary", true}, {"verified", true}}});
    std::string googleSub = "g-1001";
    std::string googleEmail = "octo@example.com";
    bool googleVerified = true;
    bool denyConsent = false; // the user presses "Cancel" at the provider

    int tokenRequests() const { return m_tokenRequests; }
    std::string lastRedirectUri;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_tokenRequests{0};
    std::map<std::string, std::string> m_codes; // code -> redirect_uri
    std::mutex m_mutex;
};

struct Reply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
    Json json() const { return Json::parse(body); }
};

// JSON requests the way the studio's client sends them.
class Api {
public:
    // `from`: the loopback address the requests come from (127.0.0.1 unless given), to stand
    // for another client.
    explicit Api(int port, std::string from = {})
        : m_port(port)
        , m_from(std::move(from))
    {
    }
    Reply post(const std::string& path, const Json& body, const std::string& token = {}) const;
    Reply postRaw(const std::string& path, const std::string& body, const std::string& contentType,
                  const std::string& token = {}) const;
    Reply patch(const std::string& path, const Json& body, const std::string& token = {}) const;
    Reply get(const std::string& path, const std::string& token = {}) const;

private:
    void prepare(httplib::Client& client) const;
    int m_port;
    std::string m_from;
};

// Sends `request` as it stands on a new connection and reads the answer until the server
// closes it or `limit` passes (then the reply has status 0).
Reply rawExchange(int port, const std::string& request, std::chrono::seconds limit);

// A browser: follows redirects across hosts and keeps cookies per host.
class Browser {
public:
    Reply open(std::string url, int maxRedirects = 10);
    // Posts the form with this browser's cookies, as a page of that origin does.
    Reply submitForm(const std::string& url, const httplib::Params& form);

private:
    httplib::Headers cookieHeaders(const std::string& origin);
    void keepCookies(const std::string& origin, const httplib::Response& response);
    std::map<std::string, std::map<std::string, std::string>> m_cookies; // origin -> name -> value
};

// The single link in a message of the outbox folder whose path starts with `pathPrefix`.
std::vector<std::string> linksInOutbox(const std::string& outbox, const std::string& pathPrefix);
// The same, once there are at least `count` of them (mail written after the answer), or what
// there is after a generous wait.
std::vector<std::string> waitForLinks(const std::string& outbox, const std::string& pathPrefix,
                                      std::size_t count);

// The value of a form field (`name="NAME" value="..."`) in a page, as HTML-escaped.
std::string formValue(const std::string& html, const std::string& name);

} // namespace corvana::accounts::test
