#include "platform/shake.h"

#include <algorithm>
#include <cmath>

#include "platform/trace.h"

namespace tb {

void CameraShake::shake(GameObject& target, float duration, float strength, int vibrato, float randomness,
                        bool fadeOut) {
    trace("shake");
    if (!(duration > 0)) return;
    Shake s;
    s.target = target;
    s.duration = duration;
    s.strength = strength;
    s.randomness = randomness;
    s.vibrato = std::max(vibrato, 1);
    s.fadeOut = fadeOut;
    s.direction = normalized(Vec3{random_.unit() - 0.5f, random_.unit() - 0.5f, random_.unit() - 0.5f});
    if (s.direction == Vec3{}) s.direction = {1, 0, 0};
    turn(s);
    shakes_.push_back(s);
}

void CameraShake::turn(Shake& s) {
    // Swing back roughly the other way, off by up to `randomness` degrees.
    float off = (random_.unit() * 2 - 1) * s.randomness;
    Vec3 axis = normalized(cross(s.direction, Vec3{random_.unit() - 0.5f, random_.unit() - 0.5f, 1}));
    if (axis == Vec3{}) axis = {0, 1, 0};
    s.direction = normalized(rotate(angleAxis(180 + off, axis), s.direction));
    if (s.direction == Vec3{}) s.direction = {1, 0, 0};
    s.untilTurn += 1.0f / float(s.vibrato);
}

void CameraShake::advance(float dt) {
    for (Shake& s : shakes_) {
        s.elapsed += dt;
        s.untilTurn -= dt;
        while (s.untilTurn <= 0) turn(s);
        float left = std::clamp(1 - s.elapsed / s.duration, 0.0f, 1.0f);
        float amount = s.strength * (s.fadeOut ? left : 1.0f) * (0.5f + 0.5f * random_.unit());
        s.offset = s.direction * amount;
    }
    shakes_.erase(std::remove_if(shakes_.begin(), shakes_.end(),
                                 [](const Shake& s) { return s.elapsed >= s.duration || !s.target; }),
                  shakes_.end());
}

Vec3 CameraShake::offset(const GameObject& target) const {
    Vec3 sum;
    for (const Shake& s : shakes_)
        if (s.target.get() == &target) sum += s.offset;
    return sum;
}

}  // namespace tb
