#include "platform/math.h"

#include <cmath>
#include <numbers>

namespace tb {

Quat fromTo(Vec3 from, Vec3 to) {
    Vec3 a = normalized(from), b = normalized(to);
    float d = dot(a, b);
    if (d > 0.999999f) return Quat::identity();
    if (d < -0.999999f) {
        Vec3 axis = cross({1, 0, 0}, a);
        if (length(axis) < 1e-4f) axis = cross({0, 1, 0}, a);
        return angleAxis(180.0f, axis);
    }
    Vec3 c = cross(a, b);
    return normalized(Quat{c.x, c.y, c.z, 1.0f + d});
}

void rotateAround(Vec3& position, Quat& rotation, Vec3 point, Vec3 axis, float deg) {
    Quat turn = angleAxis(deg, axis);
    position = point + rotate(turn, position - point);
    rotation = turn * rotation;
}

namespace {
uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
}  // namespace

void Random::reseed(uint64_t seed) {
    uint64_t x = seed;
    uint64_t a = splitmix(x), b = splitmix(x);
    s_[0] = uint32_t(a);
    s_[1] = uint32_t(a >> 32);
    s_[2] = uint32_t(b);
    s_[3] = uint32_t(b >> 32);
}

uint32_t Random::next() {
    uint32_t result = rotl(s_[1] * 5, 7) * 9;
    uint32_t t = s_[1] << 9;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 11);
    return result;
}

int32_t Random::range(int32_t a, int32_t b) {
    if (b <= a) return a;
    uint32_t span = uint32_t(int64_t(b) - int64_t(a));
    // Lemire's multiply-and-reject keeps every value equally likely.
    uint64_t m = uint64_t(next()) * span;
    uint32_t low = uint32_t(m);
    if (low < span) {
        uint32_t threshold = uint32_t(-span) % span;
        while (low < threshold) {
            m = uint64_t(next()) * span;
            low = uint32_t(m);
        }
    }
    return int32_t(int64_t(a) + int64_t(m >> 32));
}

float Random::unit() { return float(next() >> 8) * (1.0f / 16777216.0f); }

}  // namespace tb
