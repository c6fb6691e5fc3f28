#include "platform/physics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
    float s = std::sin(rad * 0.5f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(rad * 0.5f)};
}

// Below this turn (radians) the screw axis is ill-conditioned; a straight
// lerp is then within a hair of the arc anyway.
constexpr float minScrewAngle = 1e-3f;

using detail::F4;
using I4 = int32_t __attribute__((vector_size(16)));

// Lanes of x where mask is set, +0 elsewhere.
inline F4 only(I4 mask, F4 x) { return F4(mask & I4(x)); }

// Squared distance from the segment a + s d, s in [0, 1], to the box |x_k| <= e_k.
// It is convex in s and a single quadratic between the points where the segment
// crosses a face plane, so each piece is minimised exactly. With `enough`, it
// stops at the first piece that comes within it: what it returns is then at
// most `enough` exactly when the distance is.
//
// The three axes go lane by lane, each doing the sums written for one axis; a
// sum over the axes adds them in turn from +0, an axis left out adding +0,
// which leaves any sum begun from +0 as it was.
[[gnu::always_inline]] inline float segmentBoxDist2(const float a[3], const float d[3], const float e[3], float enough = 0) {
    // 0, the crossings inside in order, 1. Those left out stay infinite and
    // sort last; the six sort by a fixed network of twelve swaps.
    constexpr float none = std::numeric_limits<float>::infinity();
    float cuts[8] = {0, none, none, none, none, none, none, 1};
    int n = 1;
    for (int k = 0; k < 3; ++k) {
        if (d[k] == 0) continue;
        for (float face : {-e[k], e[k]}) {
            float s = (face - a[k]) / d[k];
            if (s > 0 && s < 1) cuts[n++] = s;
        }
    }
    float* c = cuts + 1;
    auto order = [c](int i, int j) {
        float lo = std::min(c[i], c[j]), hi = std::max(c[i], c[j]);
        c[i] = lo, c[j] = hi;
    };
    order(0, 5), order(1, 3), order(2, 4), order(1, 2), order(3, 4), order(0, 3);
    order(2, 5), order(0, 1), order(2, 3), order(4, 5), order(1, 2), order(3, 4);
    cuts[n++] = 1;
    const F4 va{a[0], a[1], a[2], 0}, vd{d[0], d[1], d[2], 0}, ve{e[0], e[1], e[2], 0}, vne = -ve;
    const F4 dd = vd * vd;
    const I4 magnitude{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    float best = std::numeric_limits<float>::infinity();
    for (int i = 0; i + 1 < n; ++i) {
        float lo = cuts[i], hi = cuts[i + 1], mid = 0.5f * (lo + hi);
        // The faces the middle of the piece lies beyond.
        const F4 x = va + mid * vd;
        const I4 above = x > ve, below = x < vne;
        const F4 face = F4(I4(only(above, ve)) | I4(only(below, vne)));
        const F4 terms = only(above | below, vd * (va - face)), squares = only(above | below, dd);
        float num = 0, den = 0;
        num += terms[0], num += terms[1], num += terms[2];
        den += squares[0], den += squares[1], den += squares[2];
        float s = den > 0 ? std::clamp(-num / den, lo, hi) : lo;
        const F4 out = F4(I4(va + s * vd) & magnitude) - ve;
        const F4 out2 = only(out > 0, out * out);
        float d2 = 0;
        d2 += out2[0], d2 += out2[1], d2 += out2[2];
        best = std::min(best, d2);
        if (best <= enough) break;
    }
    return best;
}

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

// ---------------------------------------------------------------- components

void Rigidbody::awake() {
    Physics& p = engine().physics();
    p.bodies_.push_back(this);
    // Room up front, so a step in play allocates nothing.
    if (p.moving_.capacity() < p.bodies_.size()) p.moving_.reserve(2 * p.bodies_.size());
    p.movingSeen_ = ~uint64_t(0);
}
void Rigidbody::onDestroy() {
    Physics& p = engine().physics();
    erase(p.bodies_, this);
    p.movingSeen_ = ~uint64_t(0);
}

void Collider::awake() {
    Physics& p = engine().physics();
    order_ = p.nextOrder_++;
    p.colliders_.push_back(this);
    // Room up front, so a step in play allocates nothing.
    overlapping_.reserve(8);
    if (p.live_.capacity() < p.colliders_.size()) p.live_.reserve(2 * p.colliders_.size());
    if (p.active_.capacity() < p.colliders_.size()) p.active_.reserve(2 * p.colliders_.size());
    if (p.runs_.capacity() < p.colliders_.size()) p.runs_.reserve(2 * p.colliders_.size());
    if (p.oldRuns_.capacity() < p.runs_.capacity()) p.oldRuns_.reserve(p.runs_.capacity());
    if (p.entries_.capacity() < 64) p.entries_.reserve(64);
}

void Collider::onEnable() {
    Physics& p = engine().physics();
    if (!listed_) p.active_.push_back(this), ++p.activeVersion_;
    listed_ = true;
}

// Off means out: back on, it starts from where it is and can enter again.
void Collider::onDisable() {
    Physics& p = engine().physics();
    if (listed_) erase(p.active_, this), ++p.activeVersion_;
    listed_ = false;
    p.forget(*this);
}
void Collider::onDestroy() { engine().physics().remove(*this); }

const std::string& Collider::tag() const { return gameObject().tag; }

// ---------------------------------------------------------------- shapes

struct Physics::Solid {
    bool box;
    Vec3 center;
    Vec3 axes[3];
    float half[3];
    Vec3 a, b;
    float radius;
};

// Posed in place at each sample of a pair's sweeps, the hot loop of a contact.
[[gnu::always_inline]] inline void Physics::solidAt(const Collider& c, Vec3 p, Quat q, Solid& out) {
    if (c.shape_ == Collider::Shape::Box) {
        auto& box = static_cast<const BoxCollider&>(c);
        Vec3 e = absolute(box.halfExtents);
        out.box = true;
        out.center = p + rotate(q, box.center);
        out.axes[0] = rotate(q, {1, 0, 0});
        out.axes[1] = rotate(q, {0, 1, 0});
        out.axes[2] = rotate(q, {0, 0, 1});
        out.half[0] = e.x;
        out.half[1] = e.y;
        out.half[2] = e.z;
    } else {
        auto& cap = static_cast<const CapsuleCollider&>(c);
        out.box = false;
        out.a = p + rotate(q, cap.a);
        out.b = p + rotate(q, cap.b);
        out.radius = std::max(cap.radius, 0.0f);
    }
}

void Physics::measure(const Collider& c, Vec3& center, float& radius, float& thickness) {
    if (c.shape_ == Collider::Shape::Box) {
        auto& box = static_cast<const BoxCollider&>(c);
        Vec3 e = absolute(box.halfExtents);
        center = box.center;
        radius = length(e);
        thickness = std::min({e.x, e.y, e.z});
    } else {
        auto& cap = static_cast<const CapsuleCollider&>(c);
        float r = std::max(cap.radius, 0.0f);
        center = (cap.a + cap.b) * 0.5f;
        radius = length(cap.b - cap.a) * 0.5f + r;
        thickness = r;
    }
}

// Whether the bound was worked out from the shape's fields as they are. They
// lie side by side: box centre and half extents, or capsule ends and radius.
inline bool Physics::boundHolds(const Collider& c) {
    const Collider::Bound& b = c.bound_;
    if (c.shape_ == Collider::Shape::Box)
        return b.valid && std::memcmp(b.key, &static_cast<const BoxCollider&>(c).center.x, 6 * sizeof(float)) == 0;
    return b.valid && std::memcmp(b.key, &static_cast<const CapsuleCollider&>(c).a.x, 7 * sizeof(float)) == 0;
}

inline const Collider::Bound& Physics::boundOf(Collider& c) {
    Collider::Bound& b = c.bound_;
    if (boundHolds(c)) return b;
    if (c.shape_ == Collider::Shape::Box)
        std::memcpy(b.key, &static_cast<const BoxCollider&>(c).center.x, 6 * sizeof(float));
    else
        std::memcpy(b.key, &static_cast<const CapsuleCollider&>(c).a.x, 7 * sizeof(float));
    measure(c, b.center, b.radius, b.thickness);
    b.centerLength = length(b.center);
    b.valid = true;
    c.reachValid_ = false;
    c.endsValid_ = false;
    return b;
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
}  // namespace

// Squared distance from a capsule's segment to a box, in the box's own axes.
[[gnu::always_inline]] inline float Physics::capsuleBoxDist2(const Solid& box, const Solid& cap) {
    Vec3 rel = cap.a - box.center, dir = cap.b - cap.a;
    float a[3], d[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = dot(rel, box.axes[k]);
        d[k] = dot(dir, box.axes[k]);
    }
    return segmentBoxDist2(a, d, box.half);
}

// Whether capsuleBoxDist2 would come to at most r2, for less.
bool Physics::capsuleBoxWithin(const Solid& box, const Solid& cap, float r2) {
    Vec3 rel = cap.a - box.center, dir = cap.b - cap.a;
    float a[3], d[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = dot(rel, box.axes[k]);
        d[k] = dot(dir, box.axes[k]);
        // Every point the distance is taken at lies between the segment's ends
        // as they round, a + d among them; a segment beyond a face by more
        // than the reach along one axis alone is out of it, as every sum
        // taken there would say.
        float end = a[k] + d[k], e = box.half[k];
        float lo = std::min(a[k], end), hi = std::max(a[k], end);
        float out = lo > e ? lo - e : hi < -e ? -hi - e : 0.0f;
        if (out * out > r2) return false;
    }
    return segmentBoxDist2(a, d, box.half, r2) <= r2;
}

bool Physics::overlap(const Solid& x, const Solid& y) {
    if (x.box && y.box) return boxesOverlap(x, y);
    if (!x.box && !y.box) {
        float r = x.radius + y.radius;
        return segmentSegmentDist2(x.a, x.b, y.a, y.b) <= r * r;
    }
    const Solid& cap = x.box ? y : x;
    return capsuleBoxWithin(x.box ? x : y, cap, cap.radius * cap.radius);
}

// How far apart the surfaces are (0 or less when touching); a negative
// number too for two boxes, whose distance is not worked out.
float Physics::separation(const Solid& x, const Solid& y) {
    if (x.box && y.box) return -1;
    if (!x.box && !y.box) return std::sqrt(segmentSegmentDist2(x.a, x.b, y.a, y.b)) - x.radius - y.radius;
    const Solid& cap = x.box ? y : x;
    return std::sqrt(capsuleBoxDist2(x.box ? x : y, cap)) - cap.radius;
}

// ---------------------------------------------------------------- sweeps

void Physics::Sweep::place(const Vec3& from, const Quat& fromRot, const Vec3& to, const Quat& toRot,
                           const Vec3& boundCenter, float boundRadius) {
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
    angle = 2.0f * std::atan2(s, d.w);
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
    pivot = (flat + cross(axis, flat) * (1.0f / std::tan(angle * 0.5f))) * 0.5f;
    Vec3 r = p0 + rotate(q0, boundCenter) - pivot;
    r -= axis * dot(r, axis);
    reach = angle * (length(r) + boundRadius) + std::fabs(slide);
}

// Inlined into each sample, as solidAt is.
[[gnu::always_inline]] inline void Physics::Sweep::at(float t, Vec3& p, Quat& q) const {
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

bool Physics::touchingAt(const Live& x, const Live& y, float t) {
    place(x);
    place(y);
    Solid sx, sy;
    Vec3 p;
    Quat q;
    x.sweep.at(t, p, q);
    solidAt(*x.c, p, q, sx);
    y.sweep.at(t, p, q);
    solidAt(*y.c, p, q, sy);
    return overlap(sx, sy);
}

// Its one caller is the pairs loop of a step.
[[gnu::always_inline]] inline bool Physics::findEntry(const Live& trigger, const Live& other, Entry& e) {
    if (!trigger.placed && outsideEnvelope(trigger, other)) return false;
    place(trigger);
    place(other);
    // Most pairs are nowhere near each other: their sweeps' bounds settle it.
    Vec3 gap = trigger.boundCenter - other.boundCenter;
    float reach = trigger.boundRadius + other.boundRadius;
    if (dot(gap, gap) > reach * reach) return false;
    if (!trigger.sweep.moving && !other.sweep.moving) {
        e.t = 0;
        e.staysIn = true;
        e.settled = true;
        return touchingAt(trigger, other, 1);
    }
    bool boxes = trigger.c->shape_ == Collider::Shape::Box && other.c->shape_ == Collider::Shape::Box;
    if (!boxes) return advanceToEntry(trigger, other, e);
    // Samples no farther apart than half the pair's thinnest overlap depth, so
    // a pass through the body of the other collider always lands on a sample.
    float spacing = 0.5f * (trigger.thickness + other.thickness);
    float steps = (trigger.sweep.reach + other.sweep.reach) / spacing;
    int n = steps < float(maxSubsteps) ? std::max(1, int(std::ceil(steps))) : maxSubsteps;
    float lo = 0;
    for (int i = 0; i <= n; ++i) {
        float s = float(i) / float(n);
        if (!touchingAt(trigger, other, s)) {
            lo = s;
            continue;
        }
        bracketEntry(trigger, other, lo, s, e);
        return true;
    }
    return false;
}

// The pair touches at `hit` and not at `before`.
void Physics::bracketEntry(const Live& trigger, const Live& other, float before, float hit, Entry& e) {
    e.before = before;
    e.t = hit;
    e.settled = !(hit > 0);  // touching from the start: the entry is at 0
    e.triggerLive = &trigger;
    e.otherLive = &other;
    e.staysIn = hit >= 1 || touchingAt(trigger, other, 1);
}

// Narrows the bracket down to where the contact starts.
void Physics::settle(Entry& e) {
    if (e.settled) return;
    float lo = e.before, hi = e.t;
    for (int k = 0; k < 20; ++k) {
        float mid = 0.5f * (lo + hi);
        (touchingAt(*e.triggerLive, *e.otherLive, mid) ? hi : lo) = mid;
    }
    e.t = hi;
    e.settled = true;
}

// The entries in the order they happen along the sweep, and in the order the
// colliders were made for entries at the same point. Where a contact starts
// lies within its bracket: entries whose brackets do not meet are in the order
// of their brackets whatever the narrowing would find, so only those that
// meet another are narrowed, and a step with one entry narrows none.
void Physics::order() {
    if (entries_.size() < 2) return;
    const size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            Entry &a = entries_[i], &b = entries_[j];
            float aLo = a.settled ? a.t : a.before, bLo = b.settled ? b.t : b.before;
            if (aLo <= b.t && bLo <= a.t) {
                settle(a);
                settle(b);
            }
        }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& x, const Entry& y) {
        if (x.t != y.t) return x.t < y.t;
        if (x.trigger->order_ != y.trigger->order_) return x.trigger->order_ < y.trigger->order_;
        return x.other->order_ < y.other->order_;
    });
}

