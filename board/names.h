// The names owners show on the boards: the game's own check, so that a name
// the game accepts is one the service keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/player_name.h"

namespace board {

inline std::optional<std::string> cleanName(std::string_view text) { return tb::cleanPlayerName(text); }

}  // namespace board
