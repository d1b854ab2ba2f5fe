// The account service's HTTP interface: the studio's JSON endpoints under /auth/, the pages a
// browser opens, and the update manifest.
#pragma once

#include "config.h"
#include "mailer.h"
#include "rate_limiter.h"
#include "store.h"

#include <cstddef>

namespace httplib {
class Server;
}

namespace corvana::accounts {

inline constexpr std::size_t maxBodyBytes = 64 * 1024;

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
};

} // namespace corvana::accounts
