/*
 * Runs the real service as a child process and supplies what the tests need around it: a throwaway
 * PostgreSQL cluster, a fake GitHub and Google, HTTP clients and a reader for mailed links. The
 * service's port is taken from its first line of output, and the clients connect to that. Api
 * opens a fresh connection for each call, while Browser keeps cookies per origin and follows
 * redirects. The cluster is shared by the whole test program, built on first use and removed at
 * the end. Setup that fails throws, whereas an HTTP exchange without an answer yields a default
 * Reply.
 */
#include "accounts_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace corvana::accounts::test {

namespace fs = std::filesystem;

namespace {

// The result points into the given strings, which must outlive it and stay unchanged until the
// spawn call has returned. The closing null is how that call finds the end.
std::vector<char*> cStrings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The origin and the path of an absolute http URL.
std::pair<std::string, std::string> splitUrl(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    const auto pathStart = url.find('/', schemeEnd + 3);
    if (pathStart == std::string::npos)
        return {url, "/"};
    return {url.substr(0, pathStart), url.substr(pathStart)};
}

Reply toReply(const httplib::Result& result)
{
    Reply reply;
    if (!result)
        return reply;
    reply.status = result->status;
    reply.body = result->body;
    // Only one value of a repeated header survives, which is why Browser reads Set-Cookie from the
    // httplib response and not from a Reply.
    for (const auto& [name, value] : result->headers)
        reply.headers[name] = value;
    return reply;
}

// Password hashing is slow on purpose; a busy build machine makes it slower still.
void patient(httplib::Client& client)
{
    client.set_connection_timeout(10);
    client.set_read_timeout(120);
    client.set_write_timeout(120);
}

httplib::Headers bearer(const std::string& token)
{
    // No token means no header at all, not an empty bearer.
    if (token.empty())
        return {};
    return {{"Authorization", "Bearer " + token}};
}

} // namespace

TempDir::TempDir()
{
    // mkdtemp() writes the real name over the X's in place, so the string holds the folder's path
    // only after the call.
    std::string pattern = (fs::temp_directory_path() / "corvana-accounts-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code does not throw for a file it cannot remove; an exception
    // leaving a destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

// Finds the program through PATH, waits for it and returns its exit status; -1 means that it could
// not be spawned or that a signal ended it.
int run(const std::vector<std::string>& argv)
{
    std::vector<std::string> copy = argv;
    auto args = cStrings(copy);
    // Their chatter goes nowhere; failures show through the exit status and the server log.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; standard error stays that of the test program.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// A static inside a function exists from its first use, whatever the order of static
// initialisation. Empty means the built CORVANA_ACCOUNTS_BIN.
std::string& programOverride()
{
    static std::string path;
    return path;
}
} // namespace

// Takes effect for services started afterwards, not for a running one.
void ServiceProcess::useProgram(std::string path)
{
    programOverride() = std::move(path);
}

// Returns only once the service has announced its address, so a test can connect at once.
ServiceProcess::ServiceProcess(std::vector<std::string> args,
                               std::map<std::string, std::string> env,
                               std::vector<std::string> launcher)
{
    // A launcher comes first, with the program and its arguments as its own arguments.
    // posix_spawn() does not search PATH, so the first entry has to be a path.
    std::vector<std::string> argv = std::move(launcher);
    argv.push_back(programOverride().empty() ? std::string(CORVANA_ACCOUNTS_BIN)
                                             : programOverride());
    argv.insert(argv.end(), args.begin(), args.end());
    // The service inherits the environment without its own CORVANA_ACCOUNTS_ variables, so
    // settings in the developer's shell cannot leak into a test. The caller's values go in
    // afterwards and therefore win.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos && entry.rfind("CORVANA_ACCOUNTS_", 0) != 0)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [name, value] : env)
        merged[name] = value;
    std::vector<std::string> envStrings;
    for (auto& [name, value] : merged)
        envStrings.push_back(name + "=" + value);

    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    // A file takes the error output because it cannot fill up and block the service as an unread
    // pipe would, and it can still be read after the process has ended.
    char logName[] = "/tmp/corvana-accounts-stderr-XXXXXX";
    const int log = mkstemp(logName);
    m_errorLog = logName;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    auto argvC = cStrings(argv);
    auto envC = cStrings(envStrings);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argvC[0], &actions, nullptr, argvC.data(), envC.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end; otherwise the read loop below would wait
    // forever on a service that died without printing a line.
    close(out[1]);
    close(log);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start corvana-accounts");
    }
    m_pid = pid;
    // The first line names the address: "corvana-accounts 1.1.0 listening on http://H:P".
    std::string line;
    char c = 0;
    // Reads single bytes to stop exactly at the newline; the end of the pipe stops it as well.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    const auto colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
        // The destructor does not run when a constructor throws, so the child is ended here.
        // Stopping first also means the log is complete when errors() reads it.
        stop();
        throw std::runtime_error("corvana-accounts did not start: " + errors());
    }
    m_port = std::stoi(line.substr(colon + 1));
}

