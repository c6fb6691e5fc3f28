#include "platform/physics.h"

#include <algorithm>

#include "platform/engine.h"

namespace tb {

namespace {
template <class T>
void erase(std::vector<T*>& v, T* x) {
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}
}  // namespace

void Rigidbody::awake() { engine().physics().bodies_.push_back(this); }
void Rigidbody::onDestroy() { erase(engine().physics().bodies_, this); }

void Collider::awake() { engine().physics().colliders_.push_back(this); }
void Collider::onDestroy() { erase(engine().physics().colliders_, this); }

const std::string& Collider::tag() const { return gameObject().tag; }

void Physics::step(float dt) {
    for (Rigidbody* b : bodies_) {
        GameObject& g = b->gameObject();
        if (!g.activeInHierarchy()) continue;
        g.setPosition(g.position() + b->velocity * dt);
    }
}

}  // namespace tb
