#include "rate_limiter.h"

namespace corvana::accounts {

bool RateLimiter::allow(const std::string& key, int limit, std::chrono::seconds window)
{
    if (limit <= 0)
        return true;
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    // Forget finished windows now and then, so that many one-off keys do not pile up.
    if (now - m_lastSweep > std::chrono::minutes(5)) {
        std::erase_if(m_buckets, [now](const auto& entry) {
            return now - entry.second.start > std::chrono::hours(1);
        });
        m_lastSweep = now;
    }
    Bucket& bucket = m_buckets[key];
    if (bucket.count == 0 || now - bucket.start >= window) {
        bucket.start = now;
        bucket.count = 0;
    }
    if (bucket.count >= limit)
        return false;
    ++bucket.count;
    return true;
}

} // namespace corvana::accounts
