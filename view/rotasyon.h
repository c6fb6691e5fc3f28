// Spins its object about its own z axis.
#pragma once

#include <cstdint>

#include "platform/object.h"

class Rotasyon : public tb::Component {
public:
    int32_t hiz = 0;  // degrees a second

    void update() override;
};
