#include "view/rotasyonucgen.h"

#include "platform/engine.h"

void RotasyonUcgen::update() {
    tb::Quat& r = gameObject().localRotation;
    r = r * tb::euler(0, tb::deltaTime() * float(hiz), 0);
}
