#include "view/kameradonus.h"

#include "platform/engine.h"

void kameradonus::update() {
    // Found again each frame, so the orbit follows a moving target.
    const tb::Vec3 merkez = target->position() + vec;
    const float dt = tb::deltaTime();
    const tb::Quat dönüş = adım.get(dt, hiz, [&] { return tb::angleAxis(dt * float(hiz), tb::Vec3{0, 1, 0}); });
    tb::GameObject& g = gameObject();
    g.setPosition(merkez + tb::rotate(dönüş, g.position() - merkez));
    g.setRotation(dönüş * g.rotation());
}
