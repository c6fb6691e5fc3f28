#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <vector>

#include "platform/format.h"
#include "platform/math.h"

using namespace tb;

namespace {
void expectQuat(Quat got, Quat want, float eps = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
    EXPECT_NEAR(got.w, want.w, eps);
}
void expectVec(Vec3 got, Vec3 want, float eps = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}
}  // namespace

TEST(Quat, HamiltonProductWithTheHalfTurnAboutZ) {
    // a x (0, 0, 1, 0) = (y, -x, w, -z), exactly.
    const Quat roll{0, 0, 1, 0};
    struct Case {
        Quat a, want;
    } cases[] = {
        {{0, 0, 0, 1}, {0, 0, 1, 0}},
        {{0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f, -0.5f}},
        {{0.1f, -0.2f, 0.3f, 0.9f}, {-0.2f, -0.1f, 0.9f, -0.3f}},
    };
    for (auto& c : cases) EXPECT_EQ(c.a * roll, c.want);
}

// The sums go in the formulas' order, bit for bit: a replay of a run on
// another compiler, and the traces tests compare, depend on it.
TEST(Quat, ProductAndRotationRoundAsTheirFormulas) {
    auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    Random r(7);
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, 3e38f, 0.70710677f};
    auto pick = [&](int i) {
        return i % 5 == 0 ? special[r.next() % 7] : r.range(-2.0f, 2.0f) * (i % 3 ? 1.0f : 1e3f);
    };
    for (int i = 0; i < 20000; ++i) {
        Quat a{pick(i), pick(i + 1), pick(i + 2), pick(i + 3)},
            b{pick(i + 4), pick(i), pick(i + 1), pick(i + 2)};
        Vec3 v{pick(i + 3), pick(i + 4), pick(i)};
        Quat p = a * b;
        float want[4] = {
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
        float got[4] = {p.x, p.y, p.z, p.w};
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(same(got[k], want[k])) << i << " lane " << k;
        Vec3 u{a.x, a.y, a.z};
        Vec3 t{(u.y * v.z - u.z * v.y) * 2.0f, (u.z * v.x - u.x * v.z) * 2.0f,
               (u.x * v.y - u.y * v.x) * 2.0f};
        Vec3 w{v.x + t.x * a.w + (u.y * t.z - u.z * t.y), v.y + t.y * a.w + (u.z * t.x - u.x * t.z),
               v.z + t.z * a.w + (u.x * t.y - u.y * t.x)};
        Vec3 rv = rotate(a, v);
        ASSERT_TRUE(same(rv.x, w.x) && same(rv.y, w.y) && same(rv.z, w.z)) << i;
    }
}

// The conjugate negates the vector part as unary minus does, sign bit and
// all: zeros, infinities and NaNs included; w keeps its bits.
TEST(Quat, ConjugateFlipsOnlyTheVectorPartsSignBits) {
    const float values[] = {0.0f, -0.0f, 1.5f, -2.25f, INFINITY, -INFINITY, NAN, -NAN, 1e-42f};
    for (float a : values)
        for (float b : values) {
            const Quat q{a, b, -a, b};
            const Quat c = conjugate(q);
            const float want[4] = {-q.x, -q.y, -q.z, q.w};
            EXPECT_EQ(std::memcmp(&c, want, sizeof want), 0) << a << " " << b;
        }
}

