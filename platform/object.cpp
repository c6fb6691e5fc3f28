// Objects and components: their own state, placement and hierarchy. What
// needs the object table (registering, starting, routines) is the engine's.
#include "platform/object.h"

#include <algorithm>
#include <cassert>

#include "platform/engine.h"

namespace tb {

ObjRef::ObjRef(GameObject& g) : id_(g.id()) {}
ObjRef::ObjRef(GameObject* g) : id_(g ? g->id() : ObjectId{}) {}

// ---------------------------------------------------------------- components

void Component::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    if (owner_) {
        owner_->engine_->scene_.updatingDirty = true;
        if (on) owner_->engine_->scene_.startsDirty = true;
    }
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

// ---------------------------------------------------------------- objects

void GameObject::attach(std::unique_ptr<Component> c) {
    c->owner_ = this;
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
    if (now == activeInHierarchy_) return;
    activeInHierarchy_ = now;
    engine_->scene_.updatingDirty = true;
    ++detail::activations;
    if (now) {
        // A start can only be due for a component that has none yet: an
        // object of a pool shown again leaves the waiting list unread.
        bool unstarted = false;
        for (auto& c : components_) {
            unstarted = unstarted || !c->started_;
            if (c->enabled_ && c->awoken_ && !c->destroyed_) c->onEnable();
        }
        if (unstarted) engine_->scene_.startsDirty = true;
    } else {
        for (auto& c : components_)
            if (c->enabled_ && c->awoken_ && !c->destroyed_) c->onDisable();
    }
    for (GameObject* child : children_) child->refreshActive(now);
}

namespace {
// The pose of `g` in the world, from its root down: at each level the parent's
// pose turns and carries the child's local one, the same sums a walk up and
// back would do, without a call for each level.
void poseDown(const GameObject& g, Vec3& p, Quat& q) {
    constexpr int kDepth = 8;
    const GameObject* chain[kDepth];
    int n = 0;
    const GameObject* top = &g;
    while (top->parent() && n < kDepth) {
        chain[n++] = top;
        top = top->parent();
    }
    if (top->parent()) {
        poseDown(*top->parent(), p, q);  // deeper than the chain holds: the rest first
        p = p + rotate(q, top->localPosition);
        q = q * top->localRotation;
    } else {
        p = top->localPosition;
        q = top->localRotation;
    }
    while (n > 0) {
        const GameObject& c = *chain[--n];
        p = p + rotate(q, c.localPosition);
        q = q * c.localRotation;
    }
}
}  // namespace

Vec3 GameObject::positionUnder() const {
    Vec3 p;
    Quat q;
    const GameObject& up = *parent_;
    if (!up.parent_->parent_) {
        // Two levels down from a root, as the walk would have it.
        const GameObject& root = *up.parent_;
        p = root.localPosition + rotate(root.localRotation, up.localPosition);
        q = root.localRotation * up.localRotation;
    } else {
        poseDown(up, p, q);  // one walk up, not one for each of them
    }
    return p + rotate(q, localPosition);
}

GameObject::Pose GameObject::poseBelow() const {
    Pose pose;
    poseDown(*this, pose.position, pose.rotation);
    return pose;
}

Quat GameObject::rotationUnder() const { return parent_->rotation() * localRotation; }

void GameObject::setPositionBelow(Vec3 world) {
    localPosition = rotate(conjugate(parent_->rotation()), world - parent_->position());
}

void GameObject::setRotationBelow(Quat world) { localRotation = conjugate(parent_->rotation()) * world; }

void GameObject::setParent(GameObject* parent, bool keepWorld) {
    assert(parent != this && "GameObject::setParent(): an object cannot be its own parent");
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
