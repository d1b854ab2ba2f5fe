// Secrets: random tokens, their stored digests, password hashes.
#pragma once

#include <string>
#include <string_view>

namespace corvana::accounts {

// Call once before any other function here; throws when libsodium cannot start.
void initCrypto();

// 32 random bytes as 64 lowercase hexadecimal characters: session, e-mail and flow tokens.
std::string newToken();
// A random account id: 16 bytes as 32 hexadecimal characters.
std::string newId();
// The SHA-256 of the text as hexadecimal: what the database keeps instead of a token.
std::string tokenDigest(std::string_view token);
bool constantTimeEquals(std::string_view a, std::string_view b);

// Argon2id (libsodium's interactive limits). At most a few hashes run at once, so a burst of
// sign-ins cannot take more memory than that many times 64 MiB.
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view hash, std::string_view password);
bool passwordNeedsRehash(std::string_view hash);
// Spends the time of one verification, for sign-ins to addresses without a password, so that
// the answer's timing does not tell which addresses have accounts.
void verifyDummyPassword(std::string_view password);

} // namespace corvana::accounts
