// Flags, their environment equivalents and the safe defaults.
#include "config.h"
#include "store.h"

#include <gtest/gtest.h>

#include <map>

namespace corvana::accounts {
namespace {

// Runs parseArgs() against a map in place of the process environment, so a developer's own
// variables cannot change a result. A name missing from the map reads as unset, not as empty.
ParsedArgs parse(std::vector<std::string> args, std::map<std::string, std::string> env = {})
{
    return parseArgs(args, [env](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    });
}

TEST(AccountsConfig, DefaultsListenOnLoopbackAndKeepDataInTheXdgFolder)
{
    // With only HOME set, the data folder falls back to .local/share below it.
    const auto parsed = parse({}, {{"HOME", "/home/ann"}});
    ASSERT_TRUE(parsed.config);
    EXPECT_EQ(parsed.config->host, "127.0.0.1");
    EXPECT_EQ(parsed.config->port, 8470);
    EXPECT_EQ(parsed.config->database,
              "sqlite:/home/ann/.local/share/corvana-accounts/accounts.db");
    EXPECT_EQ(parsed.config->outbox, "/home/ann/.local/share/corvana-accounts/outbox");
    EXPECT_FALSE(parsed.config->github.configured());
    // Here both are set, and XDG_DATA_HOME wins over HOME.
    EXPECT_EQ(parse({}, {{"HOME", "/h"}, {"XDG_DATA_HOME", "/data"}}).config->outbox,
              "/data/corvana-accounts/outbox");
}

TEST(AccountsConfig, FlagsWinOverTheEnvironment)
{
    const auto parsed = parse({"--listen", "0.0.0.0:9000", "--outbox=/tmp/mail"},
                              {{"CORVANA_ACCOUNTS_LISTEN", "127.0.0.1:1"},
                               {"CORVANA_ACCOUNTS_DATABASE", "postgresql://db.internal/accounts"},
                               {"CORVANA_ACCOUNTS_GITHUB_CLIENT_ID", "id"},
                               {"CORVANA_ACCOUNTS_GITHUB_CLIENT_SECRET", "secret"}});
    ASSERT_TRUE(parsed.config) << parsed.output;
    EXPECT_EQ(parsed.config->host, "0.0.0.0");
    EXPECT_EQ(parsed.config->port, 9000);
    EXPECT_EQ(parsed.config->outbox, "/tmp/mail");
    EXPECT_EQ(parsed.config->database, "postgresql://db.internal/accounts");
    EXPECT_TRUE(parsed.config->github.configured());
}

TEST(AccountsConfig, RefusesWhatItCannotUseWithExitStatus2)
{
    // Each case pairs the arguments with a piece of the expected message. "8470" fails for want of
    // a host, 70000 because ports end at 65535, and the secrets because they are accepted only
    // through the environment.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--listen", "8470"}, "--listen takes HOST:PORT"},
        {{"--listen", "127.0.0.1:70000"}, "--listen takes HOST:PORT"},
        {{"--threads", "0"}, "--threads must be at least 1"},
        {{"--ip-rate-limit", "many"}, "must be a whole number"},
        {{"--github-client-secret", "s"},
         "is read only from CORVANA_ACCOUNTS_GITHUB_CLIENT_SECRET"},
        {{"--smtp-password", "s"}, "is read only from CORVANA_ACCOUNTS_SMTP_PASSWORD"},
        {{"--github-api-url", "http://api.example.com"}, "must be an https:// URL"},
        {{"--public-url", "http://accounts.example.com"}, "must be an https:// URL"},
        {{"--database"}, "--database needs URL"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
    };
    for (const auto& [args, message] : cases) {
        const auto parsed = parse(args);
        EXPECT_FALSE(parsed.config) << args[0];
        EXPECT_EQ(parsed.exitCode, 2);
        EXPECT_NE(parsed.output.find(message), std::string::npos) << parsed.output;
    }
    // Help leaves the config empty just as a refusal does; only exit status 0 tells the two apart.
    const auto help = parse({"--help"});
    EXPECT_FALSE(help.config);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* flag : {"--listen", "--database", "--outbox", "--smtp-url", "--manifest",
                             "--github-client-id", "--google-client-id"})
        EXPECT_NE(help.output.find(flag), std::string::npos) << flag;
    // The help must not offer a flag that the parser refuses.
    EXPECT_EQ(help.output.find("--github-client-secret"), std::string::npos);
}

TEST(AccountsConfig, PlainHttpOnlyForLoopback)
{
    for (const char* url : {"https://accounts.example.com", "http://127.0.0.1:8470",
                            "http://localhost", "http://[::1]:80/x"})
        EXPECT_TRUE(isAllowedUrl(url)) << url;
    // Two of these merely begin with a loopback name, so the whole host has to be compared and not
    // its prefix. The last has no host at all.
    for (const char* url : {"http://example.com", "http://127.0.0.1.evil.com", "ftp://x",
                            "http://localhost.example.com:80", "https://"})
        EXPECT_FALSE(isAllowedUrl(url)) << url;
}

TEST(AccountsConfig, CountryComesFromTheLocaleRegion)
{
    // The country is a two-letter region, whatever its case: "pt_br.UTF-8" gives BR once the
    // codeset is dropped, and "zh_Hans_CN" gives CN past the script. A numeric region such as 419
    // gives none.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"en_US", "US"},      {"de-DE", "DE"},      {"pt_br.UTF-8", "BR"},    {"sr_RS@latin", "RS"},
        {"en", std::nullopt}, {"zh_Hans_CN", "CN"}, {"es_419", std::nullopt}, {"", std::nullopt}};
    for (const auto& [locale, country] : cases)
        EXPECT_EQ(countryFromLocale(locale), country) << locale;
}

} // namespace
} // namespace corvana::accounts
