#include "platform/physics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/engine.h"

namespace tb {

namespace {
template <class T>
void erase(std::vector<T*>& v, T* x) {
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

Vec3 absolute(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

// A turn of `rad` radians about the unit vector `axis`.
Quat turn(Vec3 axis, float rad) {
    float s = sinf(rad * 0.5f);
    return {axis.x * s, axis.y * s, axis.z * s, cosf(rad * 0.5f)};
}

// Below this turn (radians) the screw axis is ill-conditioned; a straight
// lerp then strays from the arc by under a millionth of its radius.
constexpr float minScrewAngle = 1e-3f;

// Squared distance from the point x to the box |x_k| <= e_k.
float pointBoxDist2(const float x[3], const float e[3]) {
    float d2 = 0;
    for (int k = 0; k < 3; ++k) {
        float out = std::fabs(x[k]) - e[k];
        if (out > 0) d2 += out * out;
    }
    return d2;
}

// Squared distance from the segment a + s d, s in [0, 1], to the box |x_k| <= e_k.
// It is convex in s and a single quadratic between the points where the segment
// crosses a face plane, so each piece is minimised exactly.
float segmentBoxDist2(const float a[3], const float d[3], const float e[3]) {
    float cuts[8];
    int n = 0;
    cuts[n++] = 0;
    cuts[n++] = 1;
    for (int k = 0; k < 3; ++k) {
        if (d[k] == 0) continue;
        for (float face : {-e[k], e[k]}) {
            float s = (face - a[k]) / d[k];
            if (s > 0 && s < 1) cuts[n++] = s;
        }
    }
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && cuts[j] < cuts[j - 1]; --j) std::swap(cuts[j], cuts[j - 1]);
    float best = std::numeric_limits<float>::infinity();
    for (int i = 0; i + 1 < n; ++i) {
        // On this piece the faces the segment lies beyond are those its middle does.
        float lo = cuts[i], hi = cuts[i + 1], mid = 0.5f * (lo + hi);
        float num = 0, den = 0;
        for (int k = 0; k < 3; ++k) {
            float x = a[k] + mid * d[k];
            float face;
            if (x > e[k])
                face = e[k];
            else if (x < -e[k])
                face = -e[k];
            else
                continue;
            num += d[k] * (a[k] - face);
            den += d[k] * d[k];
        }
        float s = den > 0 ? std::clamp(-num / den, lo, hi) : lo;
        float x[3] = {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]};
        best = std::min(best, pointBoxDist2(x, e));
    }
    return best;
}

// Squared distance between the segments p1 q1 and p2 q2.
float segmentSegmentDist2(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2) {
    Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    float a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    constexpr float tiny = 1e-12f;
    float s = 0, t = 0;
    if (a <= tiny && e <= tiny) return dot(r, r);
    if (a <= tiny) {
        t = std::clamp(f / e, 0.0f, 1.0f);
    } else {
        float c = dot(d1, r);
        if (e <= tiny) {
            s = std::clamp(-c / a, 0.0f, 1.0f);
        } else {
            float b = dot(d1, d2);
            float denom = a * e - b * b;
            // Parallel segments: any s will do, the clamps below find the pair.
            s = denom > 1e-7f * a * e ? std::clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
            t = (b * s + f) / e;
            if (t < 0) {
                t = 0;
                s = std::clamp(-c / a, 0.0f, 1.0f);
            } else if (t > 1) {
                t = 1;
                s = std::clamp((b - c) / a, 0.0f, 1.0f);
            }
        }
    }
    Vec3 gap = (p1 + d1 * s) - (p2 + d2 * t);
    return dot(gap, gap);
}
}  // namespace

void Rigidbody::awake() { engine().physics().bodies_.push_back(this); }
void Rigidbody::onDestroy() { erase(engine().physics().bodies_, this); }

void Collider::awake() {
    Physics& p = engine().physics();
    order_ = p.nextOrder_++;
    p.colliders_.push_back(this);
    // Room up front, so a step in play allocates nothing.
    if (p.live_.capacity() < p.colliders_.size()) p.live_.reserve(2 * p.colliders_.size());
    if (p.entries_.capacity() < 64) p.entries_.reserve(64);
}

// Each time it is switched on it starts afresh, from where it is then: no
// sweep from where it was last, no overlaps, so it can enter again.
void Collider::onEnable() { engine().physics().forget(*this); }
void Collider::onDestroy() { engine().physics().remove(*this); }

const std::string& Collider::tag() const { return gameObject().tag; }

// A collider placed in the world: a box's centre, axes and half extents, or a
// capsule's ends and radius.
struct Physics::Solid {
    bool box;
    Vec3 center;
    Vec3 axes[3];
    float half[3];
    Vec3 a, b;
    float radius;
};

Physics::Solid Physics::solidAt(const Collider& c, Vec3 p, Quat q) {
    Solid out{};
    out.box = c.shape_ == Collider::Shape::Box;
    if (out.box) {
        auto& box = static_cast<const BoxCollider&>(c);
        Vec3 e = absolute(box.halfExtents);
        out.center = p + rotate(q, box.center);
        out.axes[0] = rotate(q, {1, 0, 0});
        out.axes[1] = rotate(q, {0, 1, 0});
        out.axes[2] = rotate(q, {0, 0, 1});
        out.half[0] = e.x;
        out.half[1] = e.y;
        out.half[2] = e.z;
    } else {
        auto& cap = static_cast<const CapsuleCollider&>(c);
        out.a = p + rotate(q, cap.a);
        out.b = p + rotate(q, cap.b);
        out.radius = std::max(cap.radius, 0.0f);
    }
    return out;
}

// A sphere around the collider in its object's space, and half its thinnest width.
Physics::Bound Physics::boundOf(const Collider& c) {
    if (c.shape_ == Collider::Shape::Box) {
        auto& box = static_cast<const BoxCollider&>(c);
        Vec3 e = absolute(box.halfExtents);
        return {box.center, length(e), std::min({e.x, e.y, e.z})};
    }
    auto& cap = static_cast<const CapsuleCollider&>(c);
    float r = std::max(cap.radius, 0.0f);
    return {(cap.a + cap.b) * 0.5f, length(cap.b - cap.a) * 0.5f + r, r};
}

namespace {
// Separating axes between two oriented boxes: three faces of each, nine edge pairs.
template <class Solid>
bool boxesOverlap(const Solid& A, const Solid& B) {
    // Nearly parallel edges give a near-zero cross axis; the slack keeps it from separating.
    constexpr float slack = 1e-6f;
    float R[3][3], AR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            R[i][j] = dot(A.axes[i], B.axes[j]);
            AR[i][j] = std::fabs(R[i][j]) + slack;
        }
    Vec3 d = B.center - A.center;
    float t[3] = {dot(d, A.axes[0]), dot(d, A.axes[1]), dot(d, A.axes[2])};
    const float* a = A.half;
    const float* b = B.half;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(t[i]) > a[i] + b[0] * AR[i][0] + b[1] * AR[i][1] + b[2] * AR[i][2]) return false;
    for (int j = 0; j < 3; ++j) {
        float tj = t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j];
        if (std::fabs(tj) > b[j] + a[0] * AR[0][j] + a[1] * AR[1][j] + a[2] * AR[2][j]) return false;
    }
    for (int i = 0; i < 3; ++i) {
        int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            float ra = a[i1] * AR[i2][j] + a[i2] * AR[i1][j];
            float rb = b[j1] * AR[i][j2] + b[j2] * AR[i][j1];
            if (std::fabs(t[i2] * R[i1][j] - t[i1] * R[i2][j]) > ra + rb) return false;
        }
    }
    return true;
}

