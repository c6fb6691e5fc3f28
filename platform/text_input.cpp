#include "platform/text_input.h"

namespace tb {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the longest prefix of `s` within `most` bytes that ends on a character's boundary.
size_t wholeCharacters(std::string_view s, size_t most) {
    if (s.size() <= most) return s.size();
    size_t n = most;
    while (n > 0 && continuation(s[n])) --n;
    return n;
}

}  // namespace

void TextInput::begin(std::string_view text) {
    text_.assign(text.substr(0, wholeCharacters(text, kMostBytes)));
    finished_ = false;
    if (!active_) {
        active_ = true;
        opened();
    }
}

void TextInput::end() {
    finished_ = false;
    if (!active_) return;
    active_ = false;
    closed();
}

void TextInput::type(std::string_view utf8) {
    // Nothing is typed once finished, so text_ stays within kMostBytes here.
    if (!active_ || finished_) return;
    text_.append(utf8.substr(0, wholeCharacters(utf8, kMostBytes - text_.size())));
}

void TextInput::backspace() {
    if (!active_ || finished_ || text_.empty()) return;
    size_t n = text_.size() - 1;
    while (n > 0 && continuation(text_[n])) --n;
    text_.resize(n);
}

void TextInput::finish() {
    if (active_) finished_ = true;
}

void TextInput::replace(std::string_view text) {
    if (!active_) return;
    text_.assign(text);
    finished_ = true;
}

}  // namespace tb