// Against the textbook, worked in doubles here: the product in its scalar and
// vector form, (a, u)(b, v) = (ab - u.v, a v + b u + u x v); the conjugate
// (a, -u), through (q r)* = r* q*; a turn of v as the vector part of
// q (0, v) q*, and as the Rodrigues formula for q's angle and axis.
namespace textbook {
struct Q {
    double w, x, y, z;
};
Q of(Quat q) { return {q.w, q.x, q.y, q.z}; }
Q product(Q a, Q b) {
    const double dot = a.x * b.x + a.y * b.y + a.z * b.z;
    const double cx = a.y * b.z - a.z * b.y, cy = a.z * b.x - a.x * b.z, cz = a.x * b.y - a.y * b.x;
    return {a.w * b.w - dot, a.w * b.x + b.w * a.x + cx, a.w * b.y + b.w * a.y + cy,
            a.w * b.z + b.w * a.z + cz};
}
Q conjugate(Q q) { return {q.w, -q.x, -q.y, -q.z}; }
Q rotate(Q q, Vec3 v) { return product(product(q, {0, v.x, v.y, v.z}), conjugate(q)); }
Vec3 rodrigues(double deg, Vec3 axis, Vec3 v) {
    const double len = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
    const double kx = axis.x / len, ky = axis.y / len, kz = axis.z / len, th = deg * std::numbers::pi / 180;
    const double c = std::cos(th), s = std::sin(th), kv = kx * v.x + ky * v.y + kz * v.z;
    return {float(v.x * c + (ky * v.z - kz * v.y) * s + kx * kv * (1 - c)),
            float(v.y * c + (kz * v.x - kx * v.z) * s + ky * kv * (1 - c)),
            float(v.z * c + (kx * v.y - ky * v.x) * s + kz * kv * (1 - c))};
}
void expectNear(Quat got, Q want, float eps) {
    EXPECT_NEAR(got.w, want.w, eps);
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}
}  // namespace textbook

TEST(Quat, AgreesWithTheTextbookFormulas) {
    const struct Turn {
        float deg;
        Vec3 axis;
    } turns[] = {
        {90, {0, 1, 0}},         {-30, {1, 0, 0}},   {180, {0, 0, 1}},         {45, {1, 1, 1}},
        {123.4f, {-2, 0.5f, 3}}, {0.01f, {0, 0, 1}}, {-359, {0.3f, -1, 0.2f}},
    };
    const Vec3 vectors[] = {{0, 0, 1}, {1, -2, 3}, {-0.5f, 4, 0.25f}};
    for (const Turn& a : turns) {
        const Quat q = angleAxis(a.deg, a.axis);
        SCOPED_TRACE(testing::Message()
                     << a.deg << " degrees about " << a.axis.x << " " << a.axis.y << " " << a.axis.z);
        for (const Turn& b : turns) {
            const Quat r = angleAxis(b.deg, b.axis) * Quat{0.1f, -0.2f, 0.3f, 0.9f};  // not a unit one
            const textbook::Q tq = textbook::of(q), tr = textbook::of(r);
            textbook::expectNear(q * r, textbook::product(tq, tr), 1e-6f);
            textbook::expectNear(conjugate(q * r),
                                 textbook::product(textbook::conjugate(tr), textbook::conjugate(tq)), 1e-6f);
        }
        for (Vec3 v : vectors) {
            const textbook::Q want = textbook::rotate(textbook::of(q), v);
            expectVec(rotate(q, v), {float(want.x), float(want.y), float(want.z)});
            expectVec(rotate(q, v), textbook::rodrigues(a.deg, a.axis, v));
        }
    }
}

TEST(Quat, ProductTurnsByTheRightFactorFirst) {
    Quat yaw = angleAxis(90, {0, 1, 0}), pitch = angleAxis(90, {1, 0, 0});
    // Forward pitched down (left-handed: +90 about x takes +z to -y), then yawed: still -y.
    expectVec(rotate(yaw * pitch, {0, 0, 1}), {0, -1, 0});
    // Forward yawed to +x, then pitched about world x: stays +x.
    expectVec(rotate(pitch * yaw, {0, 0, 1}), {1, 0, 0});
}

TEST(Quat, EulerAppliesZThenXThenY) {
    Quat q = euler(90, 90, 90);
    Quat manual = angleAxis(90, {0, 1, 0}) * angleAxis(90, {1, 0, 0}) * angleAxis(90, {0, 0, 1});
    expectQuat(q, manual);
    expectQuat(euler(0, 0, 180), {0, 0, 1, 0}, 1e-6f);
    expectVec(rotate(euler(0, 90, 0), {0, 0, 1}), {1, 0, 0});
}