ServiceProcess::~ServiceProcess()
{
    if (m_pid > 0)
        stop();
    unlink(m_errorLog.c_str());
}

// Asks the service to end and waits for it. Returns its exit status, or -1 if it was not running
// or died from a signal.
int ServiceProcess::stop()
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // Forgetting the pid keeps a second stop() or the destructor from signalling a process that
    // has since been given the same number.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL gives the service no chance to finish anything, as in a crash. The wait still matters:
// it reaps the child, so the process is really gone on return.
void ServiceProcess::kill9()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// Reads the file afresh on each call, so it works while the service runs and after it has stopped,
// until the destructor deletes the log.
std::string ServiceProcess::errors() const
{
    std::ifstream file(m_errorLog);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

namespace {
// Stays empty until instance() is first called, so a run with only SQLite tests needs no
// PostgreSQL.
std::unique_ptr<PostgresCluster>& clusterSlot()
{
    static std::unique_ptr<PostgresCluster> slot;
    return slot;
}

// Stops the cluster when the test program ends, whatever ran.
class ClusterEnvironment : public ::testing::Environment {
public:
    void TearDown() override { PostgresCluster::shutdown(); }
};
// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] auto* const clusterEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);
} // namespace

PostgresCluster& PostgresCluster::instance()
{
    auto& slot = clusterSlot();
    if (!slot)
        slot.reset(new PostgresCluster());
    return *slot;
}

void PostgresCluster::shutdown()
{
    clusterSlot().reset();
}

PostgresCluster::PostgresCluster()
{
    if (const char* bin = std::getenv("CORVANA_TEST_PG_BINDIR")) {
        m_bin = bin;
    } else {
        // The newest installed server, as Debian's postgresql package lays it out.
        for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql")) {
            // Compares path texts, so ".../16" replaces ".../15/bin"; folders without initdb are
            // passed over.
            if (fs::exists(entry.path() / "bin/initdb") && entry.path().string() > m_bin)
                m_bin = (entry.path() / "bin").string();
        }
    }
    if (m_bin.empty())
        throw std::runtime_error("PostgreSQL is not installed (apt-get install postgresql)");
    // The server's Unix socket is placed here too, and such paths are limited to roughly a hundred
    // bytes, so the folder needs a short name.
    std::string pattern = "/tmp/corvana-pg-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    // PostgreSQL refuses to run as root, as tests in a container often do. The folder then goes to
    // nobody, and the server commands run as that user.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || chown(m_dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("cannot hand the cluster folder to nobody");
        m_asUser = {"runuser", "-u", "nobody", "--"};
    }
    auto as = [this](std::vector<std::string> command) {
        std::vector<std::string> full = m_asUser;
        full.insert(full.end(), command.begin(), command.end());
        return full;
    };
    // "trust" lets the tests connect as corvana without a password. Skipping the syncs costs
    // nothing here, since the data does not outlive the test program.
    if (run(as({m_bin + "/initdb", "-D", m_dir + "/data", "-A", "trust", "-U", "corvana", "-E",
                "UTF8", "--no-locale", "--no-sync", "--no-instructions"})) != 0)
        throw std::runtime_error("initdb failed");
    // -w waits until the server accepts connections, so createDatabase() can follow at once. It
    // listens only on a socket in m_dir, so clusters of parallel runs cannot collide over a port.
    if (run(as({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-l", m_dir + "/log", "-w", "-s", "-o",
                "-k " + m_dir + " -c listen_addresses='' -c fsync=off", "start"})) != 0)
        throw std::runtime_error("pg_ctl start failed; see " + m_dir + "/log");
}

