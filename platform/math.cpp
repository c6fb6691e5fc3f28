#include "platform/math.h"

#include <cmath>
#include <numbers>

namespace tb {

namespace {

constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
// pi/2 in two parts, the first of 33 bits, so that k times it is exact for
// every |k| under 2^20: the remainder is then good to the last bit. Past a
// million radians it loses accuracy, never its sameness everywhere.
constexpr double kHalfPiHi = 0x1.921fb544p+0;
constexpr double kHalfPiLo = 0x1.0b4611a626331p-34;

// x = q pi/2 + r with |r| <= pi/4; the quadrant q modulo 4.
double reduce(double x, int& quadrant) {
    double k = std::nearbyint(x * (2 / kPi));
    quadrant = int(std::fmod(k, 4.0)) & 3;
    return (x - k * kHalfPiHi) - k * kHalfPiLo;
}

// Taylor series on |r| <= pi/4, to well past a double's precision: the
// coefficients are +-1/n! for n = 3, 5, .. 19 and 2, 4, .. 18.
constexpr double kSin[] = {-1.0 / 6,
                           1.0 / 120,
                           -1.0 / 5040,
                           1.0 / 362880,
                           -1.0 / 39916800,
                           1.0 / 6227020800,
                           -1.0 / 1307674368000,
                           1.0 / 355687428096000,
                           -1.0 / 121645100408832000};
constexpr double kCos[] = {-1.0 / 2,
                           1.0 / 24,
                           -1.0 / 720,
                           1.0 / 40320,
                           -1.0 / 3628800,
                           1.0 / 479001600,
                           -1.0 / 87178291200,
                           1.0 / 20922789888000,
                           -1.0 / 6402373705728000};

double horner(const double (&c)[9], double z) {
    double p = 0;
    for (int i = 8; i >= 0; --i) p = c[i] + z * p;
    return p;
}
double sinSeries(double r) { return r + r * (r * r) * horner(kSin, r * r); }
double cosSeries(double r) { return 1 + (r * r) * horner(kCos, r * r); }

// atan(a) for 0 <= a <= 1: the angle halved twice (atan a = 2 atan(a / (1 +
// sqrt(1 + a^2)))) to at most tan(pi/16), where the series is short.
double atanUnit(double a) {
    for (int i = 0; i < 2; ++i) a = a / (1 + std::sqrt(1 + a * a));
    double z = a * a, p = 0;
    for (int n = 21; n >= 3; n -= 2) p = (n % 4 == 1 ? 1.0 : -1.0) / n + z * p;
    return 4 * (a + a * z * p);
}

}  // namespace

float sinf(float x) {
    if (x == 0) return x;  // keeps a zero's sign
    if (!std::isfinite(x)) return x - x;
    int q;
    double r = reduce(x, q);
    double v = q & 1 ? cosSeries(r) : sinSeries(r);
    return float(q & 2 ? -v : v);
}

float cosf(float x) {
    if (!std::isfinite(x)) return x - x;
    int q;
    double r = reduce(x, q);
    double v = q & 1 ? sinSeries(r) : cosSeries(r);
    return float((q + 1) & 2 ? -v : v);
}

float tanf(float x) {
    if (x == 0) return x;  // keeps a zero's sign
    if (!std::isfinite(x)) return x - x;
    int q;
    double r = reduce(x, q);
    double s = sinSeries(r), c = cosSeries(r);
    return float(q & 1 ? -c / s : s / c);
}

// The special cases (zeros, infinities, NaN) as the C standard gives them.
float atan2f(float y, float x) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    double ay = std::fabs(double(y)), ax = std::fabs(double(x)), t;
    if (std::isinf(ax) && std::isinf(ay))
        t = kPi / 4;
    else if (ay == 0 || std::isinf(ax))
        t = 0;
    else if (ax == 0 || std::isinf(ay))
        t = kHalfPi;
    else
        t = ay <= ax ? atanUnit(ay / ax) : kHalfPi - atanUnit(ax / ay);
    if (std::signbit(x)) t = kPi - t;
    return float(std::signbit(y) ? -t : t);
}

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
