// The names owners show on the boards.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board {

inline constexpr size_t kNameMost = 16;  // code points

// `text` trimmed of white space at both ends, when it is valid UTF-8 and then
// holds 1 to kNameMost code points, none of them a control, format (the
// bidirectional overrides and isolates among them, the zero-width joiner of
// emoji sequences excepted), line or paragraph separator or noncharacter.
std::optional<std::string> cleanName(std::string_view text);

}  // namespace board
