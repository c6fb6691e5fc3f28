#include "view/rotasyonucgen.h"

#include "platform/engine.h"

void RotasyonUcgen::update() {
    const float dt = tb::deltaTime();
    const tb::Quat& turn = adım.get(dt, hiz, [&] { return tb::euler(0, dt * float(hiz), 0); });
    tb::GameObject& g = gameObject();
    g.localRotation = g.localRotation * turn;
}