// Squared distance from a capsule's segment to a box, in the box's own axes.
template <class Solid>
float capsuleBoxDist2(const Solid& box, const Solid& cap) {
    Vec3 rel = cap.a - box.center, dir = cap.b - cap.a;
    float a[3], d[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = dot(rel, box.axes[k]);
        d[k] = dot(dir, box.axes[k]);
    }
    return segmentBoxDist2(a, d, box.half);
}
}  // namespace

bool Physics::overlap(const Solid& x, const Solid& y) {
    if (x.box && y.box) return boxesOverlap(x, y);
    if (!x.box && !y.box) {
        float r = x.radius + y.radius;
        return segmentSegmentDist2(x.a, x.b, y.a, y.b) <= r * r;
    }
    const Solid& cap = x.box ? y : x;
    return capsuleBoxDist2(x.box ? x : y, cap) <= cap.radius * cap.radius;
}

// How far apart the surfaces are (0 or less when touching); a negative
// number too for two boxes, whose distance is not worked out.
float Physics::separation(const Solid& x, const Solid& y) {
    if (x.box && y.box) return -1;
    if (!x.box && !y.box) return std::sqrt(segmentSegmentDist2(x.a, x.b, y.a, y.b)) - x.radius - y.radius;
    const Solid& cap = x.box ? y : x;
    return std::sqrt(capsuleBoxDist2(x.box ? x : y, cap)) - cap.radius;
}

