#include "view/rotasyon.h"

#include "platform/engine.h"

void Rotasyon::update() {
    adım.turn(gameObject().localRotation, tb::deltaTime(), hiz,
              [](float t, int32_t r) { return tb::euler(0, 0, t * float(r)); });
}
