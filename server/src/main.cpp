// corvana-accounts: the account service Corvana Studio signs in against, and its update
// manifest. `corvana-accounts --help` lists the options.
#include "config.h"
#include "crypto.h"
#include "http_guard.h"
#include "mailer.h"
#include "service.h"
#include "sql.h"
#include "store.h"

#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace corvana::accounts;

namespace {

std::optional<std::string> environment(const std::string& name)
{
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

// The folders of the account database and of mail with sign-in links. Those created here are
// private (the umask is 077); one that exists keeps its mode, as it may be shared on purpose,
// but one that other users can write to without the sticky bit is refused: they could replace
// the database or read the links through files of their own.
void preparePrivateDir(const std::filesystem::path& dir, const char* what)
{
    if (dir.empty())
        return;
    std::filesystem::create_directories(dir);
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
        throw std::runtime_error("cannot read the " + std::string(what) + " folder " +
                                 dir.string());
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        throw std::runtime_error("the " + std::string(what) + " folder " + dir.string() +
                                 " can be written by other users; choose a folder only you can "
                                 "write to");
}

// Every open connection is a file descriptor: take as many as the system allows this process,
// and keep a few for the database, the log and mail. Yields how many connections may be open.
int raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1000;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 100000 : limit.rlim_cur;
    return static_cast<int>(std::clamp<rlim_t>(usable, 192, 100000) - 128);
}

// libcurl's global state outlives everything that uses it: the mailer's thread may still be
// sending when main returns.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

} // namespace

int main(int argc, char** argv)
{
    const ParsedArgs parsed =
        parseArgs(std::vector<std::string>(argv + 1, argv + argc), environment);
    if (!parsed.config) {
        std::fputs(parsed.output.c_str(), parsed.exitCode == 0 ? stdout : stderr);
        return parsed.exitCode;
    }
    Config config = *parsed.config;
    ::umask(077); // the database, its journal and the outbox are for this user only

    // SIGINT and SIGTERM end the service through a waiting thread rather than a handler, which
    // could not stop the server safely.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes a write fail (as a full disk does) instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);

    const CurlGlobal curl;
    std::unique_ptr<Database> database;
    try {
        initCrypto();
        if (config.database.rfind("sqlite:", 0) == 0)
            preparePrivateDir(std::filesystem::path(config.database.substr(7)).parent_path(),
                              "database");
        if (config.smtpUrl.empty())
            preparePrivateDir(config.outbox, "outbox");
        database = Database::open(config.database, config.threads);
        database->migrate();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvana-accounts: %s\n", error.what());
        return 1;
    }
    AccountStore store(*database);
    const std::unique_ptr<Mailer> mailer = makeMailer(config);
    AccountService service(config, store, *mailer);

    ConnectionLimits limits;
    limits.workers = config.threads;
    limits.perAddress = config.connectionsPerAddress;
    limits.total = raiseDescriptorLimit();
    limits.bodyBytes = maxBodyBytes;
    GuardedServer server(limits);
    // SO_REUSEADDR only: httplib's default SO_REUSEPORT would let a second instance share the
    // port silently instead of failing to start.
    server.set_socket_options([](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (config.logRequests) {
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            // The path only: queries carry link tokens and sign-in states.
            std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });
    }
    service.install(server);

    int port = config.port;
    const bool bound = port == 0 ? (port = server.bind_to_any_port(config.host)) > 0
                                 : server.bind_to_port(config.host, port);
    if (!bound) {
        std::fprintf(stderr,
                     "corvana-accounts: cannot listen on %s:%d (in use, or not an address of "
                     "this machine)\n",
                     config.host.c_str(), config.port);
        return 1;
    }
    server.widenListenQueue();
    const bool v6 = config.host.find(':') != std::string::npos;
    const std::string origin =
        "http://" + (v6 ? "[" + config.host + "]" : config.host) + ":" + std::to_string(port);
    if (config.publicUrl.empty())
        config.publicUrl = origin;
    std::printf("corvana-accounts %s listening on %s\n", CORVANA_ACCOUNTS_VERSION, origin.c_str());
    std::fflush(stdout);

    std::atomic<bool> finished{false};
    std::thread stopper([&server, &finished, signals] {
        int received = 0;
        sigwait(&signals, &received);
        // A signal may come before the server runs, when stop() would do nothing: keep asking
        // until it has stopped.
        while (!finished) {
            if (server.is_running())
                server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const bool clean = server.listen_after_bind();
    finished = true;
    pthread_kill(stopper.native_handle(), SIGTERM); // wakes the waiter when listen ended first
    stopper.join();
    return clean ? 0 : 1;
}
