// A board's ranks in Redis: one sorted set per board, member the device (in
// decimal), score an exact encoding of the rank order, and its companion keys
// beside it in one slot (the hash tag {b:NAME}):
//
//   {b:NAME}:ranks  the sorted set
//   {b:NAME}:ready  present once the set holds every best PostgreSQL has
//   {b:NAME}:lease  the server rebuilding it (SET NX with an expiry)
//
// Order: verified before provisional, then higher score, then an equal
// score reached earlier; the rank is ZREVRANK + 1. A double is exact to 53
// bits, but every finite double is a distinct score, so the order is
// encoded in a double's bits, not its value: provisional bests are the
// negative doubles, verified ones the positive (so every verified ranks
// above), and within each half a 62-bit magnitude = score (31 bits) above
// 2^31 - 1 - reached (31 bits) maps to doubles in the same order.
// What it gives up: `reached` past 2^31 - 1 (two thousand million raised
// bests) is clamped, and bests reached after that tie on their score, then
// order by member (device) in Redis's own way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace board {

inline constexpr int64_t kReachedMost = (int64_t(1) << 31) - 1;

double rankScore(bool verified, int32_t score, int64_t reached);

struct Decoded {
    bool verified = false;
    int32_t score = 0;
    int64_t reached = 0;  // as encoded: clamped to kReachedMost
};
Decoded decodeRankScore(double value);

// A score as Redis is sent it: exact when read back.
std::string scoreText(double value);

std::string ranksKey(std::string_view board);
std::string readyKey(std::string_view board);
std::string leaseKey(std::string_view board);

}  // namespace board
