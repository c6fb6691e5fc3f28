#include "view/kameradonus.h"

#include "platform/engine.h"

void kameradonus::update() {
    // Found again each frame, so the orbit follows a moving target.
    const tb::Vec3 merkez = target->position() + vec;
    const float dt = tb::deltaTime();
    const tb::Quat dönüş = adım.get(dt, hiz, [](float t, int32_t r) {
        return tb::angleAxis(t * float(r), tb::Vec3{0, 1, 0});
    });
    tb::GameObject& g = gameObject();
    const tb::GameObject* up = g.parent();
    if (!up) {
        g.setPosition(merkez + tb::rotate(dönüş, g.position() - merkez));
        g.setRotation(dönüş * g.rotation());
        return;
    }
    // Only this object's own placement changes here, so the parent's pose is
    // taken once: the same sums position(), setPosition, rotation() and
    // setRotation each do from it.
    tb::Vec3 p;
    tb::Quat q;
    up->worldPose(p, q);
    const tb::Quat geri = tb::conjugate(q);
    const tb::Vec3 yeni = merkez + tb::rotate(dönüş, p + tb::rotate(q, g.localPosition) - merkez);
    g.localPosition = tb::rotate(geri, yeni - p);
    g.localRotation = geri * (dönüş * (q * g.localRotation));
}
