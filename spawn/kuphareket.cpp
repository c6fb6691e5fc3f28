#include "spawn/kuphareket.h"

#include "platform/engine.h"

void küphareket::start() {
    tb::Vec3 p = gameObject().position();
    tb::Vec3 q = yön->position();
    dir = tb::normalized(p - q);
    hız = tb::Vec3{-kHız * dir.x, -kHız * dir.y, -kHız * dir.z};
}

void küphareket::update() {
    if (!gameObject().activeInHierarchy()) return;
    rb->velocity = hız;
}

tb::Routine küphareket::kapa() {
    co_await tb::seconds(kÖmür);
    if (gameObject().activeInHierarchy()) gameObject().setActive(false);
}

void küphareket::oynat() { startRoutine(kapa()); }
