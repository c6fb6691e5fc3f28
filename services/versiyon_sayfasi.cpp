#include "services/versiyon_sayfasi.h"

#include <cstddef>

namespace {

// A UTF-8 character starts at every byte that does not continue one.
bool karakterBaşı(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The number of characters in the first `bayt` bytes of `s`.
std::ptrdiff_t karakterSayısı(std::string_view s, size_t bayt) {
    std::ptrdiff_t n = 0;
    for (size_t i = 0; i < bayt; ++i) n += karakterBaşı(s[i]);
    return n;
}

// The byte at which character `karakter` of `s` starts, or the size of `s` past its end.
size_t baytı(std::string_view s, std::ptrdiff_t karakter) {
    for (size_t i = 0; i < s.size(); ++i)
        if (karakterBaşı(s[i]) && karakter-- == 0) return i;
    return s.size();
}

}  // namespace

std::optional<std::string> sayfadakiVersiyon(std::string_view sayfa) {
    // The markers are ASCII, so a byte search finds them; positions are then counted in characters.
    auto yeri = [&](std::string_view işaret) {
        size_t p = sayfa.find(işaret);
        return p == std::string_view::npos ? std::ptrdiff_t(-1) : karakterSayısı(sayfa, p);
    };
    std::ptrdiff_t başı = yeri(kBaşİşareti) + std::ptrdiff_t(kBaşİşareti.size());
    std::ptrdiff_t sayı = yeri(kSonİşareti) - başı;
    if (sayı < 0) return std::nullopt;
    const size_t baş = baytı(sayfa, başı), son = baytı(sayfa, başı + sayı);
    std::string versiyon;
    for (char c : sayfa.substr(baş, son - baş))
        if (c != ' ') versiyon += c;
    return versiyon;
}