// The server must be stopped before its folder goes. Immediate mode skips the orderly shutdown,
// which would only tidy data about to be deleted.
PostgresCluster::~PostgresCluster()
{
    std::vector<std::string> stop = m_asUser;
    for (const std::string& part :
         {m_bin + "/pg_ctl", std::string("-D"), m_dir + "/data", std::string("-m"),
          std::string("immediate"), std::string("-s"), std::string("stop")})
        stop.push_back(part);
    run(stop);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

std::string PostgresCluster::createDatabase()
{
    // Process id and counter give each call its own name, such as accounts_4242_1. It goes into
    // the SQL unquoted, so it has to stay a plain lower-case identifier.
    const std::string name =
        "accounts_" + std::to_string(getpid()) + "_" + std::to_string(++m_databases);
    if (run({m_bin + "/psql", "-q", "-h", m_dir, "-U", "corvana", "-d", "postgres", "-c",
             "CREATE DATABASE " + name}) != 0)
        throw std::runtime_error("CREATE DATABASE failed");
    // The host before the slash is left empty; the host parameter names a folder, which tells
    // libpq to use the Unix socket in it.
    return "postgresql://corvana@/" + name + "?host=" + m_dir;
}

// One server plays both providers: GitHub's and Google's routes share the authorize and token
// handlers and differ only in the profile they return. The handlers run on the server's own
// threads.
FakeProvider::FakeProvider()
{
    // The browser's visit: the user agrees at once and is sent back with a code.
    auto authorize = [this](const httplib::Request& req, httplib::Response& res) {
        const std::string redirect = req.get_param_value("redirect_uri");
        const std::string state = req.get_param_value("state");
        if (req.get_param_value("client_id") != "test-client" || redirect.empty()) {
            res.status = 400;
            return;
        }
        // Plays the user who declines: the browser goes back with an error and the state, and no
        // code is issued.
        if (denyConsent) {
            res.set_redirect(redirect + "?error=access_denied&state=" + state);
            return;
        }
        const std::string code = "code-" + std::to_string(std::rand());
        {
            // Requests may run on several threads, so m_codes is touched only under the lock. The
            // redirect is stored for the token handler to compare.
            std::lock_guard lock(m_mutex);
            m_codes[code] = redirect;
        }
        res.set_redirect(redirect + "?code=" + code + "&state=" + state);
    };
    // The server's exchange: a code is good once, for the redirect it was issued for.
    auto token = [this](const httplib::Request& req, httplib::Response& res) {
        // Counts refused exchanges as well as successful ones.
        ++m_tokenRequests;
        lastRedirectUri = req.get_param_value("redirect_uri");
        std::lock_guard lock(m_mutex);
        const auto it = m_codes.find(req.get_param_value("code"));
        if (req.get_param_value("client_secret") != "test-secret" || it == m_codes.end() ||
            it->second != lastRedirectUri) {
            res.status = 400;
            res.set_content(R"({"error":"bad_verification_code"})", "application/json");
            return;
        }
        // Only a successful exchange uses up the code; after a refusal the same code can still be
        // tried with the right secret and redirect.
        m_codes.erase(it);
        res.set_content(R"({"access_token":"provider-access","token_type":"bearer"})",
                        "application/json");
    };
    auto authorized = [](const httplib::Request& req) {
        return req.get_header_value("Authorization") == "Bearer provider-access";
    };
    m_server.Get("/login/oauth/authorize", authorize);
    m_server.Post("/login/oauth/access_token", token);
    m_server.Get("/user", [this, authorized](const httplib::Request& req, httplib::Response& res) {
        if (!authorized(req)) {
            res.status = 401;
            return;
        }
        // GitHub likewise returns null for an address the user keeps private, so the service has
        // to ask /user/emails.
        res.set_content(
            Json{{"id", githubId}, {"login", "octo"}, {"name", githubName}, {"email", nullptr}}
                .dump(),
            "application/json");
    });
    m_server.Get("/user/emails",
                 [this, authorized](const httplib::Request& req, httplib::Response& res) {
                     if (!authorized(req)) {
                         res.status = 401;
                         return;
                     }
                     // Serialised at the time of the request, so a test can change the addresses
                     // while the provider is running.
                     res.set_content(githubEmails.dump(), "application/json");
                 });
    m_server.Get("/o/oauth2/v2/auth", authorize);
    m_server.Post("/token", token);
    m_server.Get("/v1/userinfo",
                 [this, authorized](const httplib::Request& req, httplib::Response& res) {
                     if (!authorized(req)) {
                         res.status = 401;
                         return;
                     }
                     res.set_content(Json{{"sub", googleSub},
                                          {"email", googleEmail},
                                          {"email_verified", googleVerified},
                                          {"name", "Octo Google"}}
                                         .dump(),
                                     "application/json");
                 });
    // Binding happens before the thread starts, so the port is known when the constructor returns.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

FakeProvider::~FakeProvider()
{
    // stop() makes listen_after_bind() return; without it the join would never end.
    m_server.stop();
    m_thread.join();
}

void Api::prepare(httplib::Client& client) const
{
    patient(client);
    if (m_from.empty())
        return;
    client.set_socket_options([from = m_from](int fd) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    });
}

Reply Api::post(const std::string& path, const Json& body, const std::string& token) const
{
    return postRaw(path, body.dump(), "application/json", token);
}

Reply Api::postRaw(const std::string& path, const std::string& body, const std::string& contentType,
                   const std::string& token) const
{
    httplib::Client client("127.0.0.1", m_port);
    prepare(client);
    // An empty content type asks for a POST without a body, and the body argument is then ignored.
    if (contentType.empty())
        return toReply(client.Post(path.c_str(), bearer(token)));
    return toReply(client.Post(path.c_str(), bearer(token), body, contentType.c_str()));
}

Reply Api::patch(const std::string& path, const Json& body, const std::string& token) const
{
    httplib::Client client("127.0.0.1", m_port);
    prepare(client);
    return toReply(client.Patch(path.c_str(), bearer(token), body.dump(), "application/json"));
}

Reply Api::get(const std::string& path, const std::string& token) const
{
    httplib::Client client("127.0.0.1", m_port);
    prepare(client);
    return toReply(client.Get(path.c_str(), bearer(token)));
}

// Sends the bytes exactly as given, including requests an HTTP library would not produce. It reads
// until the service closes the connection; if that does not happen within the limit, the result is
// a default Reply. Headers are not filled in.
Reply rawExchange(int port, const std::string& request, std::chrono::seconds limit)
{
    Reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const timeval wait{static_cast<time_t>(limit.count()), 0};
    // The limit applies to each recv(), not to the exchange as a whole.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    // A partial send counts as failure. MSG_NOSIGNAL turns a connection closed by the peer into an
    // error, where SIGPIPE would end the test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
            answer.append(chunk, static_cast<std::size_t>(n));
        if (n < 0) // the limit passed
            answer.clear();
    }
    ::close(fd);
    const auto headEnd = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
        return reply;
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    reply.status = std::stoi(answer.substr(9, 3));
    reply.body = answer.substr(headEnd + 4);
    return reply;
}

