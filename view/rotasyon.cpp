#include "view/rotasyon.h"

#include "platform/engine.h"

void Rotasyon::update() {
    tb::Quat& r = gameObject().localRotation;
    r = r * tb::euler(0, 0, tb::deltaTime() * float(hiz));
}