void Physics::Sweep::place(Vec3 from, Quat fromRot, Vec3 to, Quat toRot, Vec3 boundCenter,
                           float boundRadius) {
    p0 = from;
    p1 = to;
    screw = false;
    angle = slide = reach = 0;
    if (fromRot == toRot) {
        // Flying blocks only slide: no turn to work out.
        q0 = q1 = normalized(toRot);
        moving = !(from == to);
        reach = length(p1 - p0);
        return;
    }
    q0 = normalized(fromRot);
    q1 = normalized(toRot);
    moving = true;
    Quat d = q1 * conjugate(q0);
    if (d.w < 0) d = {-d.x, -d.y, -d.z, -d.w};  // the short way round
    Vec3 v{d.x, d.y, d.z};
    float s = length(v);
    angle = 2.0f * atan2f(s, d.w);
    if (angle < minScrewAngle) {
        reach = length(p1 - p0) + angle * (length(boundCenter) + boundRadius);
        return;
    }
    // Chasles: the motion x -> d x + c is a turn about an axis through `pivot`
    // and a slide along it.
    screw = true;
    axis = v * (1.0f / s);
    Vec3 c = p1 - rotate(d, p0);
    slide = dot(c, axis);
    Vec3 flat = c - axis * slide;
    pivot = (flat + cross(axis, flat) * (1.0f / tanf(angle * 0.5f))) * 0.5f;
    Vec3 r = p0 + rotate(q0, boundCenter) - pivot;
    r -= axis * dot(r, axis);
    reach = angle * (length(r) + boundRadius) + std::fabs(slide);
}

void Physics::Sweep::at(float t, Vec3& p, Quat& q) const {
    if (!moving || t >= 1) {
        p = p1;
        q = q1;
        return;
    }
    if (!screw) {
        p = p0 + (p1 - p0) * t;
        Quat b = q1;
        if (q0.x * b.x + q0.y * b.y + q0.z * b.z + q0.w * b.w < 0) b = {-b.x, -b.y, -b.z, -b.w};
        q = normalized(Quat{q0.x + (b.x - q0.x) * t, q0.y + (b.y - q0.y) * t, q0.z + (b.z - q0.z) * t,
                            q0.w + (b.w - q0.w) * t});
        return;
    }
    Quat r = turn(axis, angle * t);
    p = pivot + rotate(r, p0 - pivot) + axis * (slide * t);
    q = r * q0;
}