// Makes at most maxRedirects + 1 requests and returns the last answer even if it is a redirect.
// With 0 the first redirect comes back as it is, for a test to inspect its Location.
Reply Browser::open(std::string url, int maxRedirects)
{
    for (int hop = 0; hop <= maxRedirects; ++hop) {
        const auto [origin, path] = splitUrl(url);
        httplib::Client client(origin);
        patient(client);
        const httplib::Result result = client.Get(path.c_str(), cookieHeaders(origin));
        if (!result)
            return {};
        // Done before the redirect is followed, so a cookie set by a 302 already accompanies the
        // next request to that origin.
        keepCookies(origin, *result);
        if (result->status < 300 || result->status >= 400 || hop == maxRedirects)
            return toReply(result);
        std::string location = result->get_header_value("Location");
        // A Location without a scheme is taken as a path on the same origin and has to begin with
        // a slash.
        url = location.find("://") == std::string::npos ? origin + location : location;
    }
    return {};
}

// Sends the cookies that open() collected but does not follow a redirect; the caller gets the
// direct answer.
Reply Browser::submitForm(const std::string& url, const httplib::Params& form)
{
    const auto [origin, path] = splitUrl(url);
    httplib::Client client(origin);
    patient(client);
    const httplib::Result result = client.Post(path.c_str(), cookieHeaders(origin), form);
    if (result)
        keepCookies(origin, *result);
    return toReply(result);
}

