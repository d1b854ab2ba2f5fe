// Counts requests per key (an address or a client IP and the endpoint) in fixed windows. Kept in
// memory: each instance behind a load balancer counts on its own.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvana::accounts {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // Counts one request; false when the key has used up `limit` in the current window.
    // A limit of 0 never refuses.
    bool allow(const std::string& key, int limit, std::chrono::seconds window);

private:
    struct Bucket {
        Clock::time_point start;
        int count = 0;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
    Clock::time_point m_lastSweep = Clock::now();
};

} // namespace corvana::accounts
