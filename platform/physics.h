// Kinematic bodies, colliders and trigger volumes.
//
// A Rigidbody moves its object by velocity x frame time in the physics step.
// Colliders (box, capsule) carry their object's tag. A trigger collider reports
// each entry once, with the entering collider, to the components of its object
// (onTriggerEnter). A trigger is swept from its pose at the previous step to
// its pose now, so nothing it passes through between two frames is missed, and
// the entries of one step are reported in the order they happen along the sweep.
#pragma once

#include <vector>

#include "platform/object.h"

namespace tb {

class Rigidbody : public Component {
public:
    Vec3 velocity;
    void awake() override;
    void onDestroy() override;
};

class Collider : public Component {
public:
    bool isTrigger = false;
    void awake() override;
    void onDestroy() override;
    const std::string& tag() const;

protected:
    enum class Shape : uint8_t { Box, Capsule };
    explicit Collider(Shape s) : shape_(s) {}
    Collider(const Collider&) = default;

private:
    friend class Physics;
    Shape shape_;
    // Trigger state: pose at the previous step and what overlaps it now.
    bool hasPrevPose_ = false;
    Vec3 prevPosition_;
    Quat prevRotation_;
    std::vector<Collider*> overlapping_;
};

class BoxCollider : public Collider {
public:
    Vec3 center;
    Vec3 halfExtents{0.5f, 0.5f, 0.5f};
    BoxCollider() : Collider(Shape::Box) {}
    BoxCollider(Vec3 c, Vec3 half) : Collider(Shape::Box), center(c), halfExtents(half) {}
};

// A segment from a to b (in the object's space) with a radius; a = b is a sphere.
class CapsuleCollider : public Collider {
public:
    Vec3 a, b;
    float radius = 0.5f;
    CapsuleCollider() : Collider(Shape::Capsule) {}
    CapsuleCollider(Vec3 a_, Vec3 b_, float r) : Collider(Shape::Capsule), a(a_), b(b_), radius(r) {}
};

class Physics {
public:
    // Moves the bodies, then sweeps the triggers and reports their entries.
    void step(float dt);

private:
    friend class Rigidbody;
    friend class Collider;
    std::vector<Rigidbody*> bodies_;
    std::vector<Collider*> colliders_;
    std::vector<Collider*> triggers_;
};

}  // namespace tb
