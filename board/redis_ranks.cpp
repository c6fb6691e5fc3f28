#include "board/redis_ranks.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace board {

namespace {

constexpr uint64_t kHalf = uint64_t(1) << 62;

// Within a half: 0 to 2^62 - 1, in rank order from the bottom.
uint64_t magnitude(int32_t score, int64_t reached) {
    uint64_t tie = uint64_t(kReachedMost - std::clamp<int64_t>(reached, 0, kReachedMost));
    return uint64_t(uint32_t(score)) << 31 | tie;
}

}  // namespace

// A positive double's bits, read as a whole number, rise with its value, and
// every pattern below 2^62 is a finite double.
double rankScore(bool verified, int32_t score, int64_t reached) {
    uint64_t m = magnitude(score, reached);
    return verified ? std::bit_cast<double>(m + 1) : -std::bit_cast<double>(kHalf - m);
}

Decoded decodeRankScore(double value) {
    bool verified = value > 0;
    uint64_t m = verified ? std::bit_cast<uint64_t>(value) - 1 : kHalf - std::bit_cast<uint64_t>(-value);
    return {verified, int32_t(m >> 31), kReachedMost - int64_t(m & uint64_t(kReachedMost))};
}

std::string scoreText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string ranksKey(std::string_view board) { return "{b:" + std::string(board) + "}:ranks"; }
std::string readyKey(std::string_view board) { return "{b:" + std::string(board) + "}:ready"; }
std::string leaseKey(std::string_view board) { return "{b:" + std::string(board) + "}:lease"; }

}  // namespace board
