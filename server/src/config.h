// Command-line flags and their environment equivalents (--foo-bar <-> CORVANA_ACCOUNTS_FOO_BAR;
// a flag wins over the environment). Secrets come only from the environment, never from flags
// that every user of the machine can read in the process list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvana::accounts {

struct ProviderConfig {
    std::string clientId;
    std::string clientSecret;
    std::string authorizeUrl;
    std::string tokenUrl;
    std::string userUrl;   // GitHub: the user; Google: the OpenID userinfo
    std::string emailsUrl; // GitHub only: the user's addresses with their verified flags
    bool configured() const { return !clientId.empty() && !clientSecret.empty(); }
};

struct Config {
    std::string host = "127.0.0.1";
    int port = 8470;
    std::string database;  // sqlite:PATH or postgresql://...
    std::string outbox;    // folder for e-mail when no SMTP relay is set
    std::string publicUrl; // what browsers and e-mail links use; defaults to http://HOST:PORT
    std::string manifest;  // the update manifest file; empty: a built-in one
    std::string smtpUrl;   // smtp://host:587 or smtps://host:465
    std::string smtpUser;
    std::string smtpPassword;
    std::string mailFrom = "Corvana Studio <no-reply@localhost>";
    ProviderConfig github;
    ProviderConfig google;
    int ipRateLimit = 30; // per minute and client address, for each limited endpoint
    int threads = 8;
    int connectionsPerAddress = 32; // open at once; 0: no limit
    bool logRequests = false;
};

struct ParsedArgs {
    std::optional<Config> config; // none: exit with `exitCode` after printing `output`
    int exitCode = 0;
    std::string output;
};

// `env` answers environment look-ups (injected for tests); `dataHome` is the XDG data folder.
ParsedArgs parseArgs(const std::vector<std::string>& args,
                     const std::function<std::optional<std::string>(const std::string&)>& env);

// $XDG_DATA_HOME/corvana-accounts, or ~/.local/share/corvana-accounts.
std::string
defaultDataDir(const std::function<std::optional<std::string>(const std::string&)>& env);

// http:// is accepted only for loopback hosts; everything else must be https://.
bool isAllowedUrl(const std::string& url);

} // namespace corvana::accounts
