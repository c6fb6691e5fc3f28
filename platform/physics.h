// Kinematic bodies, colliders and trigger volumes.
//
// A Rigidbody moves its object by velocity x frame time in the physics step.
// Colliders (box, capsule) carry their object's tag. A trigger collider reports
// each entry once, with the entering collider, to the components of its object
// (onTriggerEnter). A trigger is swept from its pose at the previous step to
// its pose now, so nothing it passes through between two frames is missed, and
// the entries of one step are reported in the order they happen along the sweep.
//
// Only colliders that are enabled on an active object take part. One switched
// back on starts afresh from where it is, and enters again what it overlaps; a
// collider never meets the other colliders of its own object.
#pragma once

#include <cstdint>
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
    void onEnable() override;
    void onDestroy() override;
    const std::string& tag() const;

protected:
    enum class Shape : uint8_t { Box, Capsule };
    explicit Collider(Shape s) : shape_(s) {}
    // A clone starts afresh: no sweep history, no overlaps of its source.
    Collider(const Collider& o) : Component(o), isTrigger(o.isTrigger), shape_(o.shape_) {}

private:
    friend class Physics;
    Shape shape_;
    uint64_t order_ = 0;  // registration order: settles entries at the same point of a sweep
    // The world pose at the end of the last step it took part in since it
    // was last switched on: where its next sweep starts.
    bool hasPrevPose_ = false;
    Vec3 prevPosition_;
    Quat prevRotation_;
    // Trigger state: the colliders it overlaps now.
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
    // Most sub-steps one pair is tested at along a sweep.
    static constexpr int maxSubsteps = 256;

    // Moves the bodies, then sweeps the triggers and reports their entries.
    void step(float dt);

private:
    friend class Rigidbody;
    friend class Collider;

    // The rigid motion of one collider over a step: from its previous pose to
    // its pose now, as a turn about a fixed axis plus a slide along it, so a
    // placement orbiting a far point follows the arc rather than the chord.
    struct Sweep {
        Vec3 p0, p1;
        Quat q0, q1;
        bool moving = false;
        bool screw = false;  // false: position lerp, rotation nlerp (turn too small for an axis)
        Vec3 axis, pivot;
        float angle = 0;  // radians
        float slide = 0;  // along the axis
        float reach = 0;  // no point of the collider moves farther than this
        void place(Vec3 from, Quat fromRot, Vec3 to, Quat toRot, Vec3 boundCenter, float boundRadius);
        void at(float t, Vec3& p, Quat& q) const;
    };

    // A collider taking part in a step.
    struct Live {
        Collider* c;
        Sweep sweep;
        Vec3 boundCenter;   // in the world, at the start of the sweep
        float boundRadius;  // holds the collider all along its sweep
        float thickness;    // half its thinnest width: sets how far apart box samples may be
    };

    struct Entry {
        float t;  // where along the sweep the contact starts
        Collider* trigger;
        Collider* other;
        bool staysIn;  // still overlapping at the end of the sweep
    };

    struct Bound {
        Vec3 center;      // in the object's space
        float radius;     // a ball about it that holds the shape
        float thickness;  // half the shape's thinnest width
    };
    static Bound boundOf(const Collider& c);
    struct Solid;  // a collider placed in the world
    static Solid solidAt(const Collider& c, Vec3 p, Quat q);
    static Solid solidAt(const Live& l, float t);
    static bool overlap(const Solid& x, const Solid& y);
    static float separation(const Solid& x, const Solid& y);
    static bool touchingAt(const Live& x, const Live& y, float t);
    static bool findEntry(const Live& trigger, const Live& other, Entry& e);
    static bool sampleBoxes(const Live& trigger, const Live& other, float& before, float& hit);
    static bool advance(const Live& trigger, const Live& other, float& before, float& hit);
    static float narrow(const Live& trigger, const Live& other, float before, float hit);

    void forget(Collider& c);
    void remove(Collider& c);
    // The parts of a step, in order.
    void moveBodies(float dt);
    void gather();
    void findEntries();
    void order();
    void report();
    void rememberPoses();

    std::vector<Rigidbody*> bodies_;
    std::vector<Collider*> colliders_;  // every awake one, on or off
    uint64_t nextOrder_ = 1;
    // Scratch, kept between steps so a step allocates nothing once warm.
    std::vector<Live> live_;
    std::vector<Entry> entries_;
};

}  // namespace tb
