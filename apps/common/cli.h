// What the apps' command lines and the runner's scripts share: text from
// outside quoted for a message, the seed and the attitude.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"

namespace tb {

// `text` in double quotes for a message: at most `most` characters of it,
// then "..." and its length in bytes; a byte that does not print (a control
// character, a byte of no valid UTF-8 sequence) shows as \xNN.
std::string quoted(std::string_view text, size_t most = 40);

// A number for a message, in at most six significant digits ("60", "1e+10").
std::string brief(double v);

// A seed: a whole decimal number from 0 to 2^64 - 1.
bool parseSeed(std::string_view s, uint64_t& out);

// The unit quaternion of the runner's `attitude X Y Z W`: four numbers whose
// length is within 0.01 of 1, divided by it. Empty, or why they are none.
std::string parseAttitude(const std::vector<std::string>& xyzw, Quat& q);

}  // namespace tb
