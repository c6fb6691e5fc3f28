#include "apps/common/cli.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/format.h"

namespace tb {

namespace {

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the valid UTF-8 sequence of two or more bytes at text[i], or 0.
size_t sequenceAt(std::string_view text, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = at(i);
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if (!continuation(at(i + k))) return 0;
    unsigned char d = at(i + 1);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F))
        return 0;
    // The C1 controls do not print either.
    if (c == 0xC2 && d <= 0x9F) return 0;
    return n;
}

}  // namespace

std::string quoted(std::string_view text, size_t most) {
    std::string out = "\"";
    size_t i = 0;
    for (size_t shown = 0; i < text.size() && shown < most; ++shown) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (size_t n = c >= 0x80 ? sequenceAt(text, i) : 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", unsigned(c));
            out += esc;
        }
        ++i;
    }
    out += '"';
    if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string brief(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

bool parseSeed(std::string_view s, uint64_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    out = v;
    return true;
}

// How far from 1 the length of a given attitude may be; within it, the attitude is normalised.
constexpr double kRotationSlack = 0.01;

std::string parseAttitude(const std::vector<std::string>& xyzw, Quat& q) {
    float v[4];
    for (size_t i = 0; i < 4; ++i)
        if (!parseFloat(xyzw[i], v[i]) || !std::isfinite(v[i])) return "not a number: " + quoted(xyzw[i]);
    double squares = 0;
    for (float c : v) squares += double(c) * double(c);
    double length = std::sqrt(squares);
    if (!(std::abs(length - 1) <= kRotationSlack))
        return "not a rotation: the attitude's length is " + brief(length) + ", not 1 (within " +
               brief(kRotationSlack) + ")";
    q = length == 1
            ? Quat{v[0], v[1], v[2], v[3]}
            : Quat{float(v[0] / length), float(v[1] / length), float(v[2] / length), float(v[3] / length)};
    return {};
}

}  // namespace tb
