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
    tb::Quat rot{0, 0, 0, 0};
};
