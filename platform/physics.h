// Kinematic bodies, colliders and trigger volumes.
//
// A Rigidbody moves its object by velocity x frame time in the physics step.
// Colliders (box, capsule) carry their object's tag. A trigger collider reports
// each entry once, with the entering collider, to the components of its object
// (onTriggerEnter). A trigger is swept from its pose at the previous step to
// its pose now, so nothing it passes through between two frames is missed, and
// the entries of one step are reported in the order they happen along the sweep.
//
// Only colliders that are enabled on an active object take part. Switching one
// off forgets its overlaps, so it can enter again once it is back; a collider
// never meets the other colliders of its own object.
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

namespace detail {
// What a world pose is made of: the parent's world pose and the object's own
// local one. Kept so, a collider far from every trigger need never be posed:
// its pose is only worked out when a sweep needs it.
struct PoseInputs {
    Vec3 parentPosition;
    Quat parentRotation;
    Vec3 localPosition;
    Quat localRotation;
    bool root = true;
    void pose(Vec3& position, Quat& rotation) const;
};
}  // namespace detail

class Collider : public Component {
public:
    bool isTrigger = false;
    void awake() override;
    void onEnable() override;
    void onDisable() override;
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
    uint64_t order_ = 0;   // registration order: settles entries at the same point of a sweep
    bool listed_ = false;  // in the physics' active list
    // Pose at the end of the previous step, where the next sweep starts.
    bool hasPrevPose_ = false;
    detail::PoseInputs prev_;
    // prev_ worked out, when it was (a collider near a trigger is posed each step).
    bool prevPosed_ = false;
    Vec3 prevPosition_;
    Quat prevRotation_;
    // Which sync of its run it was last brought in by (0: none since it was
    // last forgotten), so a run made again with just the same colliders can
    // carry on from where it was.
    uint64_t runStamp_ = 0;
    // Where the bound's centre lies from the parent's origin, worked out
    // under the run's sync of this stamp: for a closer look near a trigger.
    uint64_t nearStamp_ = 0;
    Vec3 nearOffset_;
    // The shape's bounding sphere, worked out again only when the shape's
    // fields are no longer those it was worked out from.
    struct Bound {
        Vec3 center;
        float radius = 0, thickness = 0;
        float centerLength = 0;
        float key[7] = {};
        bool valid = false;
    };
    Bound bound_;
    // How far from its parent's origin (its own, for a root) any point of it
    // may lie, whatever the turns; for the local position in prev_.
    float reach_ = 0;
    bool reachValid_ = false;
    // A capsule's ends where the step left them, posed as the sweep poses
    // them: the next step's starting ends.
    bool endsValid_ = false;
    Vec3 endA_, endB_;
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
        void place(const Vec3& from, const Quat& fromRot, const Vec3& to, const Quat& toRot,
                   const Vec3& boundCenter, float boundRadius);
        void at(float t, Vec3& p, Quat& q) const;
    };

    struct Live {
        // Left unset: a step sets what it reads of each (a far collider's
        // sweep, an unswept trigger's), so nothing is cleared for nothing.
        // The vectors' own defaults would clear them all the same: each sits
        // alone in a union, which leaves its member as it finds it.
        Live() {}
        Collider* c;
        // A trigger's sweep and bound are worked out when a pair first needs
        // them (placed), which may be from a pair's const look.
        union { mutable Sweep sweep; };
        float thickness;  // half its thinnest width: sets how far apart sweep samples may be
        union { Vec3 position; };  // its pose now
        union { Quat rotation; };
        union { mutable Vec3 boundCenter; };  // in the world, at the start of the sweep
        mutable float boundRadius;            // holds the collider all along its sweep
        mutable bool placed;
        bool far;  // nowhere near a trigger this step
        // A trigger's sweep waits until a pair needs it: until then what it
        // needs is kept here. Near means within a looser bound that costs
        // less: a segment with a radius (a point, for a ball).
        union { Vec3 envA; };
        union { Vec3 envB; };
        float envRadius;
        union { Vec3 envCenter; };  // and a ball around all of it, to turn most away cheaply
        float envBall;
        union { Vec3 prevPosition; };
        union { Quat prevRotation; };
        union { Vec3 center; };
        float radius;
    };

    // Where along the sweep an entry happens is only needed to put the
    // entries of one step in order: it is found first as a bracket, between
    // a sample without contact and one with, and narrowed down only when
    // another entry's bracket overlaps it.
    struct Entry {
        float t = 0;  // once settled, where the contact starts; else the bracket's end
        Collider* trigger = nullptr;
        Collider* other = nullptr;
        bool staysIn = false;  // still overlapping at the end of the sweep
        bool settled = true;
        float before = 0;  // the bracket's start
        const Live* triggerLive = nullptr;
        const Live* otherLive = nullptr;
    };

    struct Solid;  // a collider placed in the world
    struct Sampler;
    static void solidAt(const Collider& c, Vec3 p, Quat q, Solid& out);
    static bool overlap(const Solid& x, const Solid& y);
    static float separation(const Solid& x, const Solid& y);
    static float capsuleBoxDist2(const Solid& box, const Solid& cap);
    static bool capsuleBoxWithin(const Solid& box, const Solid& cap, float r2);
    static bool apartFromTheStart(const Live& x, const Live& y, float closing);
    static bool advanceToEntry(const Live& trigger, const Live& other, Entry& e);
    static void bracketEntry(const Live& trigger, const Live& other, float before, float hit, Entry& e);
    static void settle(Entry& e);
    void order();
    // A sphere around the collider in its object's space, and half its thinnest width.
    static void measure(const Collider& c, Vec3& center, float& radius, float& thickness);
    static const Collider::Bound& boundOf(Collider& c);
    static bool touchingAt(const Live& x, const Live& y, float t);

    void forget(Collider& c);
    void remove(Collider& c);
    // The steps of a step, in order.
    void moveBodies(float dt);
    static void moveChild(GameObject& g, Vec3 velocity, float dt);
    void gather();
    void addLive(Collider& c, const detail::PoseInputs& now);
    static void place(const Live& l);
    static bool outsideEnvelope(const Live& trigger, const Live& other);
    bool farFromTriggers(const Live& l, Vec3 prevPosition, Quat prevRotation, Vec3 center, float radius) const;
    struct ParentPose;
    static detail::PoseInputs inputsOf(const GameObject& g, ParentPose& parent);
    bool slidFar(Collider& c, ParentPose& parent, const Live* triggers) const;
    bool farFrom(Vec3 at, Vec3 from, float reach, const Live* triggers) const;
    static float ballReach(const Collider::Bound& b);
    static bool boundHolds(const Collider& c);
    // Runs of active_ that share a parent, in its order; a root collider is a
    // run of its own. A run whose colliders all slid far with their parent
    // keeps what they slid from, so the next step tests the run once.
    struct Run {
        uint32_t first = 0, count = 0;
        bool root = false;
        bool synced = false;  // every collider's prev_ is `from`, `turn` and its own local pose
        bool boxes = false;   // all of them boxes
        float reach = 0;      // each one's reach_
        Vec3 from;
        Quat turn;
        uint64_t stamp = 0;  // the runStamp_ its colliders were given when it synced
    };
    bool allListedOn();
    void makeRuns();
    void keepSyncedRuns();
    bool gatherOne(Collider& c, ParentPose& parent, bool held, const Live* triggers);
    void syncRun(Run& r);
    bool runSlidFar(Run& r, ParentPose& parent, const Live* triggers);
    uint32_t nearKidsSlidFar(const Run& r, const GameObject* p, Vec3 at, const Live* triggers);
    static bool inBall(Vec3 p, float radius, const Live& t);
    void findEntries();
    void report();
    void rememberPosesAfterHandlers();
    // Whether the trigger comes to overlap the other collider during the
    // step; if so, `e` brackets where along the sweep it first does.
    static bool findEntry(const Live& trigger, const Live& other, Entry& e);

    std::vector<Rigidbody*> bodies_;
    // Those on active objects, made again after any object switched on or off.
    std::vector<Rigidbody*> moving_;
    uint64_t movingSeen_ = ~uint64_t(0);
    std::vector<Collider*> colliders_;
    // Those enabled on active objects: the only ones a step looks at.
    std::vector<Collider*> active_;
    uint64_t activeVersion_ = 0;  // counts changes to active_
    std::vector<Run> runs_;
    std::vector<Run> oldRuns_;  // scratch: the runs before they were made again
    uint64_t runsVersion_ = ~uint64_t(0);
    uint64_t nextStamp_ = 1;
    // Whether every collider in active_ was found enabled on an active object
    // when the activations and active_ were last as they are now.
    bool allOn_ = false;
    uint64_t onSeenActivations_ = ~uint64_t(0);
    uint64_t onSeenVersion_ = ~uint64_t(0);
    uint64_t nextOrder_ = 1;
    // Scratch, kept between steps so a step allocates nothing once warm.
    std::vector<Live> live_;
    std::vector<Entry> entries_;
};

}  // namespace tb
