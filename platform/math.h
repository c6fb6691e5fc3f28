// Vectors, rotations and random numbers for the game and the engine.
//
// Left-handed, y up, z forward. Rotations are quaternions (x, y, z, w) of
// 32-bit floats; a * b turns by b first, then by a. Euler angles are degrees,
// applied about z, then x, then y.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tb {

// The float sine, cosine, tangent and arc tangent of the simulation, worked in
// doubles by series of the game's own and rounded once, so every build (GCC,
// Clang, WebAssembly) gets the same bits: the C libraries' own differ in the
// last place from platform to platform. Within an ulp of the true value.
float sinf(float x);
float cosf(float x);
float tanf(float x);
float atan2f(float y, float x);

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

// The Hamilton product, a on the left, each component summed left to right.
inline Quat operator*(Quat a, Quat b) {
    const float x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    const float y = a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z;
    const float z = a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x;
    const float w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    return {x, y, z, w};
}
inline Quat conjugate(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
// q scaled to unit length; the identity for a zero quaternion.
inline Quat normalized(Quat q) {
    float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len <= 1e-12f) return Quat::identity();
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}
// v' = v + 2w(u x v) + 2 u x (u x v), with u the vector part, summed as
// t = 2 (u x v), v' = (v + w t) + u x t. A rotation only for a unit q.
inline Vec3 rotate(Quat q, Vec3 v) {
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = cross(u, v) * 2.0f;
    return v + t * q.w + cross(u, t);
}
inline Vec3 operator*(Quat q, Vec3 v) { return rotate(q, v); }

inline Quat angleAxis(float deg, Vec3 axis) {
    Vec3 n = normalized(axis);
    float half = deg * (std::numbers::pi_v<float> / 360.0f);
    // The sine and cosine of a zero are exact, the sine keeping the zero's
    // sign: no call for a turn of nothing.
    float s = half, c = 1;
    if (half != 0) {
        s = sinf(half);
        c = cosf(half);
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

// Orbit a placement about the axis through `point`: the position turns about it
// and the rotation turns by the same angle.
void rotateAround(Vec3& position, Quat& rotation, Vec3 point, Vec3 axis, float deg);

// A small, fast, seedable generator (xoshiro128**), identical on every
// platform so one seed reproduces a whole run.
class Random {
public:
    // The whole of the generator: restoring it goes on with the same draws.
    using State = std::array<uint32_t, 4>;

    explicit Random(uint64_t seed = 1) { reseed(seed); }
    void reseed(uint64_t seed);
    State state() const { return s_; }
    void restore(const State& s) { s_ = s; }
    uint32_t next();
    // Uniform integer from a to b - 1; a when b <= a.
    int32_t range(int32_t a, int32_t b);
    // Uniform float in [0, 1).
    float unit();
    // Uniform float in [a, b].
    float range(float a, float b) { return a + (b - a) * unit(); }

private:
    State s_;
};

}  // namespace tb
