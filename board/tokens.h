// Device tokens: made from the system's random source, kept only as hashes.
#pragma once

#include <string>
#include <string_view>

namespace board {

// 32 random bytes (256 bits) as 64 lowercase hex digits; empty when the
// random source failed.
std::string newToken();
// The SHA-256 of `bytes` as 64 lowercase hex digits; empty when OpenSSL failed.
std::string sha256Hex(std::string_view bytes);
// The token's SHA-256: what the stores keep and compare.
inline std::string tokenHash(std::string_view token) { return sha256Hex(token); }
// Whether `text` has the form newToken() gives.
bool tokenShaped(std::string_view text);

}  // namespace board
