// The gyroscope view: the viewer follows the device attitude; at start the
// surroundings are lined up with the first attitude and the viewer stands on
// the ground object.
#pragma once

#include "platform/math.h"
#include "platform/object.h"

namespace tb {
class Gyroscope;
}

class vr : public tb::Component {
public:
    tb::ObjRef çevre;
    tb::ObjRef yer;

    void start() override;
    void update() override;

    bool gyroEnabled() const { return gyroenabled; }

private:
    bool enabledgyro();

    bool gyroenabled = false;
    tb::Gyroscope* gyro = nullptr;
    // The half turn about z the attitude is taken through, once enabled:
    // only ever this, so the product's lanes for it are laid out by the compiler.
    static constexpr tb::Quat kRot{0, 0, 1, 0};
};