namespace {
float norm1(Vec3 v) { return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z); }

// Whether the segment from a to b lies farther than `need` from the box of
// half extents `half` about c turned by q, as an axis that parts them shows:
// a face of the box, or one across the segment and an edge of the box. No
// distance between them can be short of the gap along such an axis. `need`
// must hold the rounding of these sums. The three of each kind go lane by
// lane, in the box's own axes.
[[gnu::always_inline]] inline bool segmentApartFromBox(const Vec3& a, const Vec3& b, const Vec3& c, const Quat& q, const Vec3& half,
                               float need) {
    using detail::lanes;
    if (!(need >= 0)) return false;
    const Quat back = conjugate(q);
    const F4 from = detail::f4(rotate(back, a - c)), dir = detail::f4(rotate(back, b - a)), to = from + dir;
    const F4 e = detail::f4(half), n{need, need, need, need};
    const I4 magnitude{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    auto abs = [&](F4 v) { return F4(I4(v) & magnitude); };
    const I4 nearer = from < to;
    const F4 lo = F4((nearer & I4(from)) | (~nearer & I4(to)));
    const F4 hi = F4((nearer & I4(to)) | (~nearer & I4(from)));
    I4 apart = (lo - e > n) | (-hi - e > n);
    // Across the segment and the box's edge along k the segment is a point
    // and the box its width, both scaled by the axis' length, compared
    // squared; an axis too short to hold its rounding is passed over.
    const F4 pi = lanes<1, 2, 0, 3>(from), pj = lanes<2, 0, 1, 3>(from);
    const F4 di = lanes<1, 2, 0, 3>(dir), dj = lanes<2, 0, 1, 3>(dir);
    const F4 ei = lanes<1, 2, 0, 3>(e), ej = lanes<2, 0, 1, 3>(e);
    const F4 out = abs(pi * dj - pj * di) - ei * abs(dj) - ej * abs(di), len2 = di * di + dj * dj;
    const F4 tiny{1e-20f, 1e-20f, 1e-20f, 1e-20f}, zero{};
    apart |= (len2 > tiny) & (out > zero) & (out * out > n * n * len2);
    return (apart[0] | apart[1] | apart[2]) != 0;
}
}  // namespace

