/*
 * Builds the address that sends a browser to GitHub or Google and, once it comes back with a code,
 * trades that code for the user's identity over blocking HTTP calls. fetchIdentity posts the code
 * for an access token, reads the profile with that token and, for GitHub, reads the address list
 * too; each step needs the one before, and the first failure ends the exchange with a text for the
 * user. The small JSON readers turn absent or mistyped fields into plain empty values, so a
 * malformed answer takes the same path as a refusal. Nothing is kept between calls.
 */
#include "oauth.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

namespace corvana::accounts {

namespace {

struct Reply {
    int status = 0;
    std::string body;
};

// One request to an absolute URL; status 0 when nothing answered.
Reply request(const std::string& method, const std::string& url, const httplib::Headers& headers,
              const std::string& form = {})
{
    const auto schemeEnd = url.find("://");
    const auto pathStart = url.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    const std::string origin = url.substr(0, pathStart);
    const std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    httplib::Client client(origin);
    client.set_connection_timeout(10);
    client.set_read_timeout(15);
    client.set_write_timeout(15);
    client.set_tcp_nodelay(true); // a form body written after its head is not held back
    if (std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt"))
        client.set_ca_cert_path("/etc/ssl/certs/ca-certificates.crt");
    client.enable_server_certificate_verification(true);
    httplib::Result result =
        method == "POST" ? client.Post(path, headers, form, "application/x-www-form-urlencoded")
                         : client.Get(path, headers);
    // No result means that the transfer itself failed, for instance a refused connection, a
    // time-out or a rejected certificate. The default Reply keeps status 0, which no HTTP response
    // carries, so callers can tell this from an error answer.
    if (!result)
        return {};
    return {result->status, result->body};
}

// GitHub's API turns away requests without a User-Agent, so it goes along with the bearer token.
httplib::Headers apiHeaders(const std::string& accessToken)
{
    return {{"Authorization", "Bearer " + accessToken},
            {"Accept", "application/json"},
            {"User-Agent", "corvana-accounts"}};
}

// Tests for the key before indexing, since operator[] on a const object must not be given a
// missing key. A discarded parse result is not an object and yields nothing, as does a JSON null,
// such as the name of a GitHub user who set none.
std::optional<std::string> stringField(const nlohmann::json& object, const char* key)
{
    if (object.is_object() && object.contains(key) && object[key].is_string())
        return object[key].get<std::string>();
    return std::nullopt;
}

// Only a JSON true counts. A missing field or the string "true" reads as false, so an address is
// never taken as verified by default.
bool boolField(const nlohmann::json& object, const char* key)
{
    return object.is_object() && object.contains(key) && object[key].is_boolean() &&
           object[key].get<bool>();
}

} // namespace

std::string urlEncode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a UTF-8 byte above 127 in a signed char would give a negative
    // index into digits. Each such byte is encoded by itself, and a space becomes "%20", not "+".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Ten hexadecimal digits make 40 bits, read from the top as eight groups of five, each an index
// into the 32-character alphabet. A digest starting "0123456789" gives 0, 4, 17, 20, 10, 25, 28, 9
// and so "AETW-L36K". The digest must be in lower case, as the digit arithmetic counts from 'a'.
std::string confirmationCode(const std::string& stateDigest)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 10 && i < stateDigest.size(); ++i) {
        const char c = stateDigest[i];
        bits = bits << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    std::string code;
    for (int i = 7; i >= 0; --i) {
        code += alphabet[(bits >> (5 * i)) & 31];
        if (i == 4)
            code += '-';
    }
    return code;
}

std::string providerTitle(const std::string& provider)
{
    return provider == "github" ? "GitHub" : "Google";
}

// The nonce travels as state, which the provider hands back unchanged with the code. The scopes
// cover what fetchIdentity reads later: profile and addresses. config.authorizeUrl must not have a
// query of its own, because "?" is appended here.
std::string authorizeUrl(const std::string& provider, const ProviderConfig& config,
                         const std::string& redirectUri, const std::string& nonce)
{
    std::string url = config.authorizeUrl + "?client_id=" + urlEncode(config.clientId) +
                      "&redirect_uri=" + urlEncode(redirectUri) + "&state=" + urlEncode(nonce);
    if (provider == "github")
        url += "&scope=" + urlEncode("read:user user:email") + "&allow_signup=true";
    else
        url += "&response_type=code&scope=" + urlEncode("openid email profile") +
               "&prompt=select_account";
    return url;
}

std::variant<ProviderIdentity, std::string> fetchIdentity(const std::string& provider,
                                                          const ProviderConfig& config,
                                                          const std::string& code,
                                                          const std::string& redirectUri)
{
    const std::string title = providerTitle(provider);
    const std::string unreachable = "Could not reach " + title + ". Try again.";
    // The redirect URI must equal the one given to authorizeUrl, or the provider refuses the code.
    std::string form = "client_id=" + urlEncode(config.clientId) +
                       "&client_secret=" + urlEncode(config.clientSecret) +
                       "&code=" + urlEncode(code) + "&redirect_uri=" + urlEncode(redirectUri);
    if (provider == "google")
        form += "&grant_type=authorization_code";
    // Without this Accept header GitHub answers with a form-encoded body, which would not parse as
    // JSON.
    const Reply token =
        request("POST", config.tokenUrl,
                {{"Accept", "application/json"}, {"User-Agent", "corvana-accounts"}}, form);
    if (token.status == 0)
        return unreachable;
    // The false argument makes parse return a discarded value on bad input instead of throwing.
    const nlohmann::json tokenJson = nlohmann::json::parse(token.body, nullptr, false);
    const auto accessToken = stringField(tokenJson, "access_token");
    // GitHub reports a wrong or expired code with status 200 and an error in the body, so the
    // status alone does not prove success.
    if (token.status != 200 || !accessToken)
        return title + " did not accept the sign-in. Try again.";

    const Reply user = request("GET", config.userUrl, apiHeaders(*accessToken));
    if (user.status == 0)
        return unreachable;
    const nlohmann::json userJson = nlohmann::json::parse(user.body, nullptr, false);
    if (user.status != 200 || !userJson.is_object())
        return title + " did not share your account. Try again.";

    ProviderIdentity identity;
    identity.name = stringField(userJson, "name");
    if (provider == "google") {
        const auto subject = stringField(userJson, "sub");
        const auto email = stringField(userJson, "email");
        const bool verified = boolField(userJson, "email_verified");
        if (!subject || !email)
            return title + " did not share your account. Try again.";
        if (!verified)
            return "Your Google account's email address is not verified.";
        identity.subject = *subject;
        identity.email = *email;
        return identity;
    }

    if (!userJson.contains("id") || !userJson["id"].is_number_integer())
        return title + " did not share your account. Try again.";
    // The numeric id is the key because a GitHub login name can be changed; it is stored as
    // decimal text to share the field with Google's string ids.
    identity.subject = std::to_string(userJson["id"].get<std::int64_t>());
    const Reply emails = request("GET", config.emailsUrl, apiHeaders(*accessToken));
    if (emails.status == 0)
        return unreachable;
    const nlohmann::json list = nlohmann::json::parse(emails.body, nullptr, false);
    if (emails.status == 200 && list.is_array()) {
        // The primary address when it is verified, else the first verified one.
        for (int pass = 0; pass < 2 && identity.email.empty(); ++pass) {
            for (const auto& entry : list) {
                const auto email = stringField(entry, "email");
                const bool verified = boolField(entry, "verified");
                const bool primary = boolField(entry, "primary");
                // Pass 0 takes only a verified primary address, pass 1 the first verified one.
                // With an unverified primary a, then verified b and c, pass 0 finds nothing and
                // pass 1 picks b.
                if (email && verified && (pass == 1 || primary)) {
                    identity.email = *email;
                    break;
                }
            }
        }
    }
    if (identity.email.empty())
        return "Your GitHub account has no verified email address.";
    return identity;
}

} // namespace corvana::accounts
