// Camera position shake: an offset the renderer adds to a camera's own
// position, so overlapping shakes never leave the camera away from where it
// belongs. Draws from its own random stream, so shaking never changes what
// the game draws from its stream.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"

namespace tb {

class CameraShake {
public:
    explicit CameraShake(uint64_t seed) : random_(seed) {}
    // Shakes `target` for `duration` seconds of scaled game time: up to
    // `strength` units, `vibrato` direction changes a second, each new
    // direction up to `randomness` degrees from the opposite of the last,
    // fading to nothing when `fadeOut`.
    void shake(GameObject& target, float duration, float strength, int vibrato, float randomness,
               bool fadeOut);
    void advance(float scaledDt);
    // The summed offset of the shakes running on `target`, in world space.
    Vec3 offset(const GameObject& target) const;
    size_t running() const { return shakes_.size(); }

private:
    struct Shake {
        ObjRef target;
        float duration = 0, strength = 0, randomness = 0;
        int vibrato = 1;
        bool fadeOut = true;
        float elapsed = 0;
        float untilTurn = 0;
        Vec3 direction{1, 0, 0};
        Vec3 offset;
    };
    void turn(Shake& s);
    Random random_;
    std::vector<Shake> shakes_;
};

}  // namespace tb
