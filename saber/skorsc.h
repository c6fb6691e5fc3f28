// The high-score display: on each enable, resolves the current song to its
// slot and shows its stored best.
#pragma once

#include <cstdint>

#include "platform/object.h"
#include "platform/ui.h"

class skorsc : public tb::Component {
public:
    static int32_t a;  // slot of the song last resolved, 1..6; 0 until the first
    tb::Ref<tb::Label> bitişyüksekskor;

    void onEnable() override;
};
