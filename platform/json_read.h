// JSON read from outside input (a server's answer), defensively: a text over
// `maxBytes`, nested deeper than `maxDepth`, or malformed in any way reads as
// nothing; numbers keep an exact whole value only when they have one that fits.
//
//   std::optional<tb::JsonValue> j = tb::readJson(body);
//   std::optional<int64_t> rank = j ? j->whole("rank") : std::nullopt;
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb {

struct JsonMember;

struct JsonValue {
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::optional<int64_t> integer;   // a Number written as a whole number that fits
    std::string text;                 // a String, as UTF-8
    std::vector<JsonValue> items;     // an Array's
    std::vector<JsonMember> members;  // an Object's, in order

    // The first member named `key`, or null (also for a value that is no object).
    const JsonValue* find(std::string_view key) const;
    // Member `key` as a whole number, or as text; nullopt when missing or of another kind.
    std::optional<int64_t> whole(std::string_view key) const;
    std::optional<std::string_view> string(std::string_view key) const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

std::optional<JsonValue> readJson(std::string_view text, size_t maxBytes = 64 * 1024, int maxDepth = 8);

}  // namespace tb