// Most pairs the bounds let through a capsule's segment still keeps well
// clear of a box: the first step of the advance would find a gap wider than
// the sweeps can close and stop. The same found for less, from a lower bound
// of that gap: the box's bounding ball (the distance from its centre to the
// segment, less its radius), else an axis that parts segment and box.
// Measured where the sweeps start (their first samples, but for rounding),
// with a margin far wider than that.
bool Physics::apartFromTheStart(const Live& x, const Live& y, float closing) {
    const bool xBox = x.c->shape_ == Collider::Shape::Box;
    if (xBox == (y.c->shape_ == Collider::Shape::Box)) return false;
    const Live& box = xBox ? x : y;
    const Live& cap = xBox ? y : x;
    const auto& capsule = static_cast<const CapsuleCollider&>(*cap.c);
    const auto& cube = static_cast<const BoxCollider&>(*box.c);
    Vec3 a = cap.sweep.p0 + rotate(cap.sweep.q0, capsule.a);
    Vec3 b = cap.sweep.p0 + rotate(cap.sweep.q0, capsule.b);
    Vec3 c = box.sweep.p0 + rotate(box.sweep.q0, cube.center);
    Vec3 ab = b - a, ac = c - a;
    float len2 = dot(ab, ab);
    float along = len2 > 0 ? std::clamp(dot(ac, ab) / len2, 0.0f, 1.0f) : 0.0f;
    const Vec3 half = absolute(cube.halfExtents);
    const float radius = std::max(capsule.radius, 0.0f);
    float gap = length(c - (a + ab * along)) - length(half) - radius;
    float margin = 1e-4f * (1 + norm1(a) + norm1(b) + norm1(c) + closing);
    for (const Sweep* sw : {&cap.sweep, &box.sweep})
        if (sw->screw) margin += 1e-6f * norm1(sw->pivot);
    if (gap - margin > closing) return true;
    // With the margin grown by what the box and the radius add to the sums.
    const float need = closing + radius + margin + 1e-4f * (norm1(half) + radius);
    return segmentApartFromBox(a, b, c, box.sweep.q0, half, need);
}

