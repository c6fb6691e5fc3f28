#include "apps/common/autoplay.h"

#include <algorithm>
#include <cmath>

#include "platform/engine.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "scene/geometry.h"
#include "scene/names.h"

namespace tb {

namespace {

constexpr float kReachOut = 2.05f;  // start a swing when the block is this close
constexpr float kMineRadius = sahne::kMayın;
constexpr float kSafety = 0.12f;      // extra room kept around a mine
constexpr float kRestPitch = -0.45f;  // looking a little up: the blade clear of the lanes
constexpr float kPi = 3.14159265f;

// The game's own trigonometry, not the C library's: the bot turns by the same
// bits on every build, so the replays it records are the same too.
float yawOf(Vec3 d) { return tb::atan2f(d.x, d.z); }
float pitchOf(Vec3 d) { return tb::atan2f(-d.y, std::sqrt(d.x * d.x + d.z * d.z)); }

Quat viewRotation(float yaw, float pitch) { return euler(pitch * 180 / kPi, yaw * 180 / kPi, 0); }

// Closest distance between segments pq and rs.
float segmentsDistance(Vec3 p, Vec3 q, Vec3 r, Vec3 s) {
    Vec3 d1 = q - p, d2 = s - r, w = p - r;
    float a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, w);
    float t1 = 0, t2 = 0;
    if (a < 1e-9f && e < 1e-9f) return length(w);
    if (a < 1e-9f) {
        t2 = std::clamp(f / e, 0.0f, 1.0f);
    } else {
        float c = dot(d1, w);
        if (e < 1e-9f) {
            t1 = std::clamp(-c / a, 0.0f, 1.0f);
        } else {
            float b = dot(d1, d2), den = a * e - b * b;
            t1 = den > 1e-9f ? std::clamp((b * f - c * e) / den, 0.0f, 1.0f) : 0.0f;
            t2 = (b * t1 + f) / e;
            if (t2 < 0)
                t2 = 0, t1 = std::clamp(-c / a, 0.0f, 1.0f);
            else if (t2 > 1)
                t2 = 1, t1 = std::clamp((b - c) / a, 0.0f, 1.0f);
        }
    }
    return length((p + d1 * t1) - (r + d2 * t2));
}

bool isBlock(const GameObject& g) { return g.childCount() > 0 && g.child(0).tag == etiketler::red; }

}  // namespace

Autoplay::Autoplay(uint64_t seed) : random_(seed) {}

// Reads the scene as a player reads the screen: where things are and how they move.
bool Autoplay::look(Engine& e, float dt) {
    GameObject* çevre = e.find(adlar::çevre);
    GameObject* viewer = nullptr;
    GameObject* player = e.find(adlar::Player);
    if (!çevre || !player || !player->parent()) return false;
    viewer = player->parent();
    surroundings_ = çevre->rotation();
    Quat toLocal = conjugate(surroundings_);
    Vec3 eye = viewer->position();
    if (auto* c = player->get<CapsuleCollider>()) {
        bladeA_ = player->localPosition + rotate(player->localRotation, c->a);
        bladeB_ = player->localPosition + rotate(player->localRotation, c->b);
        bladeRadius_ = c->radius;
    }
    count_ = 0;
    ++frame_;
    e.forEachObject([&](GameObject& g) {
        if (count_ == things_.size() || g.parent() || !g.activeInHierarchy()) return;
        bool block = isBlock(g);
        if (!block && g.tag != etiketler::mayın) return;
        Thing& t = things_[count_++];
        t.id = g.id();
        t.block = block;
        t.p = rotate(toLocal, g.position() - eye);
        t.cut = block ? rotate(toLocal, rotate(g.rotation(), Vec3{0, -1, 0})) : Vec3{};
        // Motion from the last two sightings; a new sighting flies toward the player.
        t.v = {0, 0, -4};
        for (Track& k : tracks_)
            if (k.id == t.id && k.frame + 1 == frame_ && dt > 0) t.v = (t.p - k.p) * (1 / dt);
    });
    for (size_t i = 0; i < count_; ++i) {
        Track* slot = nullptr;
        for (Track& k : tracks_)
            if (k.id == things_[i].id || (!slot && k.frame + 1 < frame_)) slot = &k;
        if (!slot) slot = &tracks_[i];
        *slot = {things_[i].id, things_[i].p, frame_};
    }
    return true;
}

