// Load test of corvana-accounts on 127.0.0.1: N clients register and sign in for a fixed time;
// then the same with the service killed (SIGKILL) halfway and restarted at once. Prints requests
// per second, latency percentiles, errors, and whether every account whose registration was
// answered 200 is still there (its token still reads the account).
//
//   accounts_load [--clients N] [--seconds S] [--postgresql]
#include "accounts_harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace corvana::accounts::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Results {
    std::mutex mutex;
    std::vector<double> registerMs;
    std::vector<double> loginMs;
    std::vector<std::pair<std::string, std::string>> registered; // token, email
    int errors = 0;                                              // answered, but not 200
    int unanswered = 0;                                          // no answer: the service was down
};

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
        threads.emplace_back([&, c] {
            for (int i = 0; Clock::now() < end; ++i) {
                const std::string email =
                    tag + "-" + std::to_string(c) + "-" + std::to_string(i) + "@example.com";
                const Json body = {
                    {"email", email}, {"password", "bench password"}, {"marketing_consent", false}};
                Api api(port());
                auto start = Clock::now();
                const Reply registered = api.post("/auth/register", body);
                const double registerMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (registered.status != 200) {
                    std::lock_guard lock(results.mutex);
                    (registered.status == 0 ? results.unanswered : results.errors)++;
                    if (registered.status == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                {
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

} // namespace

int main(int argc, char** argv)
{
    int clients = 8;
    double seconds = 20;
    bool postgres = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--clients" && i + 1 < argc)
            clients = std::stoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::stod(argv[++i]);
        else if (arg == "--postgresql")
            postgres = true;
        else {
            std::fprintf(stderr,
                         "usage: accounts_load [--clients N] [--seconds S] [--postgresql]\n");
            return 2;
        }
    }
    std::printf("corvana-accounts load: %d clients, %.0f s per phase, %s, %u cores\n", clients,
                seconds, postgres ? "PostgreSQL" : "SQLite (WAL, synchronous=FULL)",
                std::thread::hardware_concurrency());
    int failures = 0;
    for (const bool crash : {false, true}) {
        TempDir data;
        const std::string database = postgres ? PostgresCluster::instance().createDatabase()
                                              : "sqlite:" + data.path() + "/accounts.db";
        const std::vector<std::string> args{
            "--listen", "127.0.0.1:0",        "--database",      database,
            "--outbox", data.path() + "/out", "--ip-rate-limit", "0"};
        const std::map<std::string, std::string> env{{"XDG_DATA_HOME", data.path()}};
        auto service = std::make_unique<ServiceProcess>(args, env);
        std::atomic<int> port = service->port();
        Results results;
        std::thread killer;
        if (crash) {
            killer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
                service->kill9();
                service = std::make_unique<ServiceProcess>(args, env); // a new port
                port = service->port();
            });
        }
        load(
            clients, seconds, [&port] { return port.load(); }, results, crash ? "crash" : "steady");
        if (killer.joinable())
            killer.join();
        const int lost = lostAccounts(results, service->port());
        report(crash ? "With kill -9 halfway and a restart:" : "Steady load:", results, seconds,
               lost);
        failures += lost + results.errors;
    }
    PostgresCluster::shutdown();
    return failures == 0 ? 0 : 1;
}