// A trigger's sweep lies within its envelope (a segment with a radius, its
// rounding held), a box's within its reach of where it starts: when an axis
// parts the two by more than that, no sample of the pair's sweeps can touch,
// and the trigger's own sweep need not be worked out for it.
[[gnu::always_inline]] inline bool Physics::outsideEnvelope(const Live& trigger, const Live& other) {
    if (!other.placed || other.c->shape_ != Collider::Shape::Box) return false;
    const auto& cube = static_cast<const BoxCollider&>(*other.c);
    const Sweep& sw = other.sweep;
    // A box's bound is centred on its own centre: where it starts is that.
    const Vec3 c = other.boundCenter, half = absolute(cube.halfExtents);
    const float apart = trigger.envRadius + sw.reach;
    float margin = 1e-4f * (1 + norm1(trigger.envA) + norm1(trigger.envB) + norm1(c) + norm1(half) + apart);
    if (sw.screw) margin += 1e-6f * norm1(sw.pivot);
    return segmentApartFromBox(trigger.envA, trigger.envB, c, sw.q0, half, apart + margin);
}

// One side of a pair at the samples of its sweep. A box that only slides
// keeps one turn at every sample short of the end: the turn's lerp adds +0
// to each part of it, which then normalises the same for all. So its axes
// and turned centre are worked out once, and only the slide per sample.
struct Physics::Sampler {
    const Live& l;
    bool slides = false;
    Vec3 turned;
    Solid fixed;
    explicit Sampler(const Live& live) : l(live) {
        const Sweep& sw = l.sweep;
        const Quat q0 = sw.q0;
        if (l.c->shape_ != Collider::Shape::Box || !sw.moving || sw.screw ||
            std::memcmp(&sw.q0, &sw.q1, sizeof(Quat)) != 0 || !std::isfinite(q0.x + q0.y + q0.z + q0.w))
            return;
        Vec3 p;
        Quat q;
        sw.at(0, p, q);
        solidAt(*l.c, p, q, fixed);
        turned = rotate(q, static_cast<const BoxCollider&>(*l.c).center);
        slides = true;
    }
    void at(float t, Solid& out) const {
        if (!slides || t >= 1) {
            Vec3 p;
            Quat q;
            l.sweep.at(t, p, q);
            solidAt(*l.c, p, q, out);
            return;
        }
        out = fixed;
        // As Sweep::at and solidAt sum it.
        const Vec3 p = l.sweep.p0 + (l.sweep.p1 - l.sweep.p0) * t;
        out.center = p + turned;
    }
};

// With a distance to go by: no two points come closer faster than the sum of
// the reaches, so the sweep can leap ahead by the gap over that sum and never
// step over a contact.
bool Physics::advanceToEntry(const Live& trigger, const Live& other, Entry& e) {
    float closing = trigger.sweep.reach + other.sweep.reach;
    if (apartFromTheStart(trigger, other, std::max(closing, 0.0f))) return false;
    float lo = 0, s = 0;
    const Sampler first(trigger), second(other);
    for (int i = 0; i <= maxSubsteps; ++i) {
        Solid sx, sy;
        first.at(s, sx);
        second.at(s, sy);
        float gap;
        bool touching;
        if (sx.box != sy.box) {
            // The distance is worked out once and serves both questions.
            const Solid& cap = sx.box ? sy : sx;
            float d2 = capsuleBoxDist2(sx.box ? sx : sy, cap);
            gap = std::sqrt(d2) - cap.radius;
            touching = gap <= 0 && d2 <= cap.radius * cap.radius;
        } else {
            gap = separation(sx, sy);
            touching = gap <= 0 && overlap(sx, sy);
        }
        if (touching) {
            bracketEntry(trigger, other, lo, s, e);
            return true;
        }
        // What is left of the sweep cannot close the gap: no contact ahead.
        if (s >= 1 || closing <= 0 || gap > closing * (1 - s)) return false;
        lo = s;
        s = std::min(1.0f, s + std::max(gap / closing, 1.0f / float(maxSubsteps)));
    }
    return false;
}

// ---------------------------------------------------------------- the step

void Physics::forget(Collider& c) {
    c.hasPrevPose_ = false;
    c.runStamp_ = 0;
    c.overlapping_.clear();
    // Only colliders that are on hold overlaps: switching off cleared the rest.
    for (Collider* o : active_) erase(o->overlapping_, &c);
}

void Physics::remove(Collider& c) {
    erase(colliders_, &c);
    if (c.listed_) erase(active_, &c), ++activeVersion_;
    c.listed_ = false;
    forget(c);
    // A handler may destroy at once (a scene loaded from it): its later entries go.
    for (Entry& e : entries_) {
        if (e.trigger == &c) e.trigger = nullptr;
        if (e.other == &c) e.other = nullptr;
    }
}

// Inlined: the gather poses one or two a collider it makes live.
[[gnu::always_inline]] inline void detail::PoseInputs::pose(Vec3& position, Quat& rotation) const {
    if (root) {
        position = localPosition;
        rotation = localRotation;
        return;
    }
    position = parentPosition + rotate(parentRotation, localPosition);
    rotation = parentRotation * localRotation;
}

namespace {
template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Bit for bit, as the runs compare them.
bool samePose(const detail::PoseInputs& a, const detail::PoseInputs& b) {
    if (a.root != b.root || !sameBits(a.localPosition, b.localPosition) || !sameBits(a.localRotation, b.localRotation))
        return false;
    return a.root || (sameBits(a.parentPosition, b.parentPosition) && sameBits(a.parentRotation, b.parentRotation));
}

bool nearUnit(Quat q) {
    float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    return n > 0.99f && n < 1.01f;
}

// Squared distance from p to the segment from a to b.
float toSegment2(Vec3 p, Vec3 a, Vec3 b) {
    Vec3 ab = b - a, ap = p - a;
    float len2 = dot(ab, ab);
    float along = len2 > 0 ? std::clamp(dot(ap, ab) / len2, 0.0f, 1.0f) : 0.0f;
    Vec3 gap = ap - ab * along;
    return dot(gap, gap);
}
}  // namespace

// Whether a ball of `radius` at `p` reaches the ball around a trigger's bound.
inline bool Physics::inBall(Vec3 p, float radius, const Live& t) {
    Vec3 gap = p - t.envCenter;
    float r = radius + t.envBall;
    return dot(gap, gap) <= r * r;
}