// Where the view must point so the blade passes through `t`.
Autoplay::Angles Autoplay::aimAt(const Thing& t, float& reach) const {
    float d = length(t.p);
    // The blade's point at the block's distance from the eye.
    Vec3 ab = bladeB_ - bladeA_;
    float lo = 0, hi = 1;  // the distance from the eye grows along the blade
    for (int j = 0; j < 20; ++j) {
        float mid = (lo + hi) / 2;
        (length(bladeA_ + ab * mid) < d ? lo : hi) = mid;
    }
    Vec3 bp = bladeA_ + ab * ((lo + hi) / 2);
    reach = length(bladeB_);
    return {yawOf(t.p) - yawOf(bp), pitchOf(t.p) - pitchOf(bp)};
}

Autoplay::Angles Autoplay::plan() {
    const Thing* target = nullptr;
    for (size_t i = 0; i < count_; ++i)
        if (things_[i].id == target_ && things_[i].block) target = &things_[i];
    // A block passing the player, or gone, is no target any more.
    if (target && (target->p.z < 0.3f || length(target->p) < 0.8f)) target = nullptr;
    if (!target) {
        phase_ = 0;
        target_ = {};
        float best = 1e9f;
        for (size_t i = 0; i < count_; ++i) {
            const Thing& t = things_[i];
            float d = length(t.p);
            if (!t.block || t.p.z < 0.6f || d < 1.2f) continue;
            if (d < best) best = d, target = &t;
        }
        if (target) target_ = target->id;
    }
    if (!target) return {0, kRestPitch + wobble_};

    float reach = 0;
    Angles aim = aimAt(*target, reach);
    // The cut on screen: the block's cut direction along the view's yaw and pitch.
    float Y = yawOf(target->p), P = pitchOf(target->p);
    Vec3 eYaw{tb::cosf(Y), 0, -tb::sinf(Y)};
    Vec3 ePitch{-tb::sinf(Y) * tb::sinf(P), -tb::cosf(P), -tb::cosf(Y) * tb::sinf(P)};
    float cy = dot(target->cut, eYaw), cp = dot(target->cut, ePitch);
    float n = std::sqrt(cy * cy + cp * cp);
    if (n < 1e-4f) cy = 0, cp = 1, n = 1;
    cy /= n, cp /= n;
    float d = length(target->p);
    float alpha = tb::atan2f(0.4f, d) + 0.1f;
    Angles start{aim.yaw - alpha * cy, aim.pitch - alpha * cp};
    Angles end{aim.yaw + alpha * cy, aim.pitch + alpha * cp};

    if (phase_ == 0) {
        float dy = start.yaw - view_.yaw, dp = start.pitch - view_.pitch;
        bool there = std::sqrt(dy * dy + dp * dp) < 0.06f;
        // Swing once the block is well inside the blade's reach.
        if (there && d <= std::min(kReachOut, reach - 0.25f)) phase_ = 1;
        // Coming from the wrong side while it is in reach would touch the dark
        // half first: go round the block.
        float ay = view_.yaw - aim.yaw, ap = view_.pitch - aim.pitch;
        float along = ay * cy + ap * cp;
        if (d < reach + 0.4f && along > -alpha * 0.5f) {
            float side = (ay * -cp + ap * cy) >= 0 ? 1.0f : -1.0f;
            return {aim.yaw + side * -cp * alpha * 1.5f - cy * alpha,
                    aim.pitch + side * cy * alpha * 1.5f - cp * alpha};
        }
        return start;
    }
    // A swing that went through without a cut starts again from the bright side.
    float ey = end.yaw - view_.yaw, ep = end.pitch - view_.pitch;
    if (std::sqrt(ey * ey + ep * ep) < 0.04f) phase_ = 0;
    return end;
}

