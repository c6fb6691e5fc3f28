#include "platform/format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tb {

namespace {

template <class T>
T readBack(const char* s);
template <>
float readBack<float>(const char* s) {
    return std::strtof(s, nullptr);
}
template <>
double readBack<double>(const char* s) {
    return std::strtod(s, nullptr);
}

template <class T>
void appendShortestImpl(std::string& out, T v, int maxDigits) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (v == 0) {
        out += std::signbit(v) ? "-0" : "0";
        return;
    }
    char buf[40];
    int digits = 1;
    for (; digits <= maxDigits; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, double(v));
        if (readBack<T>(buf) == v) break;
    }
    // buf is "-d.ddde+XX": the digits and the power of ten of the first.
    std::string_view text(buf);
    const size_t e = text.find('e');
    const int exponent = std::atoi(buf + e + 1);
    if (exponent <= -7 || exponent >= 21) {
        // Too far from 1 to read well in full: "1e-07", "6e+38", as %g has them.
        std::snprintf(buf, sizeof buf, "%.*g", std::min(digits, maxDigits), double(v));
        out += buf;
        return;
    }
    std::string mantissa;
    for (char c : text.substr(0, e))
        if (c >= '0' && c <= '9') mantissa += c;
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    if (v < 0) out += '-';
    if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out += mantissa;
    } else if (mantissa.size() <= size_t(exponent) + 1) {
        out += mantissa;  // 250, not 2.5e+02
        out.append(size_t(exponent) + 1 - mantissa.size(), '0');
    } else {
        out.append(mantissa, 0, size_t(exponent) + 1);
        out += '.';
        out.append(mantissa, size_t(exponent) + 1);
    }
}

}  // namespace

void appendShortest(std::string& out, float v) { appendShortestImpl(out, v, 9); }
void appendShortest(std::string& out, double v) { appendShortestImpl(out, v, 17); }

std::string shortest(float v) {
    std::string s;
    appendShortest(s, v);
    return s;
}

std::string shortest(double v) {
    std::string s;
    appendShortest(s, v);
    return s;
}

void setDecimal(std::string& out, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.assign(buf, size_t(r.ptr - buf));
}

void appendDecimal(std::string& out, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
}

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
                    out += esc;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void appendEscaped(std::string& out, std::string_view s) {
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && u != '\\') {
            out += c;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", unsigned(u));
            out += esc;
        }
    }
}

namespace {
template <class T>
bool parseIntImpl(std::string_view s, T& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    out = v;
    return true;
}

template <class T>
bool parseFloatImpl(std::string_view s, T& out) {
    if (s.empty() || s.size() > 64) return false;
    char buf[72];
    s.copy(buf, s.size());
    buf[s.size()] = '\0';
    // strtod also takes hex, inf and nan; the script grammar wants decimals only.
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
              c == 'E'))
            return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(buf, &end);
    if (end != buf + s.size() || errno == ERANGE || !std::isfinite(v)) return false;
    out = T(v);
    return true;
}
}  // namespace

bool parseInt(std::string_view s, int& out) { return parseIntImpl(s, out); }
bool parseInt64(std::string_view s, long long& out) { return parseIntImpl(s, out); }
bool parseFloat(std::string_view s, float& out) {
    // Parse as float directly so "0.65" gives the float nearest 0.65, not a double rounded twice.
    double d;
    if (!parseFloatImpl(s, d)) return false;
    std::string tmp(s);
    out = std::strtof(tmp.c_str(), nullptr);
    return std::isfinite(out);
}
bool parseDouble(std::string_view s, double& out) { return parseFloatImpl(s, out); }

}  // namespace tb
