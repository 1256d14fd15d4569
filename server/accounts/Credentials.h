#pragma once
// Secrets of shared mode, through libsodium: device tokens (random, shown once, kept only as a
// BLAKE2b hash, which is enough for 256 random bits) and passwords (Argon2id, memory-hard).
#include <string>
#include <string_view>

namespace dunmere::accounts {

// Initialises libsodium; throws std::runtime_error when it cannot. Safe to call more than once.
void initialiseCrypto();

// A new device token: 32 random bytes as URL-safe Base64 without padding (43 characters).
std::string newToken();
// The hash a token is kept and looked up by (32 bytes, hexadecimal).
std::string tokenHash(std::string_view token);

// An Argon2id hash string of the password (with its salt and costs).
std::string passwordHash(std::string_view password);
// Whether the password matches a hash passwordHash made; false for an empty or damaged hash.
bool passwordMatches(const std::string& hash, std::string_view password);

// Compares two texts in time that does not depend on where they differ.
bool equalSecrets(std::string_view a, std::string_view b);

} // namespace dunmere::accounts
