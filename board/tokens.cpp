/*
 * Device tokens and their hashes as lowercase hex: newToken() and sha256Hex() both end in hex(),
 * and tokenShaped() checks length and alphabet alone, so it accepts a full result of either.
 */
#include "board/tokens.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace board {

namespace {

std::string hex(const unsigned char* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // High half first: 0x3A gives "3a", and 32 bytes give the 64 characters tokenShaped()
        // requires.
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace

std::string newToken() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    return hex(bytes, sizeof bytes);
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr) != 1) return {};
    return hex(digest, n);
}

bool tokenShaped(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace board