namespace {
// How many floats lie between `got` and the true value `want`.
double ulpsOff(float got, long double want) {
    float near = float(want);
    float ulp = std::nextafter(std::fabs(near), INFINITY) - std::fabs(near);
    return double(std::fabs((long double)got - want) / ulp);
}
}  // namespace

// The simulation's own trigonometry against the true value (the long double
// library's), over the angles the game turns by and the edges of its range
// reduction: never off by an ulp, and nearly always the correctly rounded float.
TEST(Trig, WithinAnUlpAndNearlyAlwaysCorrectlyRounded) {
    std::vector<float> xs;
    for (int i = -200000; i <= 200000; ++i) xs.push_back(float(i) * 1e-4f);  // -20 .. 20 radians
    for (float x = 1e-30f; x < 1; x *= 1.37f) xs.insert(xs.end(), {x, -x});
    for (int k = -64; k <= 64; ++k) {
        float at = float(k * std::numbers::pi / 4);
        xs.insert(xs.end(), {at, std::nextafter(at, -INFINITY), std::nextafter(at, INFINITY)});
    }
    for (float x = 20; x < 1e6f; x *= 1.01f) xs.push_back(x);
    struct Fn {
        const char* name;
        float (*ours)(float);
        long double (*truth)(long double);
    } fns[] = {{"sin", tb::sinf, [](long double x) { return std::sin(x); }},
               {"cos", tb::cosf, [](long double x) { return std::cos(x); }},
               {"tan", tb::tanf, [](long double x) { return std::tan(x); }},
               {"atan2(x, 1.5)", [](float x) { return tb::atan2f(x, 1.5f); },
                [](long double x) { return std::atan2(x, 1.5L); }},
               {"atan2(-0.7, x)", [](float x) { return tb::atan2f(-0.7f, x); },
                [](long double x) { return std::atan2((long double)-0.7f, x); }}};
    for (const Fn& f : fns) {
        double worst = 0;
        size_t rounded = 0;
        for (float x : xs) {
            long double want = f.truth(x);
            float got = f.ours(x);
            worst = std::max(worst, ulpsOff(got, want));
            rounded += got == float(want);
        }
        EXPECT_LT(worst, 1.0) << f.name;
        EXPECT_GT(double(rounded) / double(xs.size()), 0.9999) << f.name;
    }
}

// Zeros, infinities and NaN as the C standard gives them, sign bits included.
TEST(Trig, SpecialValuesAsTheStandardGivesThem) {
    const float inf = INFINITY, nan = NAN;
    const float vals[] = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, nan, 1e-40f};
    auto same = [](float a, float b) {
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0;
    };
    for (float y : vals)
        for (float x : vals)
            EXPECT_TRUE(same(tb::atan2f(y, x), std::atan2(y, x))) << "atan2(" << y << ", " << x << ")";
    for (float x : {0.0f, -0.0f, inf, -inf, nan}) {
        EXPECT_TRUE(same(tb::sinf(x), std::sin(x))) << "sin " << x;
        EXPECT_TRUE(same(tb::cosf(x), std::cos(x))) << "cos " << x;
        EXPECT_TRUE(same(tb::tanf(x), std::tan(x))) << "tan " << x;
    }
}

TEST(Vec3, NormalisedHasAZeroVectorAtTinyLengths) {
    expectVec(normalized(Vec3{3, 0, 4}), {0.6f, 0, 0.8f});
    EXPECT_EQ(normalized(Vec3{1e-5f, 0, 0}), (Vec3{0, 0, 0}));
    EXPECT_EQ(normalized(Vec3{}), (Vec3{0, 0, 0}));
    EXPECT_NE(normalized(Vec3{2e-5f, 0, 0}), (Vec3{0, 0, 0}));
}

TEST(Orbit, TurnsPositionAndRotationAboutThePoint) {
    Vec3 p{0, 0, 0};
    Quat r = Quat::identity();
    rotateAround(p, r, {0, 0, 5}, {0, 1, 0}, 90);
    expectVec(p, {-5, 0, 5});
    expectVec(rotate(r, {0, 0, 1}), {1, 0, 0});
}

