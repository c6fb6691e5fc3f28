/*
 * Parses a complete JSON text into a tree of JsonValue and looks members up in that tree. One
 * Reader walks the text with a single cursor that its methods advance: value chooses by the next
 * character, and object and array call back into it for what they hold. A false from any step
 * passes straight up and ends the parse, so the cursor need not be put back and the partly filled
 * tree is dropped.
 */
#include "platform/json_read.h"

#include <cctype>

#include "platform/format.h"

namespace tb {

// A linear scan. The pointer refers into this value's own members, so it lasts only as long as
// they stay unchanged.
const JsonValue* JsonValue::find(std::string_view key) const {
    for (const JsonMember& m : members)
        if (m.key == key) return &m.value;
    return nullptr;
}

std::optional<int64_t> JsonValue::whole(std::string_view key) const {
    const JsonValue* v = find(key);
    // No test of kind is needed, as the reader sets integer only on numbers; 1.5 and 1e3 leave it
    // empty.
    return v ? v->integer : std::nullopt;
}

std::optional<std::string_view> JsonValue::string(std::string_view key) const {
    const JsonValue* v = find(key);
    // The kind test separates an empty string from a value of another kind, whose text is empty
    // too. The view returned borrows from this value.
    if (!v || v->kind != Kind::String) return std::nullopt;
    return std::string_view(v->text);
}

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate, which escape ensures. For example,
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Recursive descent over the text; every step checks the end, so a cut text fails.
struct Reader {
    std::string_view s;
    // Must never pass s.size(): substr would throw in word, and the subtraction in hex4 would
    // wrap.
    size_t i = 0;
    // How many more arrays or objects may be opened inside the current one.
    int depthLeft;

    bool more() const { return i < s.size(); }
    // The NUL given at the end matches no token and no digit, so callers need no separate end
    // check.
    char peek() const { return more() ? s[i] : '\0'; }
    void space() {
        while (more() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool take(char c) {
        space();
        if (peek() != c) return false;
        ++i;
        return true;
    }
    // Does not look at what follows the word: in "truex" the leftover x is refused by the caller's
    // next step.
    bool word(std::string_view w) {
        if (s.substr(i, w.size()) != w) return false;
        i += w.size();
        return true;
    }

    bool hex4(uint32_t& out) {
        // Checked before the loop, which reads four characters without testing for the end.
        if (s.size() - i < 4) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return false;
            out = out * 16 + uint32_t(d);
        }
        return true;
    }

    bool escape(std::string& out) {
        // The backslash is already consumed, and string has made sure a character follows it.
        char c = peek();
        ++i;
        switch (c) {
            case '"':
            case '\\':
            case '/': out += c; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        uint32_t c1 = 0;
        if (!hex4(c1)) return false;
        // A low surrogate is valid only as the second half of a pair.
        if (c1 >= 0xDC00 && c1 <= 0xDFFF) return false;
        if (c1 >= 0xD800 && c1 <= 0xDBFF) {
            uint32_t c2 = 0;
            if (!word("\\u") || !hex4(c2) || c2 < 0xDC00 || c2 > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
        }
        appendUtf8(out, c1);
        return true;
    }

    bool string(std::string& out) {
        if (!take('"')) return false;
        while (more()) {
            char c = s[i++];
            if (c == '"') return true;
            // Raw control characters must be escaped in JSON; the cast keeps bytes from 0x80 up
            // from counting as such.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
            } else if (!more() || !escape(out)) {
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool number(JsonValue& v) {
        size_t from = i;
        if (peek() == '-') ++i;
        if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
        // A leading zero stands alone: "012" stops after the 0, and the caller refuses the
        // leftover "12".
        if (peek() == '0') {
            ++i;
        } else {
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++i;
        }
        bool whole = true;
        if (peek() == '.') {
            whole = false;
            ++i;
            if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++i;
        }
        if (peek() == 'e' || peek() == 'E') {
            whole = false;
            ++i;
            if (peek() == '+' || peek() == '-') ++i;
            if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++i;
        }
        v.kind = JsonValue::Kind::Number;
        long long n = 0;
        // A whole number too large for 64 bits still reads as a Number, only with integer empty.
        if (whole && parseInt64(s.substr(from, i - from), n)) v.integer = n;
        return true;
    }

    bool value(JsonValue& v) {
        space();
        char c = peek();
        if (c == '{' || c == '[') {
            // Bounds the recursion: with a depth of 8, the ninth nested opening brings the count
            // to -1 and fails. It is given back afterwards, so siblings do not add up.
            if (--depthLeft < 0) return false;
            bool ok = c == '{' ? object(v) : array(v);
            ++depthLeft;
            return ok;
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return string(v.text);
        }
        if (word("true") || word("false")) {
            v.kind = JsonValue::Kind::Bool;
            // c was read before word moved the cursor, so it still holds the first letter.
            v.boolean = c == 't';
            return true;
        }
        // A fresh value is already of kind Null.
        if (word("null")) return true;
        // Anything unrecognised, the end of the text included, fails here for want of a digit.
        return number(v);
    }

    bool object(JsonValue& v) {
        ++i;
        v.kind = JsonValue::Kind::Object;
        if (take('}')) return true;
        // A comma demands another member, so a trailing one as in {"a":1,} fails.
        do {
            JsonMember m;
            space();
            if (!string(m.key) || !take(':') || !value(m.value)) return false;
            v.members.push_back(std::move(m));
        } while (take(','));
        return take('}');
    }

    bool array(JsonValue& v) {
        ++i;
        v.kind = JsonValue::Kind::Array;
        if (take(']')) return true;
        do {
            // Filled in place; the reference stays good because this array grows again only after
            // value returns.
            v.items.emplace_back();
            if (!value(v.items.back())) return false;
        } while (take(','));
        return take(']');
    }
};

}  // namespace

std::optional<JsonValue> readJson(std::string_view text, size_t maxBytes, int maxDepth) {
    if (text.size() > maxBytes) return std::nullopt;
    Reader r{text, 0, maxDepth};
    JsonValue v;
    if (!r.value(v)) return std::nullopt;
    // Only whitespace may follow the value, so "1 2" reads as nothing.
    r.space();
    if (r.more()) return std::nullopt;
    return v;
}

}  // namespace tb
