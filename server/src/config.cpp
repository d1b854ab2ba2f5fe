/*
 * Builds one Config from the environment and the command line, driven by a single table of
 * options. An entry's function stores the value and returns an error text, empty on success; the
 * same table yields the usage text and the environment names, so a new option needs only a new
 * entry. parseArgs sets the provider URLs, applies the environment, then the arguments, and last
 * fills in the paths that depend on the data folder. The first error ends parsing without a
 * Config.
 */
#include "config.h"

#include <charconv>
#include <sstream>

namespace corvana::accounts {

namespace {

// An empty `argument` marks a switch that takes no following value. A `secret` entry is left out
// of the usage text and refused as a flag, but is still applied from the environment.
struct Option {
    const char* flag;
    const char* argument;
    const char* help;
    std::function<std::string(Config&, const std::string&)> apply; // yields an error or ""
    bool secret = false;                                           // environment only
};

// Drops the two leading dashes, so the flag must have them, then upper-cases ASCII letters and
// turns dashes into underscores: --smtp-url becomes CORVANA_ACCOUNTS_SMTP_URL.
std::string toEnvName(const std::string& flag)
{
    std::string name = "CORVANA_ACCOUNTS_";
    for (char c : flag.substr(2))
        name += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return name;
}

// Zero is accepted, despite the name, because some limits use it for "off". `out` changes only on
// success, so a refused value leaves the default in place.
std::string parsePositive(const std::string& text, int& out, const char* what)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so the end must be checked too:
    // "8x" parses as 8 but is refused. Empty and overflowing text is reported through `error`.
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::string(what) + " must be a whole number, not \"" + text + "\"";
    out = value;
    return {};
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:8470" gives the host
// "::1" and port 8470. Host and port are stored together, only once both have passed.
std::string parseListen(Config& config, const std::string& text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return "--listen takes HOST:PORT, not \"" + text + "\"";
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port = 0;
    if (!parsePositive(text.substr(colon + 1), port, "the port").empty() || port > 65535)
        return "--listen takes HOST:PORT, not \"" + text + "\"";
    config.host = host;
    config.port = port;
    return {};
}

// Stores the URL only if isAllowedUrl accepts it. An empty value is refused as well, so these
// options cannot be used to clear a URL.
std::string urlOption(std::string& field, const std::string& text, const char* flag)
{
    if (!isAllowedUrl(text))
        return std::string(flag) + " must be an https:// URL (http:// only for 127.0.0.1)";
    field = text;
    return {};
}

std::vector<Option> options()
{
    // Makes the apply function for a plain text field from a pointer to the member. It stores the
    // value unchecked and so cannot fail.
    auto text = [](std::string Config::*field) {
        return [field](Config& c, const std::string& v) {
            c.*field = v;
            return std::string();
        };
    };
    return {
        {"--listen", "HOST:PORT", "address to listen on (default 127.0.0.1:8470)", parseListen},
        {"--database", "URL", "sqlite:PATH or postgresql://... (default sqlite:DATA/accounts.db)",
         text(&Config::database)},
        {"--outbox", "DIR", "folder that receives e-mail as files (default DATA/outbox)",
         text(&Config::outbox)},
        {"--public-url", "URL",
         "base URL browsers reach this service at (default http://HOST:PORT)",
         [](Config& c, const std::string& v) { return urlOption(c.publicUrl, v, "--public-url"); }},
        {"--manifest", "FILE", "the update manifest served at /version.json",
         text(&Config::manifest)},
        {"--smtp-url", "URL", "hand e-mail to this relay (smtp://HOST:587 with STARTTLS, smtps://)",
         text(&Config::smtpUrl)},
        {"--smtp-user", "NAME",
         "relay user name; the password only from CORVANA_ACCOUNTS_SMTP_PASSWORD",
         text(&Config::smtpUser)},
        {"--smtp-password", "", "", text(&Config::smtpPassword), true},
        {"--mail-from", "ADDRESS", "sender of e-mail", text(&Config::mailFrom)},
        {"--github-client-id", "ID",
         "GitHub OAuth app; the secret only from CORVANA_ACCOUNTS_GITHUB_CLIENT_SECRET",
         [](Config& c, const std::string& v) {
             c.github.clientId = v;
             return std::string();
         }},
        {"--github-client-secret", "", "",
         [](Config& c, const std::string& v) {
             c.github.clientSecret = v;
             return std::string();
         },
         true},
        {"--github-oauth-url", "URL", "GitHub sign-in base (default https://github.com)",
         [](Config& c, const std::string& v) {
             // urlOption first stores the bare base in authorizeUrl, and the next line replaces it
             // with the full endpoint. The fields are overwritten even when the base is refused,
             // which does no harm because parseArgs then returns no Config.
             auto error = urlOption(c.github.authorizeUrl, v, "--github-oauth-url");
             c.github.authorizeUrl = v + "/login/oauth/authorize";
             c.github.tokenUrl = v + "/login/oauth/access_token";
             return error;
         }},
        {"--github-api-url", "URL", "GitHub API base (default https://api.github.com)",
         [](Config& c, const std::string& v) {
             auto error = urlOption(c.github.userUrl, v, "--github-api-url");
             c.github.userUrl = v + "/user";
             c.github.emailsUrl = v + "/user/emails";
             return error;
         }},
        {"--google-client-id", "ID",
         "Google OAuth client; the secret only from CORVANA_ACCOUNTS_GOOGLE_CLIENT_SECRET",
         [](Config& c, const std::string& v) {
             c.google.clientId = v;
             return std::string();
         }},
        {"--google-client-secret", "", "",
         [](Config& c, const std::string& v) {
             c.google.clientSecret = v;
             return std::string();
         },
         true},
        {"--google-oauth-url", "URL",
         "Google sign-in page (default https://accounts.google.com/o/oauth2/v2/auth)",
         [](Config& c, const std::string& v) {
             return urlOption(c.google.authorizeUrl, v, "--google-oauth-url");
         }},
        {"--google-token-url", "URL",
         "Google token endpoint (default https://oauth2.googleapis.com/token)",
         [](Config& c, const std::string& v) {
             return urlOption(c.google.tokenUrl, v, "--google-token-url");
         }},
        {"--google-userinfo-url", "URL",
         "Google userinfo (default https://openidconnect.googleapis.com/v1/userinfo)",
         [](Config& c, const std::string& v) {
             return urlOption(c.google.userUrl, v, "--google-userinfo-url");
         }},
        {"--ip-rate-limit", "N",
         "sign-in, registration, reset and resend requests per minute per client address (default "
         "30; 0: off)",
         [](Config& c, const std::string& v) {
             return parsePositive(v, c.ipRateLimit, "--ip-rate-limit");
         }},
        {"--threads", "N", "request threads (default 8)",
         [](Config& c, const std::string& v) {
             auto error = parsePositive(v, c.threads, "--threads");
             // parsePositive lets zero through, so the lower bound needs its own test.
             if (error.empty() && c.threads == 0)
                 error = "--threads must be at least 1";
             return error;
         }},
        {"--connections-per-address", "N",
         "connections one client address may hold open at once (default 32; 0: no limit)",
         [](Config& c, const std::string& v) {
             return parsePositive(v, c.connectionsPerAddress, "--connections-per-address");
         }},
        {"--log-requests", "", "log one line per request (method, path without query, status)",
         [](Config& c, const std::string& v) {
             // The bare flag arrives here as "1". "0" and "false" exist so that the environment,
             // or --log-requests=0, can switch logging off.
             c.logRequests = v != "0" && v != "false";
             return std::string();
         }},
    };
}

std::string usage()
{
    std::ostringstream out;
    out << "Usage: corvana-accounts [OPTION]...\n"
           "The Corvana Studio account service: accounts, sign-in and the update manifest.\n\n";
    for (const Option& option : options()) {
        if (option.secret)
            continue;
        std::string left = std::string("  ") + option.flag;
        if (*option.argument)
            left += std::string(" ") + option.argument;
        out << left;
        // Pads the left part to column 30, or adds one space when it is already that long: "
        // --threads N" is 13 characters and gets 17 spaces.
        out << std::string(left.size() < 30 ? 30 - left.size() : 1, ' ') << option.help << "\n";
    }
    out << "  --help                      show this text\n\n"
           "Every option can also be set in the environment: --foo-bar as\n"
           "CORVANA_ACCOUNTS_FOO_BAR. DATA is $XDG_DATA_HOME/corvana-accounts\n"
           "(~/.local/share/corvana-accounts). Secrets are read from the environment only:\n"
           "CORVANA_ACCOUNTS_SMTP_PASSWORD, CORVANA_ACCOUNTS_GITHUB_CLIENT_SECRET,\n"
           "CORVANA_ACCOUNTS_GOOGLE_CLIENT_SECRET.\n";
    return out.str();
}

} // namespace

std::string defaultDataDir(const std::function<std::optional<std::string>(const std::string&)>& env)
{
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require. Without a
    // usable HOME either, the path starts at the current directory.
    if (auto data = env("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/')
        return *data + "/corvana-accounts";
    const auto home = env("HOME");
    return (home && !home->empty() ? *home : std::string(".")) + "/.local/share/corvana-accounts";
}

bool isAllowedUrl(const std::string& url)
{
    if (url.rfind("https://", 0) == 0)
        return url.size() > 8;
    if (url.rfind("http://", 0) != 0)
        return false;
    const std::string rest = url.substr(7);
    for (const char* host : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string h = host;
        // The host must end right there or be followed by a port or path. A bare prefix test would
        // also accept a name such as localhost.example.
        if (rest.rfind(h, 0) == 0 &&
            (rest.size() == h.size() || rest[h.size()] == ':' || rest[h.size()] == '/'))
            return true;
    }
    return false;
}

ParsedArgs parseArgs(const std::vector<std::string>& args,
                     const std::function<std::optional<std::string>(const std::string&)>& env)
{
    ParsedArgs parsed;
    Config config;
    config.github.authorizeUrl = "https://github.com/login/oauth/authorize";
    config.github.tokenUrl = "https://github.com/login/oauth/access_token";
    config.github.userUrl = "https://api.github.com/user";
    config.github.emailsUrl = "https://api.github.com/user/emails";
    config.google.authorizeUrl = "https://accounts.google.com/o/oauth2/v2/auth";
    config.google.tokenUrl = "https://oauth2.googleapis.com/token";
    config.google.userUrl = "https://openidconnect.googleapis.com/v1/userinfo";

    const std::vector<Option> table = options();
    // Returns a copy of `parsed` whose config is still empty; that, with exit code 2, tells the
    // caller to print the message and stop.
    auto fail = [&parsed](const std::string& message) {
        parsed.exitCode = 2;
        parsed.output = "corvana-accounts: " + message + "\nTry --help.\n";
        return parsed;
    };

    // The environment goes first so that a flag applied later overwrites it. A variable that is
    // set but empty counts as unset. The error names the variable, since the user may have typed
    // no flag at all.
    for (const Option& option : table) {
        if (const auto value = env(toEnvName(option.flag)); value && !value->empty()) {
            if (auto error = option.apply(config, *value); !error.empty())
                return fail(toEnvName(option.flag) + ": " + error);
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        if (flag == "--help" || flag == "-h") {
            // Exit code stays 0 and config stays empty, so the caller prints the usage text and
            // ends normally.
            parsed.output = usage();
            return parsed;
        }
        std::optional<std::string> inlineValue;
        // Only the first '=' separates, so a value may contain more of them: "--database=x?a=b"
        // gives the value "x?a=b".
        if (const auto eq = flag.find('='); eq != std::string::npos) {
            inlineValue = flag.substr(eq + 1);
            flag = flag.substr(0, eq);
        }
        const Option* option = nullptr;
        for (const Option& candidate : table) {
            if (flag == candidate.flag)
                option = &candidate;
        }
        if (!option)
            return fail("unknown option " + flag);
        // Refused before any value is read, and the message repeats only the flag, not a secret
        // given inline after '='.
        if (option->secret)
            return fail(flag + " is read only from " + toEnvName(flag) +
                        ", so that it does not show in the process list");
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (!*option->argument) {
            // A switch does not consume the next argument; an explicit value needs the '=' form.
            value = "1";
        } else {
            if (i + 1 >= args.size())
                return fail(flag + " needs " + option->argument);
            // The increment skips the value, so the loop does not read it as a flag. It is taken
            // as it stands, even if it starts with dashes.
            value = args[++i];
        }
        if (auto error = option->apply(config, value); !error.empty())
            return fail(error);
    }

    const std::string data = defaultDataDir(env);
    // These defaults wait until all sources are applied. Empty also covers "--database=", which
    // therefore returns to the default even when the environment names a database.
    if (config.database.empty())
        config.database = "sqlite:" + data + "/accounts.db";
    if (config.outbox.empty())
        config.outbox = data + "/outbox";
    // Trailing slashes go so that a path starting with '/' can be appended without doubling it.
    while (!config.publicUrl.empty() && config.publicUrl.back() == '/')
        config.publicUrl.pop_back();
    // The only place config is set, so its presence means that every given option was accepted.
    parsed.config = config;
    return parsed;
}

} // namespace corvana::accounts
