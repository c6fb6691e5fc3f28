// Objects and components: their own state, placement and hierarchy. What
// needs the object table (registering, starting, routines) is the engine's.
#include "platform/object.h"

#include <algorithm>
#include <cassert>

#include "platform/engine.h"

namespace tb {

// Keeps each object's active state and world placement in step with its parent links, and runs
// component hooks when that state changes. setActive and setParent both end in refreshActive,
// which carries the result down the children, while setEnabled handles a single component. Only
// local placement is stored, so world poses are worked out by climbing the parents on each call.
ObjRef::ObjRef(GameObject& g) : id_(g.id()) {}
ObjRef::ObjRef(GameObject* g) : id_(g ? g->id() : ObjectId{}) {}

void Component::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    // The flag is already stored, so an awoken component on an inactive object gets its onEnable
    // later, from refreshActive.
    if (!owner_ || !owner_->activeInHierarchy() || !awoken_ || destroyed_) return;
    if (on)
        onEnable();
    else
        onDisable();
}

void Component::update() {
    wantsUpdate_ = false;
    if (owner_) owner_->engine_->scene_.updateDropped = true;
}

void Component::startRoutine(Routine r) { owner_->engine_->startRoutine(*this, std::move(r)); }

void GameObject::attach(std::unique_ptr<Component> c) {
    c->owner_ = this;
    // Must equal the component's place in components_, where Ref<T>::get() looks it up, so it is
    // taken before the push.
    c->index_ = uint32_t(components_.size());
    Component& ref = *c;
    components_.push_back(std::move(c));
    engine_->registerComponent(ref);
}

void GameObject::setActive(bool on) {
    if (activeSelf_ == on) return;
    activeSelf_ = on;
    refreshActive(parent_ ? parent_->activeInHierarchy_ : true);
}

void GameObject::refreshActive(bool parentActive) {
    bool now = activeSelf_ && parentActive && !template_;
    // Children depend on this object only through activeInHierarchy_, so an unchanged value ends
    // the walk here.
    if (now == activeInHierarchy_) return;
    activeInHierarchy_ = now;
    if (now) {
        for (auto& c : components_)
            if (c->enabled_ && c->awoken_ && !c->destroyed_) c->onEnable();
    } else {
        for (auto& c : components_)
            if (c->enabled_ && c->awoken_ && !c->destroyed_) c->onDisable();
    }
    for (GameObject* child : children_) child->refreshActive(now);
}

void GameObject::worldPose(Vec3& p, Quat& q) const {
    if (!parent_) {
        p = localPosition;
        q = localRotation;
        return;
    }
    parent_->worldPose(p, q);
    // Needs q while it is still the parent's rotation: under an unrotated parent at (1,0,0), local
    // (0,2,0) gives (1,2,0).
    p = p + rotate(q, localPosition);
    q = q * localRotation;
}

Vec3 GameObject::position() const {
    Vec3 p;
    Quat q;
    worldPose(p, q);
    return p;
}

Quat GameObject::rotation() const { return parent_ ? parent_->rotation() * localRotation : localRotation; }

void GameObject::setPosition(Vec3 world) {
    if (!parent_) {
        localPosition = world;
        return;
    }
    Vec3 p;
    Quat q;
    parent_->worldPose(p, q);
    // Reverses the step in worldPose(); the conjugate undoes a rotation only for a unit
    // quaternion.
    localPosition = rotate(conjugate(q), world - p);
}

void GameObject::setRotation(Quat world) {
    localRotation = parent_ ? conjugate(parent_->rotation()) * world : world;
}

void GameObject::setParent(GameObject* parent, bool keepWorld) {
    assert(parent != this && "GameObject::setParent(): an object cannot be its own parent");
    // Read before the links change, as both climb through the old parent.
    Vec3 p = position();
    Quat r = rotation();
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    }
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
    if (keepWorld) {
        setPosition(p);
        setRotation(r);
    }
    refreshActive(parent_ ? parent_->activeInHierarchy_ : true);
}

}  // namespace tb
