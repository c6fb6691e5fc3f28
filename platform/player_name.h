// The names players show on the online boards, checked alike by the game and
// by the board service.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tb {

inline constexpr size_t kPlayerNameMost = 16;  // code points

// `text` trimmed of white space at both ends, when it is valid UTF-8 and then
// holds 1 to kPlayerNameMost code points, none of them a control, format (the
// bidirectional overrides and isolates among them, the zero-width joiner of
// emoji sequences excepted), line or paragraph separator or noncharacter.
std::optional<std::string> cleanPlayerName(std::string_view text);

}  // namespace tb
