#include "view/rotasyon.h"

#include "platform/engine.h"

void Rotasyon::update() {
    const float dt = tb::deltaTime();
    const tb::Quat& turn =
        adım.get(dt, hiz, [](float t, int32_t r) { return tb::euler(0, 0, t * float(r)); });
    tb::GameObject& g = gameObject();
    g.localRotation = g.localRotation * turn;
}
