#include "view/rotasyonucgen.h"

#include "platform/engine.h"

void RotasyonUcgen::update() {
    const float dt = tb::deltaTime();
    const tb::Quat& turn =
        adım.get(dt, hiz, [](float t, int32_t r) { return tb::euler(0, t * float(r), 0); });
    tb::GameObject& g = gameObject();
    g.localRotation = g.localRotation * turn;
}