// The least distance between the blade, on its way to `a`, and the path a
// mine takes over the next `ahead` seconds; large when no mine is near.
float Autoplay::clearance(Angles a, float ahead) const {
    float least = 1e9f;
    for (size_t i = 0; i < count_; ++i) {
        const Thing& t = things_[i];
        if (t.block || length(t.p) > length(bladeB_) + 4.0f || t.p.z < -1.0f) continue;
        Vec3 from = t.p, to = t.p + t.v * ahead;
        // Where the blade is now is a given: judge the way on and the end.
        for (int k = 1; k <= 2; ++k) {
            float f = float(k) / 2;
            Angles at{view_.yaw + (a.yaw - view_.yaw) * f, view_.pitch + (a.pitch - view_.pitch) * f};
            Quat v = viewRotation(at.yaw, at.pitch);
            Vec3 A = rotate(v, bladeA_), B = rotate(v, bladeB_);
            least = std::min(least, segmentsDistance(A, B, from, to) - kMineRadius - bladeRadius_);
        }
    }
    return least;
}

// Turns toward `want` within a wrist's speed, never bringing the blade onto a mine.
Autoplay::Angles Autoplay::keepClear(Angles want, float dt) const {
    float maxStep = kMaxTurn * dt;
    auto limit = [&](Angles a) {
        float dy = a.yaw - view_.yaw, dp = a.pitch - view_.pitch;
        float n = std::sqrt(dy * dy + dp * dp);
        if (n > maxStep) dy *= maxStep / n, dp *= maxStep / n;
        return Angles{view_.yaw + dy, std::clamp(view_.pitch + dp, -1.3f, 1.3f)};
    };
    float ahead = 0.7f;
    Angles first = limit(want);
    if (clearance(first, ahead) > kSafety) return first;
    // Somewhere the blade is clear of every mine's path, and the way there too:
    // the nearest such place, leaning toward where the plan wanted to be.
    Angles haven = view_;
    float bestCost = 1e9f;
    for (float yaw = -1.4f; yaw <= 1.41f; yaw += 0.1f)
        for (float pitch = -1.2f; pitch <= 1.21f; pitch += 0.1f) {
            Angles h{yaw, pitch};
            if (clearance(h, ahead) <= kSafety) continue;
            float dy = h.yaw - view_.yaw, dp = h.pitch - view_.pitch;
            float wy = h.yaw - want.yaw, wp = h.pitch - want.pitch;
            float cost = std::sqrt(dy * dy + dp * dp) + 0.3f * std::sqrt(wy * wy + wp * wp);
            if (cost < bestCost) bestCost = cost, haven = h;
        }
    if (bestCost < 1e9f) return limit(haven);
    // Nowhere is clear: keep as far from the mines as a turn allows.
    Angles best = view_;
    float bestClear = clearance(view_, ahead);
    for (int k = 0; k < 16; ++k) {
        float th = float(k) * 2 * kPi / 16;
        Angles c{view_.yaw + maxStep * tb::cosf(th),
                 std::clamp(view_.pitch + maxStep * tb::sinf(th), -1.3f, 1.3f)};
        float clear = clearance(c, ahead);
        if (clear > bestClear) bestClear = clear, best = c;
    }
    return best;
}

Quat Autoplay::step(Engine& e, float dt) {
    if (!look(e, dt)) return Quat::identity();
    // A hand is never quite still.
    wobble_ = 0.02f * tb::sinf(float(frame_) * 0.05f) + 0.004f * (random_.unit() - 0.5f);
    view_ = keepClear(plan(), dt);
    // The viewer turns by attitude × (0, 0, 1, 0); the surroundings were lined
    // up with the first view. So this attitude turns the view by `view_`
    // relative to the surroundings.
    return surroundings_ * viewRotation(view_.yaw, view_.pitch) * Quat{0, 0, -1, 0};
}

}  // namespace tb
