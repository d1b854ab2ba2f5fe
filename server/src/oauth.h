// The authorization-code flow with GitHub and Google: the address to send the browser to, and
// the server-side exchange of the returned code for the user's verified identity.
#pragma once

#include "config.h"

#include <optional>
#include <string>
#include <variant>

namespace corvana::accounts {

struct ProviderIdentity {
    std::string subject; // the provider's stable user id
    std::string email;   // verified by the provider
    std::optional<std::string> name;
};

// "GitHub" or "Google".
std::string providerTitle(const std::string& provider);

std::string authorizeUrl(const std::string& provider, const ProviderConfig& config,
                         const std::string& redirectUri, const std::string& nonce);

// The identity, or a text for the user saying what went wrong.
std::variant<ProviderIdentity, std::string> fetchIdentity(const std::string& provider,
                                                          const ProviderConfig& config,
                                                          const std::string& code,
                                                          const std::string& redirectUri);

std::string urlEncode(const std::string& text);

// The code the browser shows for the person to compare with the one the studio shows: the
// first 40 bits of the SHA-256 of the studio's state (given as the hexadecimal digest), in 8
// letters and digits that cannot be mistaken for each other, as "ABCD-EFGH".
std::string confirmationCode(const std::string& stateDigest);

} // namespace corvana::accounts
