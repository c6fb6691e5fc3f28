// A controller's (or a tablet's) turn-rate sensor as the phone's gyroscope,
// through the real view component and the desktop device, with made-up
// readings: SDL cannot fake a sensor.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "backends/sdl/sdl_device.h"
#include "platform/engine.h"
#include "tests/view_fixture.h"

using namespace tb;
using viewtest::sameRotation;

namespace {

constexpr float kDeg = 180.0f / std::numbers::pi_v<float>;

struct RateView : viewtest::ViewScene<SdlDevice> {
    void SetUp() override {
        load();
        device.setSteering(true);
        engine.frame(1.0f / 60);
    }
    // Readings at 100 a second for `seconds`, SDL's axes, then a frame.
    void hold(Vec3 rate, float seconds) {
        for (int i = 0; i < int(std::lround(seconds * 100)); ++i) device.queueRate(rate, 0.01f);
        engine.frame(1.0f / 60);
    }
    float yaw() const {
        Vec3 f = rotate(relative(), {0, 0, 1});
        return std::atan2(f.x, f.z) * kDeg;
    }
    // How far the view's upright leans out of the vertical plane through its forward axis.
    float roll() const {
        Quat q = relative();
        Vec3 f = rotate(q, {0, 0, 1}), up = rotate(q, {0, 1, 0});
        Vec3 level = normalized(Vec3{0, 1, 0} - f * f.y);
        return std::acos(std::clamp(dot(up, level), -1.0f, 1.0f)) * kDeg;
    }
};

TEST_F(RateView, AConstantRateTurnsTheViewByRateTimesTime) {
    device.setSensors(true, false);
    ASSERT_EQ(device.source(), SdlDevice::Source::Controller);
    const float angle = 0.5f * kDeg;  // half a radian a second, for a second
    hold({0, -0.5f, 0}, 1);           // turning right: negative about SDL's upright
    EXPECT_TRUE(sameRotation(relative(), euler(0, angle, 0), 1e-4f));
    hold({0.5f, 0, 0}, 1);  // tilting up
    EXPECT_TRUE(sameRotation(relative(), euler(-angle, angle, 0), 1e-4f));
    EXPECT_GT(rotate(relative(), {0, 0, 1}).y, 0.4f) << "tilting up looks up";
    // No reading: the view holds.
    Quat still = relative();
    for (int i = 0; i < 120; ++i) engine.frame(1.0f / 60);
    EXPECT_TRUE(sameRotation(relative(), still, 1e-4f));
}

TEST_F(RateView, DriftCorrectionTakesASteadyBiasOffAndLevelsTheRoll) {
    device.setSensors(true, false);
    hold({0, 0.03f, 0.05f}, 15);  // lying still, its sensor reads a little of everything
    float before = yaw();
    hold({0, 0.03f, 0.05f}, 5);
    // Uncorrected, five more seconds would turn 8.6 degrees.
    EXPECT_LT(std::abs(yaw() - before), 0.3f) << "the bias still turns the view";
    EXPECT_NEAR(device.rates().bias().y, 0.03f, 0.003f);
    EXPECT_LT(roll(), 1.0f) << "the roll is not pulled back to level";
    // A real turn is not taken for bias.
    before = yaw();
    hold({0, -1.0f, 0}, 0.5f);
    EXPECT_NEAR(yaw() - before, 0.5f * kDeg, 1.0f);
}

TEST_F(RateView, ChangingSourceKeepsTheViewWhereItWas) {
    device.queueMouseMotion(60, 100);  // the mouse first
    engine.frame(1.0f / 60);
    Quat byMouse = relative();
    device.setSensors(true, false);  // a controller plugged in
    engine.frame(1.0f / 60);
    EXPECT_TRUE(sameRotation(relative(), byMouse, 1e-4f));
    hold({0, -0.4f, 0}, 1);
    Quat byController = relative();
    device.setSensors(false, false);  // and out again
    engine.frame(1.0f / 60);
    EXPECT_TRUE(sameRotation(relative(), byController, 1e-3f));
    device.setSensors(false, true);  // the device's own sensor
    engine.frame(1.0f / 60);
    EXPECT_TRUE(sameRotation(relative(), byController, 1e-3f));
}

TEST_F(RateView, RecentringMakesTheWayThePlayerFacesStraightAhead) {
    for (bool controller : {false, true}) {
        device.setSensors(controller, false);
        device.queueMouseMotion(120, -50);
        hold({0.2f, -0.6f, 0}, 0.5f);
        ASSERT_FALSE(sameRotation(relative(), Quat::identity(), 1e-4f));
        device.gyroscope().recentre();  // as the calibration control does
        engine.frame(1.0f / 60);
        EXPECT_TRUE(sameRotation(relative(), Quat::identity(), 1e-4f)) << (controller ? "controller" : "mouse");
    }
}

}  // namespace