Physics::Solid Physics::solidAt(const Live& l, float t) {
    Vec3 p;
    Quat q;
    l.sweep.at(t, p, q);
    return solidAt(*l.c, p, q);
}

bool Physics::touchingAt(const Live& x, const Live& y, float t) {
    return overlap(solidAt(x, t), solidAt(y, t));
}

// Whether the trigger comes to overlap the other collider during the step;
// if so, `e` has where along the sweep it first does.
bool Physics::findEntry(const Live& trigger, const Live& other, Entry& e) {
    // Far apart all along: the balls that hold their sweeps do not meet.
    Vec3 gap = trigger.boundCenter - other.boundCenter;
    float reach = trigger.boundRadius + other.boundRadius;
    if (dot(gap, gap) > reach * reach) return false;
    bool boxes = trigger.c->shape_ == Collider::Shape::Box && other.c->shape_ == Collider::Shape::Box;
    float before = 0, hit = 0;
    if (!(boxes ? sampleBoxes(trigger, other, before, hit) : advance(trigger, other, before, hit)))
        return false;
    e.t = hit > 0 ? narrow(trigger, other, before, hit) : 0;
    e.staysIn = hit >= 1 || touchingAt(trigger, other, 1);
    return true;
}

// Two boxes at samples no farther apart than half the pair's thinnest overlap
// depth, so a pass through the body of the other always lands on a sample.
// They touch at `hit` and not at `before`, the sample before it.
bool Physics::sampleBoxes(const Live& x, const Live& y, float& before, float& hit) {
    float spacing = 0.5f * (x.thickness + y.thickness);
    float steps = (x.sweep.reach + y.sweep.reach) / spacing;
    int n = steps < float(maxSubsteps) ? std::max(1, int(std::ceil(steps))) : maxSubsteps;
    before = 0;
    for (int i = 0; i <= n; ++i) {
        hit = float(i) / float(n);
        if (touchingAt(x, y, hit)) return true;
        before = hit;
    }
    return false;
}

// With a distance to go by: no two points come closer faster than the sum of
// the reaches, so the sweep can leap ahead by the gap over that sum and never
// step over a contact. They touch at `hit` and not at `before`.
bool Physics::advance(const Live& x, const Live& y, float& before, float& hit) {
    const float closing = x.sweep.reach + y.sweep.reach;
    float s = 0;
    before = 0;
    for (int i = 0; i <= maxSubsteps; ++i) {
        Solid sx = solidAt(x, s), sy = solidAt(y, s);
        float gap = separation(sx, sy);
        if (gap <= 0 && overlap(sx, sy)) {
            hit = s;
            return true;
        }
        // What is left of the sweep cannot close the gap: no contact ahead.
        if (s >= 1 || closing <= 0 || gap > closing * (1 - s)) return false;
        before = s;
        s = std::min(1.0f, s + std::max(gap / closing, 1.0f / float(maxSubsteps)));
    }
    return false;
}

// Where between `before` (apart) and `hit` (touching) the contact starts.
float Physics::narrow(const Live& x, const Live& y, float before, float hit) {
    float lo = before, hi = hit;
    for (int k = 0; k < 20; ++k) {
        float mid = 0.5f * (lo + hi);
        (touchingAt(x, y, mid) ? hi : lo) = mid;
    }
    return hi;
}

// Its sweep history, and its overlaps either way round.
void Physics::forget(Collider& c) {
    c.hasPrevPose_ = false;
    c.overlapping_.clear();
    for (Collider* o : colliders_) erase(o->overlapping_, &c);
}

void Physics::remove(Collider& c) {
    erase(colliders_, &c);
    forget(c);
    // A handler may destroy at once (a scene loaded from it): its later entries go.
    for (Entry& e : entries_) {
        if (e.trigger == &c) e.trigger = nullptr;
        if (e.other == &c) e.other = nullptr;
    }
}

