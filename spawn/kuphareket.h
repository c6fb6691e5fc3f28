// Flies a placed block or mine from its spawn point along its lane and
// switches it off when its flight time is over.
#pragma once

#include "platform/math.h"
#include "platform/object.h"
#include "platform/physics.h"
#include "platform/routine.h"

class küphareket : public tb::Component {
public:
    static constexpr float kHız = 4;      // units per second
    static constexpr float kÖmür = 5.4f;  // seconds of scaled game time before the switch-off

    tb::Ref<tb::Rigidbody> rb;
    tb::ObjRef yön;  // the lane target

    void start() override;
    void update() override;
    tb::Routine kapa();
    void oynat();

    tb::Vec3 direction() const { return dir; }

private:
    // Fixed at the first start: later flights of a pooled object run parallel to its first.
    tb::Vec3 dir;
    tb::Vec3 hız;  // the velocity that follows from dir, worked out with it
};
