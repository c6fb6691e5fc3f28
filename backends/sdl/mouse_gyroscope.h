// The mouse standing in for a phone's gyroscope on the desktop.
//
// Relative mouse motion turns a yaw and a pitch. The attitude reported is the
// one a phone would report for that turn: the view sets viewer = attitude * r
// with r a half turn about z and lines the surroundings up with the first
// attitude, so conjugating the turn by r makes the view turn by exactly the
// yaw and pitch relative to the surroundings.
#pragma once

#include "platform/device.h"
#include "platform/math.h"

namespace tb {

// The attitude for a view turned by `pitchDeg` (down positive) and `yawDeg`
// (right positive): r * euler(pitch, yaw, 0) * conjugate(r), r = (0, 0, 1, 0).
Quat mouseAttitude(float pitchDeg, float yawDeg);

class MouseGyroscope final : public Gyroscope {
public:
    static constexpr float maxPitch = 80;
    static constexpr float maxYaw = 100;
    // At sensitivity 1: a lane's width seen where the lanes run half way to
    // the player (0.8 across, 11 ahead: 4.16 degrees) in about 100 pixels.
    static constexpr float kDegreesPerPixel = 0.0416f;

    void setEnabled(bool on) override { enabled_ = on; }
    bool enabled() const override { return enabled_; }
    Quat attitude() const override { return mouseAttitude(pitch_, yaw_); }

    // Mouse motion in pixels: right turns right, down looks down (up, inverted).
    void turn(float dxPixels, float dyPixels);
    // How far a pixel turns, as a multiple of kDegreesPerPixel, and whether up looks down.
    void setFeel(float sensitivity, bool invertY) {
        sensitivity_ = sensitivity;
        invertY_ = invertY;
    }
    float degreesPerPixel() const { return kDegreesPerPixel * sensitivity_; }
    bool invertY() const { return invertY_; }
    // Sets the angles directly, clamped.
    void set(float pitchDeg, float yawDeg);
    void recentre() override { pitch_ = yaw_ = 0; }
    float pitch() const { return pitch_; }
    float yaw() const { return yaw_; }

private:
    bool enabled_ = false;
    float pitch_ = 0, yaw_ = 0;
    float sensitivity_ = 1;
    bool invertY_ = false;
};

}  // namespace tb
