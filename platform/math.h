// Vectors, rotations and random numbers for the game and the engine.
//
// Left-handed, y up, z forward. Rotations are quaternions (x, y, z, w) of
// 32-bit floats; a * b turns by b first, then by a. Euler angles are degrees,
// applied about z, then x, then y.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace tb {

struct Vec3 {
    float x = 0, y = 0, z = 0;

    friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
    friend Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend Vec3 operator*(float s, Vec3 a) { return a * s; }
    friend bool operator==(Vec3 a, Vec3 b) = default;
    Vec3& operator+=(Vec3 b) { return *this = *this + b; }
    Vec3& operator-=(Vec3 b) { return *this = *this - b; }
};

inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 v) { return std::sqrt(dot(v, v)); }
// The unit vector along v, or the zero vector when v is not longer than 0.00001.
inline Vec3 normalized(Vec3 v) {
    float len = length(v);
    if (len > 1e-5f) return {v.x / len, v.y / len, v.z / len};
    return {};
}

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;

    static constexpr Quat identity() { return {0, 0, 0, 1}; }
    friend bool operator==(Quat a, Quat b) = default;
};

namespace detail {
// Four floats in one register. The products below work lane by lane, each
// lane doing the very sums of the formula written beside it in the same
// order, so they round exactly as the formula does; only fewer instructions.
using F4 = float __attribute__((vector_size(16)));
// x and y as one pair, z beside a zero: fewer moves than placing each float
// in its lane.
using F2 = float __attribute__((vector_size(8)));
inline F4 f4(Vec3 v) {
    F2 xy;
    __builtin_memcpy(&xy, &v, sizeof xy);
    return __builtin_shufflevector(xy, F2{v.z, 0.0f}, 0, 1, 2, 3);
}
// One load, not four: the compiler builds each shuffle below from it.
inline F4 f4(Quat q) {
    F4 v;
    __builtin_memcpy(&v, &q, sizeof v);
    return v;
}
template <int A, int B, int C, int D>
inline F4 lanes(F4 v) {
    return __builtin_shufflevector(v, v, A, B, C, D);
}
}  // namespace detail

// The Hamilton product, a on the left:
//   x = a.w b.x + a.x b.w + a.y b.z - a.z b.y
//   y = a.w b.y + a.y b.w + a.z b.x - a.x b.z
//   z = a.w b.z + a.z b.w + a.x b.y - a.y b.x
//   w = a.w b.w - a.x b.x - a.y b.y - a.z b.z
// summed left to right. Adding a negated term is subtracting it, exactly,
// so the w lane goes with the others.
namespace detail {
// The right factor's lanes as the product reads them: laid out once where
// one factor turns rotation after rotation.
//
// The w lane's negation is carried by the factor: a * (-b) is -(a * b) to the
// bit, as rounding is the same either side of zero, and a NaN comes through a
// product by -1 as it went in, so which side takes the sign changes nothing.
// A turn laid out once then costs no multiply for it.
struct RightFactor {
    F4 b, b3330, b2011, b1202;  // the middle two with the w lane negated
    explicit RightFactor(Quat q = {})
        : b(f4(q)),
          b3330(lanes<3, 3, 3, 0>(b) * F4{1, 1, 1, -1}),
          b2011(lanes<2, 0, 1, 1>(b) * F4{1, 1, 1, -1}),
          b1202(lanes<1, 2, 0, 2>(b)) {}
};
inline Quat product(Quat a, const RightFactor& f) {
    const F4 va = f4(a);
    F4 t1 = lanes<3, 3, 3, 3>(va) * f.b;
    F4 t2 = lanes<0, 1, 2, 0>(va) * f.b3330;
    F4 t3 = lanes<1, 2, 0, 1>(va) * f.b2011;
    F4 t4 = lanes<2, 0, 1, 2>(va) * f.b1202;
    F4 r = t1 + t2 + t3 - t4;
    return {r[0], r[1], r[2], r[3]};
}
}  // namespace detail
inline Quat operator*(Quat a, Quat b) { return detail::product(a, detail::RightFactor(b)); }
// Negating is flipping the sign bit: three lanes' at once.
inline Quat conjugate(Quat q) {
    using I4 = int32_t __attribute__((vector_size(16)));
    const detail::F4 r = (detail::F4)((I4)detail::f4(q) ^ I4{INT32_MIN, INT32_MIN, INT32_MIN, 0});
    return {r[0], r[1], r[2], r[3]};
}
// q scaled to unit length; the identity for a zero quaternion.
inline Quat normalized(Quat q) {
    float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len <= 1e-12f) return Quat::identity();
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}
inline Vec3 rotate(Quat q, Vec3 v) {
    // v' = v + 2w(u x v) + 2 u x (u x v), with u the vector part:
    // t = (u x v) 2, then (v + t w) + u x t.
    // Each cross product a x b is taken as (a b.yzx - a.yzx b).yzx: lane by
    // lane the formula's products and difference, operands in its order, with
    // one shuffle fewer. Kept in that turned order, s = t.zxy: t = s.yzx.
    using detail::F4;
    using detail::lanes;
    const F4 u = detail::f4(q), p = detail::f4(v);
    const F4 uYzx = lanes<1, 2, 0, 3>(u);
    const F4 s = (u * lanes<1, 2, 0, 3>(p) - uYzx * p) * 2.0f;
    const F4 t = lanes<1, 2, 0, 3>(s);
    const F4 uxt = u * lanes<2, 0, 1, 3>(s) - uYzx * t;  // (u x t).zxy
    const F4 r = p + t * lanes<3, 3, 3, 3>(u) + lanes<1, 2, 0, 3>(uxt);  // w from the register it is in
    return {r[0], r[1], r[2]};
}
inline Vec3 operator*(Quat q, Vec3 v) { return rotate(q, v); }