// A block's halves share their parent: its pose is worked out once for both.
struct Physics::ParentPose {
    const GameObject* of = nullptr;
    Vec3 position;
    Quat rotation;
    // Whether the rotation is near unit length: asked only of a parent whose
    // children may be passed over, so worked out when first asked.
    int8_t unit = -1;
    // The last child found far: a sibling as far-reaching that slid from the
    // same place is as far.
    bool far = false;
    float farReach = 0;
    Vec3 farFrom;
    void pose(const GameObject* p) {
        if (p == of) return;
        if (p->parent())
            p->worldPose(position, rotation);
        else
            position = p->localPosition, rotation = p->localRotation;
        unit = -1;
        far = false;
        of = p;
    }
    bool unitRotation() {
        if (unit < 0) unit = nearUnit(rotation);
        return unit;
    }
};

// The same sums as GameObject::position() and rotation(), so the pose they
// give is the one those would.
[[gnu::always_inline]] inline detail::PoseInputs Physics::inputsOf(const GameObject& g, ParentPose& parent) {
    detail::PoseInputs in;
    in.localPosition = g.localPosition;
    in.localRotation = g.localRotation;
    const GameObject* p = g.parent();
    in.root = !p;
    if (p) {
        parent.pose(p);
        in.parentPosition = parent.position;
        in.parentRotation = parent.rotation;
    }
    return in;
}

// In order: the bodies move, the colliders are gathered with their sweeps
// (and their poses remembered for the next step's), the triggers' entries
// found and reported. The parts are inlined into the step, the hot path of
// a frame; most by force, since the compiler would not.
void Physics::step(float dt) {
    moveBodies(dt);
    gather();
    findEntries();
    // No handler ran, so nothing moved since the poses were read.
    if (entries_.empty()) {
        live_.clear();
        return;
    }
    order();
    live_.clear();
    report();
    rememberPosesAfterHandlers();
    entries_.clear();
}

[[gnu::always_inline]] inline void Physics::moveBodies(float dt) {
    moving_.clear();
    for (Rigidbody* b : bodies_)
        if (b->gameObject().activeInHierarchy()) moving_.push_back(b);
    // A root's world position is its local one: the same sum, without the
    // walk. The walk is a call apart, so the roots' loop keeps dt at hand.
    for (Rigidbody* b : moving_) {
        GameObject& g = b->gameObject();
        if (!g.parent()) [[likely]]
            g.localPosition = g.localPosition + b->velocity * dt;
        else
            moveChild(g, b->velocity, dt);
    }
}

[[gnu::noinline]] void Physics::moveChild(GameObject& g, Vec3 velocity, float dt) {
    g.setPosition(g.position() + velocity * dt);
}

// Triggers first: the other colliders are only worked out near one.
[[gnu::always_inline]] inline void Physics::gather() {
    live_.clear();
    ParentPose parent;
    bool held = false;  // a trigger holds an overlap
    for (Collider* c : active_) {
        if (!c->isTrigger) continue;
        if (!c->isActiveAndEnabled()) {
            // Switching off forgot it already, unless it was never live.
            if (c->hasPrevPose_ || !c->overlapping_.empty()) forget(*c);
            continue;
        }
        addLive(*c, inputsOf(c->gameObject(), parent));
        held = held || !c->overlapping_.empty();
    }
    const size_t triggers = live_.size();
    // Where the triggers end in live_, which does not move: it has room for
    // every collider, and a step makes each listed one live at most once.
    const Live* const triggersEnd = live_.data() + triggers;
    if (runsVersion_ != activeVersion_) makeRuns();
    const bool fast = !held && allListedOn();
    for (Run& r : runs_) {
        if (r.synced && fast && runSlidFar(r, parent, triggersEnd)) continue;
        r.synced = false;
        bool slid = true;
        for (uint32_t i = r.first, end = r.first + r.count; i < end; ++i) {
            Collider& c = *active_[i];
            // Triggers were gathered first.
            slid = !c.isTrigger && gatherOne(c, parent, held, triggersEnd) && slid;
        }
        if (slid) syncRun(r);
    }
}

// Whether every collider in active_ is enabled on an active object, as the
// runs' own test takes them to be. Switching one off lists it out, and an
// object switched off counts as an activation; but a hook may switch a
// collider off while its object is going off, or its object off while it is
// coming on, and leave it listed. So the list is looked over again after
// any activation or change to it, and the runs go the long way until it is
// all on again.
inline bool Physics::allListedOn() {
    allOn_ = std::all_of(active_.begin(), active_.end(), [](const Collider* c) { return c->isActiveAndEnabled(); });
    return allOn_;
}

// One collider that is not a trigger: left out when it slid far, else made live.
// Whether it slid far.
inline bool Physics::gatherOne(Collider& c, ParentPose& parent, bool held, const Live* triggers) {
    if (c.isTrigger) return false;
    if (!c.isActiveAndEnabled()) {
        // Switching off forgot it already, unless it was never live.
        if (c.hasPrevPose_ || !c.overlapping_.empty()) forget(c);
        return false;
    }
    c.overlapping_.clear();
    if (c.hasPrevPose_ && slidFar(c, parent, triggers)) {
        // Too far off to be touching still.
        if (held)
            for (const Live* t = live_.data(); t != triggers; ++t) erase(t->c->overlapping_, &c);
        return true;
    }
    addLive(c, inputsOf(c.gameObject(), parent));
    return false;
}

void Physics::makeRuns() {
    oldRuns_.swap(runs_);
    runs_.clear();
    const GameObject* last = nullptr;
    for (uint32_t i = 0; i < active_.size(); ++i) {
        const GameObject* p = active_[i]->gameObject().parent();
        if (p && p == last) {
            ++runs_.back().count;
            continue;
        }
        Run& r = runs_.emplace_back();
        r.first = i;
        r.count = 1;
        r.root = !p;
        last = p;
    }
    runsVersion_ = activeVersion_;
    keepSyncedRuns();
}

