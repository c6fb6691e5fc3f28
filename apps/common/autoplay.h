// A bot that plays by moving the gyroscope alone, the way a person moves a
// phone: it looks at where the blocks and mines are, and turns the attitude
// so the blade sweeps through each block from its arrow's side and stays
// clear of mines. It never touches game state, and it turns no faster than a
// wrist can.
#pragma once

#include <array>
#include <cstdint>

#include "platform/device.h"
#include "platform/math.h"
#include "platform/object.h"

namespace tb {

class Engine;

class Autoplay {
public:
    explicit Autoplay(uint64_t seed = 1);
    // The attitude the gyroscope should report in the next frame, `dt`
    // seconds from now.
    Quat step(Engine& engine, float dt);

    // The fastest the bot turns the view, in radians a second.
    static constexpr float kMaxTurn = 9.0f;

private:
    struct Thing {
        ObjectId id;
        Vec3 p, v;  // in the surroundings' frame, from the eye
        Vec3 cut;   // blocks: the way a cut goes, from the bright half to the dark
        bool block = false;
    };
    struct Track {
        ObjectId id;
        Vec3 p;
        uint64_t frame = 0;
    };
    struct Angles {
        float yaw = 0, pitch = 0;
    };

    bool look(Engine& e, float dt);
    Angles plan();
    Angles keepClear(Angles want, float dt) const;
    float clearance(Angles a, float ahead) const;
    Angles aimAt(const Thing& t, float& reach) const;

    Random random_;
    uint64_t frame_ = 0;
    Quat surroundings_ = Quat::identity();
    Vec3 bladeA_, bladeB_;
    float bladeRadius_ = 0.04f;
    Angles view_{0, 0};
    std::array<Thing, 64> things_{};
    size_t count_ = 0;
    std::array<Track, 64> tracks_{};
    // The block being cut: 0 approach, 1 swing.
    ObjectId target_;
    int phase_ = 0;
    float wobble_ = 0;
};

// The bot as a gyroscope: its attitude, advanced once a frame (step) before
// the engine reads it. A device that takes another source plugs it in.
class AutoplayGyroscope final : public Gyroscope {
public:
    explicit AutoplayGyroscope(uint64_t seed) : bot_(seed) {}
    void setEnabled(bool on) override { enabled_ = on; }
    bool enabled() const override { return enabled_; }
    Quat attitude() const override { return attitude_; }
    void step(Engine& engine, float dt) { attitude_ = bot_.step(engine, dt); }

private:
    Autoplay bot_;
    Quat attitude_ = Quat::identity();
    bool enabled_ = false;
};

}  // namespace tb
