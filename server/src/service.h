// The account service's HTTP interface: the studio's JSON endpoints under /auth/, the pages a
// browser opens, and the update manifest.
#pragma once

#include "config.h"
#include "mailer.h"
#include "rate_limiter.h"
#include "store.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
}

namespace corvana::accounts {

inline constexpr std::size_t maxBodyBytes = 64 * 1024;

// Work done after the answer has gone, on a thread of its own, in order. When the service
// stops, what is queued still runs.
class BackgroundWork {
public:
    BackgroundWork();
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
    // Drops the job (with a line on standard error) when too much is queued already.
    void post(std::function<void()> job);

private:
    void run();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

class AccountService {
public:
    AccountService(const Config& config, AccountStore& store, Mailer& mailer);
    void install(httplib::Server& server);

private:
    class Handlers;
    const Config& m_config;
    AccountStore& m_store;
    Mailer& m_mailer;
    RateLimiter m_limiter;
    BackgroundWork m_background; // last: it stops first, while the rest is still there
};

} // namespace corvana::accounts
