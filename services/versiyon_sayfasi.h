// Reading the version page: the version text between its two markers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kBaşİşareti = "<zidoruduve>";
inline constexpr std::string_view kSonİşareti = "</zidoruduve>";

// The version the page's text announces, with every space (U+0020, and no
// other white space) removed: the text from the end of the first start marker
// up to the first end marker, both looked for from the start of the page, so
// that without a start marker the text runs from position 11 (where the
// marker's end would be). None when that count of characters is negative: no
// end marker, or one before the start marker's end, or before position 11.
// Positions count the characters of the page's UTF-8 text, not its bytes.
std::optional<std::string> sayfadakiVersiyon(std::string_view sayfa);
