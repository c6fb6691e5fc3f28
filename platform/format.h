// Number and text formatting that is the same on every toolchain.
//
// Floats print in their shortest round-trip form: the fewest significant digits
// that read back to the same value (0.65f prints "0.65"). Some standard
// libraries lack floating-point std::to_chars, so this is our own.
#pragma once

#include <string>
#include <string_view>

namespace tb {

// Appends the shortest decimal text that parses back to exactly `v`.
// Non-finite values append "null", so the text is always valid JSON.
void appendShortest(std::string& out, float v);
void appendShortest(std::string& out, double v);
std::string shortest(float v);
std::string shortest(double v);

// Replaces `out` with the decimal text of `v`; no allocation once `out` has room.
void setDecimal(std::string& out, long long v);
// Appends the decimal text of `v`.
void appendDecimal(std::string& out, long long v);

// Appends `s` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view s);
// Appends `s` with each byte outside printable ASCII, and the backslash, as
// \xNN (lowercase hex): text read from a file or a browser, safe in a message.
void appendEscaped(std::string& out, std::string_view s);

// Parses a whole decimal integer (optional sign); false when `s` is not one or
// does not fit.
bool parseInt(std::string_view s, int& out);
bool parseInt64(std::string_view s, long long& out);
// Parses a whole decimal number; false on anything else.
bool parseFloat(std::string_view s, float& out);
bool parseDouble(std::string_view s, double& out);

}  // namespace tb
