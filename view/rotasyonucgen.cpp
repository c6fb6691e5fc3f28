#include "view/rotasyonucgen.h"

#include "platform/engine.h"

void RotasyonUcgen::update() {
    adım.turn(gameObject().localRotation, tb::deltaTime(), hiz,
              [](float t, int32_t r) { return tb::euler(0, t * float(r), 0); });
}