httplib::Headers Browser::cookieHeaders(const std::string& origin)
{
    httplib::Headers headers;
    std::string cookie;
    // Joins the origin's cookies into one header, as in "a=1; b=2"; cookies of other origins stay
    // out.
    for (const auto& [name, value] : m_cookies[origin])
        cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    if (!cookie.empty())
        headers.emplace("Cookie", cookie);
    return headers;
}

void Browser::keepCookies(const std::string& origin, const httplib::Response& response)
{
    for (const auto& [name, value] : response.headers) {
        if (name != "Set-Cookie")
            continue;
        const auto eq = value.find('=');
        const auto end = value.find(';');
        // For "sid=abc; Path=/" the equals sign is at 3 and the semicolon at 7, so three
        // characters from 4 give "abc". Without a semicolon the length becomes huge and substr()
        // takes the rest.
        const std::string cookieValue = value.substr(eq + 1, end - eq - 1);
        // Max-Age=0 is how a server deletes a cookie. Other attributes, such as Path, have no
        // effect here.
        if (value.find("Max-Age=0") != std::string::npos)
            m_cookies[origin].erase(value.substr(0, eq));
        else
            m_cookies[origin][value.substr(0, eq)] = cookieValue;
    }
}

// Expects the value attribute directly after the name, both in double quotes. The value is
// returned as written in the page, without decoding entities, and is empty if the field is
// missing.
std::string formValue(const std::string& html, const std::string& name)
{
    const std::string marker = "name=\"" + name + "\" value=\"";
    const auto start = html.find(marker);
    if (start == std::string::npos)
        return {};
    const auto from = start + marker.size();
    return html.substr(from, html.find('"', from) - from);
}

// Looks again every 20 milliseconds for up to 30 seconds. On a timeout it returns the links found
// so far, so the caller must check the count.
std::vector<std::string> waitForLinks(const std::string& outbox, const std::string& pathPrefix,
                                      std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> links = linksInOutbox(outbox, pathPrefix);
    while (links.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        links = linksInOutbox(outbox, pathPrefix);
    }
    return links;
}

std::vector<std::string> linksInOutbox(const std::string& outbox, const std::string& pathPrefix)
{
    std::vector<std::pair<fs::file_time_type, std::string>> files;
    // The folder may not exist before the first mail, and that counts as no links.
    if (!fs::exists(outbox))
        return {};
    for (const auto& entry : fs::directory_iterator(outbox)) {
        if (entry.path().extension() == ".eml")
            files.emplace_back(entry.last_write_time(), entry.path().string());
    }
    // Oldest mail first, so the newest link is last; files with equal times are ordered by path.
    std::sort(files.begin(), files.end());
    std::vector<std::string> links;
    const std::regex link("http://127\\.0\\.0\\.1:[0-9]+(/[^\\s]*)");
    for (const auto& [time, file] : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        for (auto it = std::sregex_iterator(body.begin(), body.end(), link);
             it != std::sregex_iterator(); ++it) {
            // Group 1 is the path, which is matched against the prefix; the whole link is what
            // gets returned.
            if ((*it)[1].str().rfind(pathPrefix, 0) == 0)
                links.push_back((*it)[0].str());
        }
    }
    return links;
}

} // namespace corvana::accounts::test