// A synced run made again with just the colliders it had (each still bears
// its stamp: being forgotten clears it, and only those of that sync have it)
// is as synced as it was: nothing of theirs was touched but by game code,
// which the run's own test checks for each step. active_ keeps its order as
// colliders come and go, so the runs that stay do too.
void Physics::keepSyncedRuns() {
    size_t next = 0;
    for (Run& r : runs_) {
        const uint64_t stamp = active_[r.first]->runStamp_;
        if (!stamp) continue;
        size_t j = next;
        while (j < oldRuns_.size() && oldRuns_[j].stamp != stamp) ++j;
        if (j == oldRuns_.size()) continue;
        next = j + 1;
        const Run& was = oldRuns_[j];
        if (!was.synced || was.count != r.count || was.root != r.root) continue;
        bool same = true;
        for (uint32_t i = r.first + 1, end = r.first + r.count; i < end; ++i)
            same = same && active_[i]->runStamp_ == stamp;
        if (!same) continue;
        const uint32_t first = r.first;
        r = was;
        r.first = first;
    }
}

// After every collider of the run slid far: when they share their parent (so
// their prev_ holds its pose, the same for all) and their reach, the run
// keeps both.
void Physics::syncRun(Run& r) {
    const Collider& first = *active_[r.first];
    const GameObject* p = first.gameObject().parent();
    if (r.root != !p) return;
    const detail::PoseInputs& w = first.prev_;
    const Vec3 from = r.root ? w.localPosition : w.parentPosition;
    const Quat turn = r.root ? w.localRotation : w.parentRotation;
    bool boxes = true;
    for (uint32_t i = r.first, end = r.first + r.count; i < end; ++i) {
        const Collider& c = *active_[i];
        if (c.gameObject().parent() != p || c.prev_.root != r.root || !c.reachValid_ ||
            !sameBits(c.reach_, first.reach_))
            return;
        if (!r.root && (!sameBits(c.prev_.parentPosition, from) || !sameBits(c.prev_.parentRotation, turn)))
            return;
        boxes = boxes && c.shape_ == Collider::Shape::Box;
    }
    r.from = from;
    r.turn = turn;
    r.reach = first.reach_;
    r.boxes = boxes;
    r.synced = true;
    r.stamp = nextStamp_++;
    for (uint32_t i = r.first, end = r.first + r.count; i < end; ++i) active_[i]->runStamp_ = r.stamp;
}

namespace {
// Any bit that differs between the n bytes at a and at b (n a multiple of 4),
// in word loads the compiler keeps unrolled.
template <size_t k>
inline uint64_t wordsApart(const unsigned char* x, const unsigned char* y) {
    if constexpr (k >= 8) {
        uint64_t u, v;
        std::memcpy(&u, x, 8);
        std::memcpy(&v, y, 8);
        return (u ^ v) | wordsApart<k - 8>(x + 8, y + 8);
    } else if constexpr (k == 4) {
        uint32_t u, v;
        std::memcpy(&u, x, 4);
        std::memcpy(&v, y, 4);
        return u ^ v;
    } else {
        static_assert(k == 0);
        return 0;
    }
}
template <size_t n>
inline uint64_t bitsApart(const void* a, const void* b) {
    return wordsApart<n>(static_cast<const unsigned char*>(a), static_cast<const unsigned char*>(b));
}
}  // namespace

// slidFar for a whole run at once. Once synced, a run is unsynced by all else
// that could touch its colliders' state: the long way through the gather and
// the poses remembered after handlers when they moved one; a change to
// active_ makes the runs afresh, keeping only those with just the colliders
// they had. So each of its colliders still has a prev_ of `from`, `turn`
// (found near unit length) and the local pose its reach_ (= r.reach) was
// worked out for, a valid bound, prevPosed_ false and no overlaps of its own
// (only a trigger gets them, and the report that adds them unsyncs). It is
// called only while every listed collider is on (allListedOn). For each one
// that is still no trigger, under the lead's parent, with that local pose
// and that shape, slidFar would come down to the run's own test, the same
// sums; what it would write is written here. The rest go the long way, as do
// all when the parent turned or the run came near a trigger (and, one by
// one, its colliders' own bounds too). Whether the run was done: if not, the
// caller unsyncs it.
[[gnu::always_inline]] inline bool Physics::runSlidFar(Run& r, ParentPose& parent, const Live* triggers) {
    Collider* const* kids = active_.data() + r.first;
    const uint32_t n = r.count;
    const GameObject& lead = kids[0]->gameObject();
    const GameObject* p = lead.parent();
    Vec3 at;
    Quat turn;
    uint32_t i = 0;
    if (r.root) {
        // A run of one: its turn is its own rotation, its slide its position.
        if (p) return false;
        at = lead.localPosition;
        turn = lead.localRotation;
        if (bitsApart<16>(&turn, &r.turn) || !farFrom(at, r.from, r.reach, triggers)) return false;
        Collider& c = *kids[0];
        if (c.isTrigger || !boundHolds(c)) return false;
        c.prev_.localPosition = at;
        i = 1;
    } else {
        if (!p) return false;
        // As ParentPose::pose works it out; the walk's results apart, so
        // that the pose itself can stay in registers.
        if (p->parent()) {
            Vec3 walkedTo;
            Quat walkedTurn;
            p->worldPose(walkedTo, walkedTurn);
            at = walkedTo, turn = walkedTurn;
        } else {
            at = p->localPosition, turn = p->localRotation;
        }
        if (bitsApart<16>(&turn, &r.turn)) return false;
        static_assert(sizeof(Vec3) + sizeof(Quat) == 28);
        const Vec3 to = at;
        if (!farFrom(to, r.from, r.reach, triggers)) {
            i = nearKidsSlidFar(r, p, to, triggers);
        } else if (r.boxes) {
            for (; i < n; ++i) {
                Collider& c = *kids[i];
                const GameObject& g = c.gameObject();
                if (c.isTrigger || g.parent() != p) break;
                if (bitsApart<28>(&c.prev_.localPosition, &g.localPosition) |
                    bitsApart<24>(c.bound_.key, &static_cast<const BoxCollider&>(c).center.x))
                    break;
                c.prev_.parentPosition = to;
            }
        } else {
            for (; i < n; ++i) {
                Collider& c = *kids[i];
                const GameObject& g = c.gameObject();
                if (c.isTrigger || g.parent() != p) break;
                if (bitsApart<28>(&c.prev_.localPosition, &g.localPosition) || !boundHolds(c)) break;
                c.prev_.parentPosition = to;
            }
        }
    }
    if (i == n) {
        r.from = at;
        return true;
    }
    r.synced = false;
    for (; i < n; ++i) gatherOne(*kids[i], parent, false, triggers);
    return true;
}