inline Quat angleAxis(float deg, Vec3 axis) {
    Vec3 n = normalized(axis);
    float half = deg * (std::numbers::pi_v<float> / 360.0f);
    // The sine and cosine of a zero are exact, the sine keeping the zero's
    // sign: no call for a turn of nothing.
    float s = half, c = 1;
    if (half != 0) {
        s = std::sin(half);
        c = std::cos(half);
    }
    return {n.x * s, n.y * s, n.z * s, c};
}

// Rotation from Euler angles in degrees: about z, then x, then y. Inline, so
// a constant angle or axis is worked out once, by the compiler.
inline Quat euler(float xDeg, float yDeg, float zDeg) {
    // z first, then x, then y: the right-most factor turns first.
    return angleAxis(yDeg, {0, 1, 0}) * angleAxis(xDeg, {1, 0, 0}) * angleAxis(zDeg, {0, 0, 1});
}
// The shortest rotation that turns direction `from` onto direction `to`.
Quat fromTo(Vec3 from, Vec3 to);

// The turn a steady rate makes over one frame, worked out again only when the
// frame's time or the rate differs in a bit: on a fixed step, once. The same
// inputs give the same turn, so it is the one a fresh sum would give. `make`
// is given the time and the rate: (float dt, int32_t rate) -> Quat.
class StepTurn {
public:
    template <class Make>
    const Quat& get(float dt, int32_t rate, Make make) {
        if (knows(dt, rate)) [[likely]]
            return turn_;
        return remake(dt, rate, make);
    }
    // rotation = rotation * the turn, the step's sums; a frame that finds the
    // turn known calls nothing.
    template <class Make>
    void turn(Quat& rotation, float dt, int32_t rate, Make make) {
        if (knows(dt, rate)) [[likely]] {
            rotation = detail::product(rotation, factor_);  // rotation * turn_
            return;
        }
        turnAfresh(rotation, dt, rate, make);
    }

private:
    bool knows(float dt, int32_t rate) const {
        return known_ && __builtin_bit_cast(uint32_t, dt) == dtBits_ && rate == rate_;
    }
    template <class Make>
    [[gnu::noinline, gnu::cold]] void turnAfresh(Quat& rotation, float dt, int32_t rate, Make make) {
        rotation = rotation * remake(dt, rate, make);
    }
    // Apart, so a frame that finds the turn known sets nothing up for it.
    template <class Make>
    [[gnu::noinline, gnu::cold]] const Quat& remake(float dt, int32_t rate, Make make) {
        turn_ = make(dt, rate);
        factor_ = detail::RightFactor(turn_);
        dtBits_ = __builtin_bit_cast(uint32_t, dt);
        rate_ = rate;
        known_ = true;
        return turn_;
    }

    Quat turn_;
    detail::RightFactor factor_;  // turn_'s lanes, laid out when it is made
    uint32_t dtBits_ = 0;
    int32_t rate_ = 0;
    bool known_ = false;
};

// Orbit a placement about the axis through `point`: the position turns about it
// and the rotation turns by the same angle.
void rotateAround(Vec3& position, Quat& rotation, Vec3 point, Vec3 axis, float deg);

// A small, fast, seedable generator (xoshiro128**), identical on every
// platform so one seed reproduces a whole run.
class Random {
public:
    explicit Random(uint64_t seed = 1) { reseed(seed); }
    void reseed(uint64_t seed);
    uint32_t next();
    // Uniform integer from a to b - 1; a when b <= a.
    int32_t range(int32_t a, int32_t b);
    // Uniform float in [0, 1).
    float unit();
    // Uniform float in [a, b].
    float range(float a, float b) { return a + (b - a) * unit(); }

private:
    uint32_t s_[4];
};

}  // namespace tb
