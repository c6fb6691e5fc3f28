#include "view/kameradonus.h"

#include "platform/engine.h"

void kameradonus::update() {
    // The centre is found again each frame, so the orbit follows a moving target.
    tb::GameObject& g = gameObject();
    tb::Vec3 p = g.position();
    tb::Quat q = g.rotation();
    tb::rotateAround(p, q, target->position() + vec, {0, 1, 0}, tb::deltaTime() * float(hiz));
    g.setPosition(p);
    g.setRotation(q);
}
