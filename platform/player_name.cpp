/*
 * Turns raw bytes into a displayable name or nothing. The text is first decoded in full into code
 * points that remember their byte ranges; trimming, the length limit and the check for hidden
 * characters then work on those. One malformed sequence anywhere refuses the whole text.
 */
#include "platform/player_name.h"

#include <cstdint>
#include <vector>

namespace tb {

namespace {

// The next code point of `s` from `i`, or -1 for a byte sequence that is not
// shortest-form UTF-8 of a scalar value.
int32_t decode(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return k < s.size() ? uint8_t(s[k]) : uint8_t(0); };
    uint8_t b = byte(i);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + size_t(len) > s.size()) return -1;
    // Keeps the lead byte's payload bits: for len 3 the mask is 0x7F >> 3 = 0x0F.
    int32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        uint8_t t = byte(i + size_t(k));
        if ((t >> 6) != 0x2) return -1;
        c = (c << 6) | (t & 0x3F);
    }
    // Indexed by len; a smaller value was encoded too long, as C0 80 decodes to 0, below 0x80.
    static constexpr int32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    // Moves on only after success; on failure `i` still points at the bad sequence.
    i += size_t(len);
    return c;
}

bool whiteSpace(int32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Controls, format characters, separators of lines and paragraphs, noncharacters.
bool hidden(int32_t c) {
    struct Span {
        int32_t first, last;
    };
    static constexpr Span kSpans[] = {
        {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200C},   {0x200E, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0xFDD0, 0xFDEF},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const Span& s : kSpans)
        if (c >= s.first && c <= s.last) return true;
    // The mask drops the plane and the lowest bit: 0x1FFFF gives 0xFFFE.
    return (c & 0xFFFE) == 0xFFFE;  // U+FFFE, U+FFFF and their copies in every plane
}

}  // namespace

std::optional<std::string> cleanPlayerName(std::string_view text) {
    struct Point {
        int32_t c;
        size_t from, to;
    };
    std::vector<Point> points;
    for (size_t i = 0; i < text.size();) {
        size_t from = i;
        int32_t c = decode(text, i);
        if (c < 0) return std::nullopt;
        points.push_back({c, from, i});
    }
    size_t first = 0, last = points.size();
    while (first < last && whiteSpace(points[first].c)) ++first;
    while (last > first && whiteSpace(points[last - 1].c)) --last;
    // The empty case must leave here, since points[first] and points[last - 1] are read below.
    if (last == first || last - first > kPlayerNameMost) return std::nullopt;
    // Runs after trimming, so a newline at either end is dropped while one inside refuses the
    // name.
    for (size_t k = first; k < last; ++k)
        if (hidden(points[k].c)) return std::nullopt;
    return std::string(text.substr(points[first].from, points[last - 1].to - points[first].from));
}

}  // namespace tb
