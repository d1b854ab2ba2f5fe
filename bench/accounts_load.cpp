// Load test of corvana-accounts on 127.0.0.1: N clients register and sign in for a fixed time;
// then the same with the service killed (SIGKILL) halfway and restarted at once. Prints requests
// per second, latency percentiles, errors, and whether every account whose registration was
// answered 200 is still there (its token still reads the account). Last, ordinary requests
// (reading the account) with nothing else going on, and while an attacker holds 2000 idle and
// 100 slow connections open (re-opening each one the service closes, from 200 addresses).
// Then one client reading its account over one kept-alive connection, and sign-ins at
// --login-clients at once against as many threads running the bare Argon2id verification, the
// least such a burst can take.
//
//   accounts_load [--clients N] [--seconds S] [--login-clients N] [--postgresql]
//                 [--phases load,read,keepalive,login] [--program PATH]
//
// --program runs another build of corvana-accounts (to compare before and after a change).
#include "accounts_harness.h"

#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace corvana::accounts::test;
using Clock = std::chrono::steady_clock;

namespace {

// Filled by all client threads of one load() call, each holding the mutex for its change.
// lostAccounts() and report() read it without the lock, which holds only because load() has joined
// its threads by then.
struct Results {
    std::mutex mutex;
    std::vector<double> registerMs;
    std::vector<double> loginMs;
    std::vector<std::pair<std::string, std::string>> registered; // token, email
    int errors = 0;                                              // answered, but not 200
    int unanswered = 0;                                          // no answer: the service was down
};

// Takes its own copy to sort, so callers keep their order. It picks the nearest rank and does not
// interpolate: with 5 values, p = 0.5 gives 2.5, cut to index 2, the middle one; p = 0.99 gives
// 4.46, index 4, the largest. No values give 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Each client registers a new account, then signs in to it, until the time is up.
void load(int clients, double seconds, const std::function<int()>& port, Results& results,
          const std::string& tag)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // The client number is copied because the loop goes on changing it; the rest is taken by
        // reference and outlives the threads, which are joined before load() returns.
        threads.emplace_back([&, c] {
            // The time is checked only between rounds, so a round begun just before the end still
            // runs to completion and is counted.
            for (int i = 0; Clock::now() < end; ++i) {
                const std::string email =
                    tag + "-" + std::to_string(c) + "-" + std::to_string(i) + "@example.com";
                const Json body = {
                    {"email", email}, {"password", "bench password"}, {"marketing_consent", false}};
                // The port is asked for anew in each round, and again before the sign-in, because
                // a restarted service listens on another one.
                Api api(port());
                auto start = Clock::now();
                const Reply registered = api.post("/auth/register", body);
                const double registerMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (registered.status != 200) {
                    std::lock_guard lock(results.mutex);
                    (registered.status == 0 ? results.unanswered : results.errors)++;
                    // While the service is down a request can fail at once; without the pause the
                    // clients would spin and inflate the unanswered count.
                    if (registered.status == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                {
                    // The inner block frees the mutex before the sign-in. Held across that
                    // request, it would let only one client at a time go on, and the load would no
                    // longer be concurrent.
                    std::lock_guard lock(results.mutex);
                    results.registerMs.push_back(registerMs);
                    results.registered.emplace_back(registered.json()["token"], email);
                }
                start = Clock::now();
                const Reply login = Api(port()).post(
                    "/auth/login", {{"email", email}, {"password", "bench password"}});
                const double loginMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                std::lock_guard lock(results.mutex);
                if (login.status == 200)
                    results.loginMs.push_back(loginMs);
                else
                    (login.status == 0 ? results.unanswered : results.errors)++;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
}

// The attacker: `idle` sockets that never send, and `slow` ones that send a request head one
// byte a second; each one the service closes is opened again at once.
class Attack {
public:
    Attack(int port, int idle, int slow)
        : m_port(port)
    {
        for (int i = 0; i < idle + slow; ++i) {
            const int host = i / 10; // 10 connections from each address
            m_sockets.push_back(
                {-1, i >= idle, 0,
                 "127.3." + std::to_string(host / 250) + "." + std::to_string(host % 250 + 1)});
        }
        // Started last, since run() walks m_sockets, which must not grow any more once the thread
        // has references into it.
        m_thread = std::thread([this] { run(); });
    }
    // The thread must have ended before the sockets are closed, because it replaces descriptors in
    // the same list. It sees the flag after its current pass, sleep included.
    ~Attack()
    {
        m_running = false;
        m_thread.join();
        for (const Conn& c : m_sockets)
            ::close(c.fd);
    }
    int open() const { return m_open; }
    int reopened() const { return m_reopened; }

private:
    // One connection and its place in the request head: `sent` counts the bytes already delivered
    // and stays 0 for an idle one. `from` is kept so that a re-opened connection comes from the
    // same address.
    struct Conn {
        int fd;
        bool slow;
        std::size_t sent;
        std::string from;
    };

    void connect(Conn& c)
    {
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, c.from.c_str(), &source.sin_addr);
        ::bind(c.fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<std::uint16_t>(m_port));
        ::connect(c.fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
        c.sent = 0;
    }

    // One thread serves all connections: it opens them, then in each pass re-opens what the
    // service has let go, sends the slow ones their next byte when a second has gone by, and
    // sleeps 50 ms.
    void run()
    {
        // Ends after a header line, without the blank line that closes a request head, so the
        // service never has a complete request to answer. At one byte a second its more than 100
        // bytes also keep a connection busy for over 100 seconds.
        static const std::string head = "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Type: application/json\r\nContent-Length: 40"
                                        "\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
        for (Conn& c : m_sockets)
            connect(c);
        auto lastDrip = Clock::now();
        while (m_running) {
            int open = 0;
            for (Conn& c : m_sockets) {
                // The timeout of 0 makes this a mere look: waiting on each quiet socket in turn
                // would hold up the whole pass.
                pollfd wait{c.fd, POLLIN, 0};
                if (::poll(&wait, 1, 0) > 0) { // an answer or a close: the service let go
                    ::close(c.fd);
                    connect(c);
                    ++m_reopened;
                }
                ++open;
            }
            m_open = open;
            if (Clock::now() - lastDrip >= std::chrono::seconds(1)) {
                lastDrip = Clock::now();
                for (Conn& c : m_sockets) {
                    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise
                    // SIGPIPE would end the benchmark. The position moves only when the byte was
                    // taken, and a closed connection is found by the poll in a later pass.
                    if (c.slow && c.sent < head.size() &&
                        ::send(c.fd, head.data() + c.sent, 1, MSG_NOSIGNAL) == 1)
                        ++c.sent;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    int m_port;
    std::vector<Conn> m_sockets;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_open{0};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

// `clients` clients read their account (GET /auth/me) in a loop; yields the latencies in ms
// and counts what was not answered 200.
std::vector<double> ordinaryRequests(int port, const std::string& token, int clients,
                                     double seconds, int& failed)
{
    std::mutex mutex;
    std::vector<double> latencies;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            while (Clock::now() < end) {
                const auto start = Clock::now();
                const Reply me = Api(port).get("/auth/me", token);
                // The clock is read before the lock is taken, so waiting for other clients to
                // store their results does not count as latency.
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                std::lock_guard lock(mutex);
                if (me.status == 200)
                    latencies.push_back(ms);
                else
                    ++failed;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    return latencies;
}

// Asks the service for each account in turn with the token from its registration. The address is
// compared too, so a token that reads some other account counts as lost. The body is looked at
// only after a 200.
int lostAccounts(const Results& results, int port)
{
    int lost = 0;
    for (const auto& [token, email] : results.registered) {
        const Reply me = Api(port).get("/auth/me", token);
        if (me.status != 200 || me.json()["user"]["email"] != email)
            ++lost;
    }
    return lost;
}

// The rate counts only requests answered 200 and divides by the planned time: 300 registrations
// and 290 sign-ins in 20 s give 29.5 req/s. The maximum is the percentile at 1.0, which picks the
// last sorted value.
void report(const char* title, const Results& r, double seconds, int lost)
{
    const double requests = static_cast<double>(r.registerMs.size() + r.loginMs.size());
    std::printf("%s\n", title);
    std::printf("  answered 200: %zu registrations, %zu sign-ins in %.0f s = %.1f req/s\n",
                r.registerMs.size(), r.loginMs.size(), seconds, requests / seconds);
    std::printf("  register latency ms: p50 %.0f  p99 %.0f  max %.0f\n",
                percentile(r.registerMs, 0.5), percentile(r.registerMs, 0.99),
                percentile(r.registerMs, 1.0));
    std::printf("  sign-in latency ms:  p50 %.0f  p99 %.0f  max %.0f\n", percentile(r.loginMs, 0.5),
                percentile(r.loginMs, 0.99), percentile(r.loginMs, 1.0));
    std::printf("  errors (answered, not 200): %d; unanswered while down: %d\n", r.errors,
                r.unanswered);
    std::printf("  accounts answered 200 but missing afterwards: %d of %zu\n", lost,
                r.registered.size());
}

// The request count is the number of latencies, so failed requests are not in it; with none at all
// the line shows zeros.
void printLatency(const char* label, const std::vector<double>& ms)
{
    std::printf("  %s ms: p50 %.1f  p99 %.1f  max %.1f  (%zu requests)\n", label,
                percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), ms.size());
}

// One client reading its account again and again over one connection, as the studio does.
// httplib's client, like most, leaves Nagle's algorithm on: what the service does decides.
std::vector<double> keptAlive(int port, const std::string& token, double seconds, int& failed)
{
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_read_timeout(30);
    int connections = 0;
    // httplib calls this for each socket it creates, which makes it a count of connections: it
    // goes up again whenever the client has to reconnect.
    client.set_socket_options([&connections](int) { ++connections; });
    const httplib::Headers headers{{"Authorization", "Bearer " + token}};
    std::vector<double> latencies;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    // 2000 good answers are enough for the percentiles, so a fast service ends this before the
    // time is up. Failures do not count towards the 2000, but the time limit still ends the loop.
    while (Clock::now() < end && latencies.size() < 2000) {
        const auto start = Clock::now();
        const auto result = client.Get("/auth/me", headers);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The result is empty when no response came, so it is tested before its status is read.
        if (result && result->status == 200)
            latencies.push_back(ms);
        else
            ++failed;
    }
    // The service closes a connection after its request limit; the first request pays the
    // connect, so it is the later ones that show what keeping the connection costs.
    std::printf("  %d connection(s) for %zu requests\n", connections, latencies.size());
    return latencies;
}

// `clients` clients sign in to accounts of their own, each again as soon as answered.
std::vector<double> signIns(int port, int clients, double seconds, int& failed)
{
    std::vector<std::string> emails;
    // The accounts are made before the clock starts, so registering takes no time from the
    // sign-ins. A failed registration is counted but its address stays in the list, because
    // clients find theirs by index.
    for (int c = 0; c < clients; ++c) {
        emails.push_back("signin-" + std::to_string(c) + "@example.com");
        if (Api(port)
                .post("/auth/register", {{"email", emails.back()}, {"password", "bench password"}})
                .status != 200)
            ++failed;
    }
    std::mutex mutex;
    std::vector<double> latencies;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; Clock::now() < end; ++i) {
                // A new loopback address each time, below the per-address sign-in limit.
                const std::string from =
                    "127.5." + std::to_string(c + 1) + "." + std::to_string(i % 250 + 1);
                const auto start = Clock::now();
                const Reply login =
                    Api(port, from)
                        .post("/auth/login", {{"email", emails[static_cast<std::size_t>(c)]},
                                              {"password", "bench password"}});
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                std::lock_guard lock(mutex);
                if (login.status == 200)
                    latencies.push_back(ms);
                else
                    ++failed;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    return latencies;
}

// The same burst without the service: `threads` threads verifying a password with libsodium's
// Argon2id (the service's parameters), each again as soon as done, all at once.
std::vector<double> rawVerifies(int threads, double seconds)
{
    // The string from crypto_pwhash_str holds the salt and the cost parameters along with the
    // hash, so verifying needs only this and the password. All threads read the same one.
    char hash[crypto_pwhash_STRBYTES];
    const std::string password = "bench password";
    // sodium_init gives 1 when the library is already set up, so only a negative value is a
    // failure. Without a hash there is nothing to measure, and the empty result is printed as
    // zeros with 0 requests.
    if (sodium_init() < 0 || crypto_pwhash_str(hash, password.data(), password.size(),
                                               crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                               crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    std::mutex mutex;
    std::vector<double> latencies;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            while (Clock::now() < end) {
                const auto start = Clock::now();
                // Zero means the password matches. A verification that fails, for want of memory
                // for instance, leaves no latency behind, so it cannot pass for a fast one.
                const bool ok =
                    crypto_pwhash_str_verify(hash, password.data(), password.size()) == 0;
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                std::lock_guard lock(mutex);
                if (ok)
                    latencies.push_back(ms);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    return latencies;
}

// Splits at commas into a set, so repeats and order are lost: "login,load,load" gives load and
// login, and main() runs them in its own order. Names are not checked here but in main().
std::set<std::string> phaseList(const std::string& text)
{
    std::set<std::string> phases;
    std::stringstream in(text);
    for (std::string phase; std::getline(in, phase, ',');)
        phases.insert(phase);
    return phases;
}

} // namespace

// Runs the load phase against a service of its own, once steady and once with the kill, then the
// other phases against one shared service. Failures add up over all of them. Exits with 0 when
// there were none, 1 when there were some, and 2 for a wrong command line.
int main(int argc, char** argv)
{
    int clients = 8;
    int loginClients = 16;
    double seconds = 20;
    bool postgres = false;
    const std::set<std::string> known{"load", "read", "keepalive", "login"};
    std::set<std::string> phases = known;
    // An option that lacks its value fails the i + 1 < argc test and ends in the usage branch,
    // just as an unknown option does.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--clients" && i + 1 < argc)
            clients = std::stoi(argv[++i]);
        else if (arg == "--login-clients" && i + 1 < argc)
            loginClients = std::stoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::stod(argv[++i]);
        else if (arg == "--postgresql")
            postgres = true;
        else if (arg == "--phases" && i + 1 < argc)
            phases = phaseList(argv[++i]);
        else if (arg == "--program" && i + 1 < argc)
            ServiceProcess::useProgram(argv[++i]);
        else {
            std::fprintf(stderr, "usage: accounts_load [--clients N] [--seconds S] "
                                 "[--login-clients N] [--postgresql] "
                                 "[--phases load,read,keepalive,login] [--program PATH]\n");
            return 2;
        }
    }
    // Checked before any service starts: a mistyped phase would otherwise match nothing below and
    // be skipped without a word.
    for (const std::string& phase : phases) {
        if (!known.contains(phase)) {
            std::fprintf(stderr, "accounts_load: no phase \"%s\"\n", phase.c_str());
            return 2;
        }
    }
    std::printf("corvana-accounts load: %d clients, %.0f s per phase, %s, %u cores\n", clients,
                seconds, postgres ? "PostgreSQL" : "SQLite (WAL, synchronous=FULL)",
                std::thread::hardware_concurrency());
    int failures = 0;
    for (const bool crash : {false, true}) {
        if (!phases.contains("load"))
            break;
        // Each round has a directory and database of its own, so accounts of the steady round
        // cannot turn up in the crash round. Declared before the service, the directory also
        // outlives it.
        TempDir data;
        const std::string database = postgres ? PostgresCluster::instance().createDatabase()
                                              : "sqlite:" + data.path() + "/accounts.db";
        // Port 0 lets the system choose a free port; the one in use is then asked of the
        // ServiceProcess.
        const std::vector<std::string> args{
            "--listen", "127.0.0.1:0",        "--database",      database,
            "--outbox", data.path() + "/out", "--ip-rate-limit", "0"};
        const std::map<std::string, std::string> env{{"XDG_DATA_HOME", data.path()}};
        // Held by pointer so that the killer thread can put a new process in its place.
        auto service = std::make_unique<ServiceProcess>(args, env);
        // The clients read this while the killer thread writes it. They never touch `service`
        // itself, which is being replaced at that time.
        std::atomic<int> port = service->port();
        Results results;
        std::thread killer;
        if (crash) {
            // The restart uses the same arguments and so the same database, which is what lets
            // lostAccounts() tell whether answered registrations survived. The old process is
            // killed before the new one opens that database. Until the new port is stored, clients
            // go on trying the old one and count as unanswered.
            killer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
                service->kill9();
                service = std::make_unique<ServiceProcess>(args, env); // a new port
                port = service->port();
            });
        }
        load(
            clients, seconds, [&port] { return port.load(); }, results, crash ? "crash" : "steady");
        // Needed before `service` is used again: the restart may still be under way when the
        // clients finish. In the steady round no thread was started, so there is nothing to join.
        if (killer.joinable())
            killer.join();
        const int lost = lostAccounts(results, service->port());
        report(crash ? "With kill -9 halfway and a restart:" : "Steady load:", results, seconds,
               lost);
        // Unanswered requests are left out, since the kill is bound to cause some; a lost account
        // or a wrong answer is a failure in both rounds.
        failures += lost + results.errors;
    }

    // Ordinary requests, then the same while slow and idle connections are held open.
    rlimit files{};
    // Raises the soft limit as far as the hard one allows. Child processes inherit it, so this has
    // to come before the service below is started.
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max; // 2100 sockets here, as many in the service
    setrlimit(RLIMIT_NOFILE, &files);
    // These three phases share one service and database, started only if at least one of them was
    // asked for.
    if (phases.contains("read") || phases.contains("keepalive") || phases.contains("login")) {
        TempDir data;
        const std::string database = postgres ? PostgresCluster::instance().createDatabase()
                                              : "sqlite:" + data.path() + "/accounts.db";
        ServiceProcess service({"--listen", "127.0.0.1:0", "--database", database, "--outbox",
                                data.path() + "/out", "--ip-rate-limit", "0"},
                               {{"XDG_DATA_HOME", data.path()}});
        // The read and keep-alive phases both use this account; signIns() registers its own.
        const std::string token = Api(service.port())
                                      .post("/auth/register", {{"email", "reader@example.com"},
                                                               {"password", "bench password"}})
                                      .json()["token"];
        // The calm round comes first and gives the figures to compare the second one with.
        for (const bool attacked : {false, true}) {
            if (!phases.contains("read"))
                break;
            // Lives for one round only: its destructor closes the connections at the end of the
            // loop body, so the later phases run without them. Its counts are therefore printed
            // inside the loop.
            std::unique_ptr<Attack> attack;
            if (attacked) {
                attack = std::make_unique<Attack>(service.port(), 2000, 100);
                std::this_thread::sleep_for(std::chrono::seconds(2)); // all connected and held
            }
            int failed = 0;
            const std::vector<double> ms =
                ordinaryRequests(service.port(), token, clients, seconds, failed);
            std::printf("%s\n", attacked ? "Reading the account during 2000 idle + 100 slow "
                                           "connections:"
                                         : "Reading the account, nothing else going on:");
            std::printf("  answered 200: %zu in %.0f s; not answered 200: %d\n", ms.size(), seconds,
                        failed);
            std::printf("  latency ms: p50 %.1f  p99 %.1f  max %.1f\n", percentile(ms, 0.5),
                        percentile(ms, 0.99), percentile(ms, 1.0));
            if (attack)
                std::printf("  attacker: %d connections held, %d re-opened after the service "
                            "closed them\n",
                            attack->open(), attack->reopened());
            failures += failed;
        }
        if (phases.contains("keepalive")) {
            std::printf("Reading the account over one kept-alive connection (target p50 < 5 "
                        "ms):\n");
            int failed = 0;
            printLatency("GET /auth/me latency", keptAlive(service.port(), token, seconds, failed));
            std::printf("  not answered 200: %d\n", failed);
            failures += failed;
        }
        // The bare verification runs with as many threads and for as long as the sign-ins, but
        // only after they have ended, so the two do not compete for the cores. The gap between the
        // two latencies is what the service adds.
        if (phases.contains("login")) {
            std::printf("Signing in, %d clients at once, each again when answered:\n",
                        loginClients);
            int failed = 0;
            printLatency("sign-in latency", signIns(service.port(), loginClients, seconds, failed));
            std::printf("  not answered 200: %d\n", failed);
            failures += failed;
            std::printf("The bare Argon2id verification, %d threads at once, in this process:\n",
                        loginClients);
            printLatency("verify latency", rawVerifies(loginClients, seconds));
        }
    }
    // The services were local to the blocks above and are gone by now, so none still uses the
    // database when this runs.
    PostgresCluster::shutdown();
    return failures == 0 ? 0 : 1;
}