// The run's colliders, one by one, when the reach around their parent's
// origin came near a trigger: each one's own bound is looked at, from the
// offset of its centre kept for the sync (the turn, its local pose and its
// shape are those of the sync, checked here). The centre is summed in
// another order than a pose would be: a hair more, grown with the sizes
// summed, covers the rounding even where they cancel out. One that comes
// near is made live with the inputs the long way would give it (the same
// parent pose, bit for bit), and left as a synced run's collider is: its
// pose is worked out from prev_ again, to the same bits, and its reach, of
// the same local pose and shape, holds. How many of them, in order, were
// done; the first that was not ends it.
[[gnu::noinline]] uint32_t Physics::nearKidsSlidFar(const Run& r, const GameObject* p, Vec3 at,
                                                   const Live* triggers) {
    Collider* const* kids = active_.data() + r.first;
    uint32_t i = 0;
    for (; i < r.count; ++i) {
        Collider& c = *kids[i];
        const GameObject& g = c.gameObject();
        if (c.isTrigger || g.parent() != p ||
            bitsApart<28>(&c.prev_.localPosition, &g.localPosition) || !boundHolds(c))
            break;
        const Collider::Bound& b = c.bound_;
        if (c.nearStamp_ != r.stamp) {
            c.nearOffset_ = rotate(r.turn, g.localPosition) + rotate(r.turn * g.localRotation, b.center);
            c.nearStamp_ = r.stamp;
        }
        const Vec3 o = c.nearOffset_;
        const float hair = 1e-4f * (norm1(at) + norm1(g.localPosition) + b.centerLength);
        if (farFrom(at + o, r.from + o, ballReach(b) + hair, triggers)) {
            c.prev_.parentPosition = at;
            continue;
        }
        detail::PoseInputs now;
        now.parentPosition = at;
        now.parentRotation = r.turn;
        now.localPosition = g.localPosition;
        now.localRotation = g.localRotation;
        now.root = false;
        addLive(c, now);
        c.prevPosed_ = false;
        c.reachValid_ = true;
    }
    return i;
}

inline void Physics::addLive(Collider& c, const detail::PoseInputs& now) {
    Live& l = live_.emplace_back();
    l.c = &c;
    now.pose(l.position, l.rotation);
    const Collider::Bound& b = boundOf(c);
    const Vec3 center = b.center;
    const float radius = b.radius;
    l.thickness = b.thickness;
    Vec3 prevPosition;
    Quat prevRotation;
    // The ends worked out last step start this step's sweep, when that step
    // left the pose this one starts from.
    const bool hadEnds = c.endsValid_ && c.hasPrevPose_ && c.prevPosed_;
    c.endsValid_ = false;
    if (!c.hasPrevPose_)
        prevPosition = l.position, prevRotation = l.rotation;
    else if (c.prevPosed_)
        prevPosition = c.prevPosition_, prevRotation = c.prevRotation_;
    else
        c.prev_.pose(prevPosition, prevRotation);
    c.prev_ = now;
    c.prevPosed_ = true;
    c.prevPosition_ = l.position;
    c.prevRotation_ = l.rotation;
    c.reachValid_ = false;
    c.hasPrevPose_ = true;
    if (c.isTrigger) {
        l.far = false;
        l.prevPosition = prevPosition;
        l.prevRotation = prevRotation;
        l.center = center;
        l.radius = radius;
        l.placed = false;
        // Every point of it stays within the distance it moved of where it
        // ends up: along a turn of at most half a circle, and a slide, no
        // point strays farther from its end than from its start. A capsule's
        // points move no farther than the farther of its ends, so its sweep
        // lies within that of its shape where it ends up, grown by that much;
        // any other shape's, within its ball grown by the origin's slide and
        // the chord of the turn at its reach (2% and a little more for
        // rotations a little off unit length). A hair more for rounding. A
        // long slide has its sweep worked out at once.
        Vec3 slide = l.position - prevPosition;
        // A square under 1 has its root under 1 too, as the root rounds.
        // Ends left by the last step were left by this path, which found
        // the rotation they start from near unit length then.
        if (dot(slide, slide) < 1 && (hadEnds || nearUnit(prevRotation)) && nearUnit(l.rotation)) {
            const float hair =
                0.01f + 1e-4f * (std::fabs(l.position.x) + std::fabs(l.position.y) + std::fabs(l.position.z) +
                                 std::fabs(prevPosition.x) + std::fabs(prevPosition.y) + std::fabs(prevPosition.z));
            if (c.shape_ == Collider::Shape::Capsule) {
                // With the rotations the sweep itself takes: normalised.
                const auto& cap = static_cast<const CapsuleCollider&>(c);
                Vec3 a0, b0;
                if (hadEnds) {
                    a0 = c.endA_, b0 = c.endB_;
                } else {
                    Quat q0 = normalized(prevRotation);
                    a0 = prevPosition + rotate(q0, cap.a);
                    b0 = prevPosition + rotate(q0, cap.b);
                }
                Quat q1 = normalized(l.rotation);
                l.envA = c.endA_ = l.position + rotate(q1, cap.a);
                l.envB = c.endB_ = l.position + rotate(q1, cap.b);
                c.endsValid_ = true;
                // The root of the larger square: the larger of the roots, as
                // the root rounds without ever going down.
                const Vec3 da = l.envA - a0, db = l.envB - b0;
                float moved = std::sqrt(std::max(dot(da, da), dot(db, db)));
                l.envRadius = std::max(cap.radius, 0.0f) + moved + hair;
            } else {
                Quat d = l.rotation * conjugate(prevRotation);
                float chord = 2.04f * length(Vec3{d.x, d.y, d.z}) + 0.04f;
                l.envA = l.envB = l.position + rotate(l.rotation, center);
                l.envRadius = radius + length(slide) + chord * (b.centerLength + radius) + hair;
            }
            l.envCenter = (l.envA + l.envB) * 0.5f;
            l.envBall = 0.5f * length(l.envB - l.envA) * 1.001f + l.envRadius + 0.001f;
            return;
        }
        place(l);
        l.envA = l.envB = l.envCenter = l.boundCenter;
        l.envRadius = l.envBall = l.boundRadius;
        return;
    }
    l.placed = true;  // a far one's is never read
    l.far = farFromTriggers(l, prevPosition, prevRotation, center, radius);
    if (l.far) return;
    l.sweep.place(prevPosition, prevRotation, l.position, l.rotation, center, radius);
    l.boundCenter = l.sweep.p0 + rotate(l.sweep.q0, center);
    l.boundRadius = radius + l.sweep.reach;
}

