// Circles its object (a camera) about a point near a target, around the
// world's up axis, turning it with the orbit so it keeps facing the point.
#pragma once

#include <cstdint>

#include "platform/math.h"
#include "platform/object.h"

class kameradonus : public tb::Component {
public:
    tb::ObjRef target;
    tb::Vec3 vec;     // added to the target's position: the orbit's centre
    int32_t hiz = 0;  // degrees a second

    void update() override;
};
