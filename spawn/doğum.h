// The spawner: pools of blocks and mines, the five lanes and the choreography.
#pragma once

#include <optional>
#include <string>

#include "platform/object.h"

class doğum : public tb::Component {
public:
    // Key of the current song; " " in the menus, no value before the first start.
    static std::optional<std::string> şarkıismi;
};
