#include "view/vr.h"

#include "platform/device.h"
#include "platform/engine.h"

void vr::start() {
    // Read before the gyroscope is enabled, on every device.
    gameObject().setRotation(tb::device().gyroscope().attitude());
    gyroenabled = enabledgyro();
    gameObject().setPosition(yer->position());
}

bool vr::enabledgyro() {
    if (!tb::device().hasGyroscope()) return false;
    gyro = &tb::device().gyroscope();
    gyro->setEnabled(true);
    rot = tb::Quat{0, 0, 1, 0};
    çevre->localRotation = gameObject().localRotation;
    çevre->setRotation(çevre->rotation() * tb::euler(0, 0, 180));
    return true;
}

void vr::update() {
    if (!gyroenabled) return;
    gameObject().localRotation = gyro->attitude() * rot;
}