TEST(Random, RangeCoversExactlyAToBMinusOneEvenly) {
    Random rng(7);
    std::map<int, int> seen;
    for (int i = 0; i < 60000; ++i) ++seen[rng.range(90, 130)];
    EXPECT_EQ(seen.size(), 40u);
    EXPECT_EQ(seen.begin()->first, 90);
    EXPECT_EQ(seen.rbegin()->first, 129);
    for (auto& [v, n] : seen) EXPECT_NEAR(n, 1500, 250) << v;
    EXPECT_EQ(rng.range(5, 5), 5);
}

TEST(Random, OneSeedReproducesTheStream) {
    Random a(42), b(42), c(43);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        int x = a.range(0, 1000);
        EXPECT_EQ(x, b.range(0, 1000));
        differs |= x != c.range(0, 1000);
    }
    EXPECT_TRUE(differs);
}

TEST(Format, FloatsPrintShortestRoundTrip) {
    struct Case {
        float v;
        const char* want;
    } cases[] = {
        {0.65f, "0.65"},
        {1.0f, "1"},
        {0.0f, "0"},
        {-2.5f, "-2.5"},
        {1.0f / 3.0f, "0.33333334"},
        {16777216.0f, "16777216"},
        {1e-7f, "1e-07"},
        {250.0f, "250"},  // not 2.5e+02
        {-1200.0f, "-1200"},
        {1e-6f, "0.000001"},
        {-0.00125f, "-0.00125"},
        {1e20f, "100000000000000000000"},
        {1.5e21f, "1.5e+21"},
        {0.1f + 0.2f, "0.3"},
        {0.3f + 0.3f, "0.6"},
        {0.7f + 0.1f, "0.8"},
    };
    for (auto& c : cases) EXPECT_EQ(shortest(c.v), c.want);
    EXPECT_EQ(shortest(0.1), "0.1");
    EXPECT_EQ(shortest(240.0), "240");
    EXPECT_EQ(shortest(double(0.1f)), "0.10000000149011612");
    EXPECT_EQ(shortest(std::nanf("")), "null");
    for (float v : {3.14159f, 2.0e30f, 7.006e-39f, 123456.789f})
        EXPECT_EQ(std::strtof(shortest(v).c_str(), nullptr), v);
}

TEST(Format, ParsesOnlyWholeNumbers) {
    int i = 0;
    EXPECT_TRUE(parseInt("-42", i));
    EXPECT_EQ(i, -42);
    for (const char* bad : {"", "4x", "x", "1.5", "99999999999", " 1"}) EXPECT_FALSE(parseInt(bad, i)) << bad;
    float f = 0;
    EXPECT_TRUE(parseFloat("0.65", f));
    EXPECT_EQ(f, 0.65f);
    for (const char* bad : {"", "1,5", "0x10", "nan", "inf", "1e999", "abc"})
        EXPECT_FALSE(parseFloat(bad, f)) << bad;
}

TEST(Format, JsonStringsAreEscaped) {
    std::string s;
    appendJsonString(s, "a\"b\\c\n\x01ş");
    EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\\u0001ş\"");
}

TEST(Format, EscapedTextKeepsOnlyPrintableAscii) {
    struct Case {
        std::string_view in;
        const char* want;
    } cases[] = {
        {"", ""},
        {"NaN 5'x", "NaN 5'x"},
        {"a\\b", "a\\x5cb"},  // the backslash too, so an escape reads one way
        {"\t\n\x1f", "\\x09\\x0a\\x1f"},
        {"~\x7f", "~\\x7f"},
        {"ş", "\\xc5\\x9f"},  // byte by byte, lowercase
        {std::string_view("a\0b", 3), "a\\x00b"},
    };
    for (auto& c : cases) {
        std::string out = "[";
        appendEscaped(out, c.in);
        EXPECT_EQ(out, "[" + std::string(c.want)) << c.want;
    }
}
