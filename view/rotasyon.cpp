#include "view/rotasyon.h"

#include "platform/engine.h"

void Rotasyon::update() {
    const float dt = tb::deltaTime();
    const tb::Quat& turn = adım.get(dt, hiz, [&] { return tb::euler(0, 0, dt * float(hiz)); });
    tb::GameObject& g = gameObject();
    g.localRotation = g.localRotation * turn;
}
