#include "backends/gl/effects.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tb {

namespace {

constexpr float kFlashLife = 0.14f;
// A burst meets what it broke within this distance: the mesh's last drawn
// place is one frame of flight behind the contact.
constexpr float kReach = 0.6f;
constexpr float kFastest = 12;  // units a second a broken block is taken to fly, at most
constexpr float kPart = 2.2f;   // how fast the halves part, units a second
constexpr float kKeep = 0.25f;  // how much of the block's flight the halves keep
constexpr float kGravity = 6;   // units a second squared
constexpr float kTumble = 200;  // degrees a second each half turns away
constexpr float kScreenHold = 0.05f;

Color whiter(Color c, float t) {
    return {c.r + (1 - c.r) * t, c.g + (1 - c.g) * t, c.b + (1 - c.b) * t, c.a};
}

float largest(Vec3 v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

}  // namespace

Effects::Effects(uint64_t seed) : sparks_(kSparks), random_(seed) {}

void Effects::play(const ParticleSystem& system, Vec3 at) {
    addSparks(system, at);
    if (system.flash > 0) {
        Flash f{at, whiter(system.color, 0.5f), system.flash, 0, kFlashLife};
        if (flashCount_ < kFlashes) {
            flashes_[flashCount_++] = f;
        } else {
            // A full pool drops its oldest flash.
            auto oldest = std::max_element(flashes_.begin(), flashes_.end(),
                                           [](const Flash& a, const Flash& b) { return a.age < b.age; });
            *oldest = f;
        }
    }
    if (system.screenFlash.a > 0) {
        screenColor_ = system.screenFlash;
        screenAge_ = 0;
    }
    if (system.splits && splitCount_ < kSplits) splits_[splitCount_++] = {at};
}

void Effects::addSparks(const ParticleSystem& system, Vec3 at) {
    int n = std::clamp(system.count, 0, int(kSparks));
    for (int i = 0; i < n; ++i) {
        size_t slot;
        if (sparkCount_ < kSparks) {
            slot = sparkCount_++;
        } else {
            // A burst into a full pool replaces the oldest sparks.
            slot = nextSpark_;
            nextSpark_ = (nextSpark_ + 1) % kSparks;
        }
        Spark& s = sparks_[slot];
        // A direction uniform on the sphere.
        float z = random_.range(-1.0f, 1.0f);
        float a = random_.range(0.0f, 2 * std::numbers::pi_v<float>);
        float r = std::sqrt(std::max(0.0f, 1 - z * z));
        Vec3 dir{r * std::cos(a), r * std::sin(a), z};
        s.position = at;
        s.velocity = dir * (system.speed * random_.range(0.35f, 1.0f));
        // Some sparks burn white at first, the rest in the burst's colour.
        s.color = whiter(system.color, random_.range(0.0f, 1.0f) < 0.3f ? 0.7f : 0.0f);
        s.age = 0;
        s.life = std::max(0.05f, system.lifetime * random_.range(0.5f, 1.0f));
        s.size = random_.range(0.025f, 0.05f);
    }
}

void Effects::frame(float dt, std::span<const MeshDraw> drawn, const Segment* blade, Vec3 up) {
    if (dt > 0) {
        float drag = std::exp(-2.5f * dt);
        for (size_t i = 0; i < sparkCount_;) {
            Spark& s = sparks_[i];
            s.age += dt;
            if (s.age >= s.life) {
                // Keep the live ones packed at the front.
                s = sparks_[--sparkCount_];
                continue;
            }
            s.position += s.velocity * dt;
            s.velocity = s.velocity * drag;
            ++i;
        }
        if (nextSpark_ >= sparkCount_) nextSpark_ = 0;
        for (size_t i = 0; i < flashCount_;) {
            flashes_[i].age += dt;
            if (flashes_[i].age >= flashes_[i].life)
                flashes_[i] = flashes_[--flashCount_];
            else
                ++i;
        }
        for (size_t i = 0; i < pieceCount_;) {
            pieces_[i].age += dt;
            if (pieces_[i].age >= kPieceLife)
                pieces_[i] = pieces_[--pieceCount_];
            else
                ++i;
        }
        screenAge_ += dt;
    }
    drawn = drawn.first(std::min(drawn.size(), kMeshes));
    for (size_t i = 0; i < splitCount_; ++i) breakAt(splits_[i].at, dt, drawn, blade, up);
    splitCount_ = 0;
    std::copy(drawn.begin(), drawn.end(), last_.begin());
    lastCount_ = drawn.size();
    haveLastBlade_ = blade != nullptr;
    if (blade) lastBlade_ = *blade;
}

// The plane of the cut: through the blade and along its stroke since the
// previous frame; across the mesh's own x when the blade did not move.
Vec3 Effects::cutNormal(Vec3 at, const MeshDraw& hit, const Segment* blade) const {
    if (blade && haveLastBlade_) {
        Vec3 along = blade->b - blade->a;
        float len2 = dot(along, along);
        if (len2 > 1e-8f) {
            float t = std::clamp(dot(at - blade->a, along) / len2, 0.0f, 1.0f);
            Vec3 now = blade->a + along * t;
            Vec3 before = lastBlade_.a + (lastBlade_.b - lastBlade_.a) * t;
            Vec3 n = normalized(cross(along, now - before));
            if (length(n) > 0) return n;
        }
    }
    return rotate(hit.rotation, {1, 0, 0});
}

void Effects::breakAt(Vec3 at, float dt, std::span<const MeshDraw> drawn, const Segment* blade, Vec3 up) {
    auto gone = [&](const MeshDraw& m) {
        return std::none_of(drawn.begin(), drawn.end(), [&](const MeshDraw& d) { return d.id == m.id; });
    };
    // The nearest mesh of the last frame that is gone now.
    size_t hit = lastCount_;
    float nearest = kReach;
    for (size_t i = 0; i < lastCount_; ++i) {
        float d = length(last_[i].position - at);
        if (d < nearest && gone(last_[i])) {
            nearest = d;
            hit = i;
        }
    }
    if (hit == lastCount_) return;
    // It breaks with its siblings, and each of them only once: they leave the list.
    const MeshDraw first = last_[hit];
    std::array<MeshDraw, kMeshes> group;
    size_t n = 0, kept = 0;
    Vec3 centre{};
    for (size_t i = 0; i < lastCount_; ++i) {
        const MeshDraw& m = last_[i];
        if (i == hit || (first.parent && m.parent == first.parent && gone(m))) {
            group[n++] = m;
            centre += m.position;
        } else {
            last_[kept++] = m;
        }
    }
    lastCount_ = kept;
    Vec3 flight{};
    if (dt > 0) flight = (at - first.position) * (1 / dt);
    if (length(flight) > kFastest) flight = normalized(flight) * kFastest;
    Vec3 normal = cutNormal(at, first, blade);
    centre = centre * (1.0f / float(n));
    Vec3 tumbleAxis = normalized(cross(normal, blade ? blade->b - blade->a : Vec3{0, 0, 1}));
    if (length(tumbleAxis) == 0) tumbleAxis = up;
    for (float side : {1.0f, -1.0f}) {
        Vec3 out = normal * side;
        Piece p;
        p.velocity = flight * kKeep + out * kPart + up * 0.6f;
        p.up = up;
        p.axis = tumbleAxis;
        p.spin = side * kTumble * random_.range(0.7f, 1.0f);
        for (size_t i = 0; i < n; ++i) {
            const MeshDraw& m = group[i];
            // How far the mesh's box reaches along the cut's normal, from its middle.
            Vec3 local = rotate(conjugate(m.rotation), out);
            float offset = dot(out, m.position - centre);
            float reach = 0.5f * (std::fabs(local.x * m.scale.x) + std::fabs(local.y * m.scale.y) +
                                  std::fabs(local.z * m.scale.z));
            if (offset <= 1e-4f - reach) continue;  // wholly on the other side
            p.mesh = m;
            p.centre = centre + out * (0.25f * largest(m.scale));
            if (offset < reach - 1e-4f) p.mesh.clip = {local.x, local.y, local.z, offset};
            addPiece(p);
        }
    }
}

void Effects::addPiece(const Piece& p) {
    if (pieceCount_ == kPieces) {
        // A full pool drops its oldest piece.
        size_t oldest = 0;
        for (size_t i = 1; i < pieceCount_; ++i)
            if (pieces_[i].age > pieces_[oldest].age) oldest = i;
        pieces_[oldest] = p;
        return;
    }
    pieces_[pieceCount_++] = p;
}

MeshDraw Effects::piece(size_t i) const {
    const Piece& p = pieces_[i];
    float t = p.age;
    Quat turn = angleAxis(p.spin * t, p.axis);
    Vec3 centre = p.centre + p.velocity * t - p.up * (0.5f * kGravity * t * t);
    MeshDraw m = p.mesh;
    float left = 1 - t / kPieceLife;
    // Shrinking toward the middle of its half as it goes.
    float size = 0.5f + 0.5f * left;
    m.position = centre + rotate(turn, p.mesh.position - p.centre) * size;
    m.rotation = turn * p.mesh.rotation;
    m.scale = m.scale * size;
    m.clip[3] *= size;
    // Hot at the break, then fading out.
    m.glow = std::max(m.glow, 0.6f * left);
    m.color.a = std::min(m.color.a, 0.98f) * left;
    return m;
}

Color Effects::screenFlash() const {
    if (screenColor_.a <= 0 || screenAge_ >= kScreenFlashLife) return {0, 0, 0, 0};
    float k = std::clamp(1 - (screenAge_ - kScreenHold) / (kScreenFlashLife - kScreenHold), 0.0f, 1.0f);
    Color c = screenColor_;
    c.a *= k * k;
    return c;
}

}  // namespace tb