inline void Physics::place(const Live& l) {
    if (l.placed) return;
    l.sweep.place(l.prevPosition, l.prevRotation, l.position, l.rotation, l.center, l.radius);
    l.boundCenter = l.sweep.p0 + rotate(l.sweep.q0, l.center);
    l.boundRadius = l.radius + l.sweep.reach;
    l.placed = true;
}

// A collider that only slid, and whose whole slide lies outside the sweep of
// every trigger gathered so far, needs no sweep of its own.
inline bool Physics::farFromTriggers(const Live& l, Vec3 prevPosition, Quat prevRotation, Vec3 center,
                                     float radius) const {
    const Collider& c = *l.c;
    if (c.isTrigger || (c.hasPrevPose_ && !(prevRotation == l.rotation))) return false;
    Vec3 mid = l.position + rotate(l.rotation, center);
    float r = radius + (c.hasPrevPose_ ? length(l.position - prevPosition) : 0.0f);
    for (const Live& t : live_) {
        if (!t.c->isTrigger) break;
        if (!inBall(mid, r, t)) continue;
        float reach = r + t.envRadius;
        if (toSegment2(mid, t.envA, t.envB) <= reach * reach) return false;
    }
    return true;
}

// The same question without posing the collider: it kept its local pose and
// its parent's turn, so it slid as far as its parent's origin did, and lies
// within its reach of that origin whatever the turns. When so, what it was
// posed from is brought up to now and it is left out of the step.
[[gnu::always_inline]] inline bool Physics::slidFar(Collider& c, ParentPose& parent, const Live* triggers) const {
    const GameObject& g = c.gameObject();
    const GameObject* p = g.parent();
    detail::PoseInputs& was = c.prev_;
    if (was.root != !p) return false;
    Vec3 at, from;
    if (!p) {
        if (!sameBits(was.localRotation, g.localRotation)) return false;
        at = g.localPosition;
        from = was.localPosition;
    } else {
        // Position and rotation lie side by side in both.
        static_assert(sizeof(Vec3) + sizeof(Quat) == 28);
        if (std::memcmp(&was.localPosition, &g.localPosition, 28) != 0) return false;
        parent.pose(p);
        if (!sameBits(was.parentRotation, parent.rotation) || !parent.unitRotation()) return false;
        at = parent.position;
        from = was.parentPosition;
    }
    const Collider::Bound& b = boundOf(c);
    if (!c.reachValid_) {
        // Rotations a little off unit length stretch by a little: 5% covers them.
        if (!nearUnit(g.localRotation)) return false;
        c.reach_ = 1.05f * ((p ? length(g.localPosition) : 0.0f) + b.centerLength) + b.radius;
        c.reachValid_ = true;
    }
    if (!(p && parent.far && parent.farReach == c.reach_ && sameBits(parent.farFrom, from))) {
        if (!farFrom(at, from, c.reach_, triggers)) return false;
        if (p) {
            parent.far = true;
            parent.farReach = c.reach_;
            parent.farFrom = from;
        }
    }
    (p ? was.parentPosition : was.localPosition) = at;
    c.prevPosed_ = false;
    return true;
}

// How far from where its bound's centre is placed (with the rotations as they
// are) a collider that only slid can reach along its sweep. The sweep poses
// its shape with the rotation made unit length: its points lie within the
// bound's radius of where the centre lands then, which is within 5% of the
// centre's offset of where it is placed (the rotations are near unit length).
inline float Physics::ballReach(const Collider::Bound& b) { return b.radius + 0.05f * b.centerLength; }

// Whether what lies within `reach` of a point that slid from `from` to `at`
// stayed clear of every trigger: those of live_ before `triggers`.
inline bool Physics::farFrom(Vec3 at, Vec3 from, float reach, const Live* triggers) const {
    reach += length(at - from);
    // And a hair for rounding, which grows with the distance from the origin.
    reach += 0.01f + 1e-4f * (std::fabs(at.x) + std::fabs(at.y) + std::fabs(at.z));
    for (const Live* t = live_.data(); t != triggers; ++t) {
        if (!inBall(at, reach, *t)) continue;
        float r = reach + t->envRadius;
        if (toSegment2(at, t->envA, t->envB) <= r * r) return false;
    }
    return true;
}

// Each trigger against every other live collider: overlaps that ended are
// dropped, new ones become entries.
[[gnu::always_inline]] inline void Physics::findEntries() {
    entries_.clear();
    // A trigger alone makes no pair: it never meets its own object.
    if (live_.size() < 2) return;
    for (const Live& tr : live_) {
        if (!tr.c->isTrigger) continue;
        std::vector<Collider*>& in = tr.c->overlapping_;
        for (const Live& ot : live_) {
            if (ot.far) {
                if (!in.empty()) erase(in, ot.c);  // too far off to be touching still
                continue;
            }
            if (&ot.c->gameObject() == &tr.c->gameObject()) continue;
            auto it = std::find(in.begin(), in.end(), ot.c);
            if (it != in.end()) {
                if (!touchingAt(tr, ot, 1)) in.erase(it);
                continue;
            }
            Entry e;
            if (findEntry(tr, ot, e)) {
                e.trigger = tr.c;
                e.other = ot.c;
                entries_.push_back(e);
            }
        }
    }
}

// The next sweep starts from where things are after the handlers ran. A
// collider the handlers left as it was keeps its stamp, so its run stays
// synced (or is carried on when the runs are made again); one they moved
// has its reach worked out afresh.
inline void Physics::rememberPosesAfterHandlers() {
    ParentPose parent;
    for (Collider* c : active_) {
        if (!c->isActiveAndEnabled()) {
            c->hasPrevPose_ = false;
            c->runStamp_ = 0;
            continue;
        }
        const detail::PoseInputs now = inputsOf(c->gameObject(), parent);
        if (!c->hasPrevPose_ || c->prevPosed_ || !samePose(now, c->prev_)) {
            c->runStamp_ = 0;
            c->reachValid_ = false;
        }
        c->prev_ = now;
        c->prevPosed_ = false;
        c->endsValid_ = false;
        c->hasPrevPose_ = true;
    }
    if (runsVersion_ != activeVersion_) return;
    for (Run& r : runs_)
        for (uint32_t i = r.first, end = r.first + r.count; i < end && r.synced; ++i)
            r.synced = active_[i]->runStamp_ == r.stamp;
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

}  // namespace tb