// In order: the bodies move, the colliders are swept from where the last step
// left them to where they are now, the triggers' entries are found, put in
// the order of the sweep and reported; then, if handlers ran, the poses they
// left are where the next sweeps start.
void Physics::step(float dt) {
    moveBodies(dt);
    gather();
    findEntries();
    if (entries_.empty()) return;  // no handler runs: the poses gathered stay where the next sweeps start
    order();
    report();
    rememberPoses();
    entries_.clear();
}

void Physics::moveBodies(float dt) {
    for (Rigidbody* b : bodies_) {
        GameObject& g = b->gameObject();
        if (g.activeInHierarchy()) g.setPosition(g.position() + b->velocity * dt);
    }
}

// Every collider that is on, swept from where the last step left it to where
// it is now.
void Physics::gather() {
    live_.clear();
    for (Collider* c : colliders_) {
        if (!c->isActiveAndEnabled()) continue;
        Vec3 position;
        Quat rotation;
        c->gameObject().worldPose(position, rotation);
        if (!c->hasPrevPose_) c->prevPosition_ = position, c->prevRotation_ = rotation;
        const Bound b = boundOf(*c);
        Live& l = live_.emplace_back();
        l.c = c;
        l.sweep.place(c->prevPosition_, c->prevRotation_, position, rotation, b.center, b.radius);
        l.boundCenter = l.sweep.p0 + rotate(l.sweep.q0, b.center);
        l.boundRadius = b.radius + l.sweep.reach;
        l.thickness = b.thickness;
        c->prevPosition_ = position;
        c->prevRotation_ = rotation;
        c->hasPrevPose_ = true;
    }
}

// Each trigger against every other live collider: overlaps that ended are
// dropped, new ones become entries.
void Physics::findEntries() {
    entries_.clear();
    for (const Live& tr : live_) {
        if (!tr.c->isTrigger) continue;
        std::vector<Collider*>& in = tr.c->overlapping_;
        // Room for every collider there is, made when the scene was: play allocates nothing.
        in.reserve(colliders_.size());
        for (const Live& ot : live_) {
            if (&ot.c->gameObject() == &tr.c->gameObject()) continue;
            auto held = std::find(in.begin(), in.end(), ot.c);
            if (held != in.end()) {
                if (!touchingAt(tr, ot, 1)) in.erase(held);
                continue;
            }
            Entry e{0, tr.c, ot.c, false};
            if (findEntry(tr, ot, e)) entries_.push_back(e);
        }
    }
}

// The entries in the order they happen along the sweep, and in the order the
// colliders were made for entries at the same point.
void Physics::order() {
    std::sort(entries_.begin(), entries_.end(), [](const Entry& x, const Entry& y) {
        if (x.t != y.t) return x.t < y.t;
        if (x.trigger->order_ != y.trigger->order_) return x.trigger->order_ < y.trigger->order_;
        return x.other->order_ < y.other->order_;
    });
}

void Physics::report() {
    // Handlers may switch colliders off, destroy them or make new ones: the
    // entries are indexed (never grown here) and a destroyed side reads as null.
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (!e.trigger || !e.other) continue;
        if (!e.trigger->isTrigger || !e.trigger->isActiveAndEnabled() || !e.other->isActiveAndEnabled())
            continue;
        if (e.staysIn) e.trigger->overlapping_.push_back(e.other);
        for (size_t k = 0;; ++k) {
            if (!e.trigger || !e.other) break;
            GameObject& g = e.trigger->gameObject();
            if (k >= g.componentCount()) break;
            if (Component* c = g.componentAt(k)) c->onTriggerEnter(*e.other);
        }
    }
}

// The next sweeps start from where the handlers left things.
void Physics::rememberPoses() {
    for (Collider* c : colliders_) {
        if (!c->isActiveAndEnabled()) continue;
        c->gameObject().worldPose(c->prevPosition_, c->prevRotation_);
        c->hasPrevPose_ = true;
    }
}

}  // namespace tb
