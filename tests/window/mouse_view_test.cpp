// The mouse as a gyroscope, through the real view component: turning the
// mouse must turn the view by exactly that yaw and pitch relative to the
// surroundings, whatever the view does with the attitude internally.
#include <gtest/gtest.h>

#include <cmath>

#include "backends/sdl/sdl_device.h"
#include "platform/engine.h"
#include "platform/render.h"
#include "scene/geometry.h"
#include "tests/view_fixture.h"

using namespace tb;
using viewtest::sameRotation;

namespace {

struct MouseView : viewtest::ViewScene<SdlDevice> {
    void SetUp() override {
        load({0, 1.6f, 0});
        device.setSteering(true);
        engine.frame(1.0f / 60);
    }
    void move(float dx, float dy) {
        device.queueMouseMotion(dx, dy);
        engine.frame(1.0f / 60);
    }
};

TEST_F(MouseView, StartsStraightAheadWithAnIdentityAttitude) {
    EXPECT_EQ(mouseAttitude(0, 0), Quat::identity());
    EXPECT_TRUE(sameRotation(relative(), Quat::identity()));
}

TEST_F(MouseView, TurnsTheViewByYawAndPitchRelativeToTheSurroundings) {
    const float k = MouseGyroscope::kDegreesPerPixel;
    struct Case {
        float dx, dy;      // pixels, accumulated from the previous case
        float pitch, yaw;  // expected degrees afterwards
    } cases[] = {
        {100, 0, 0, 100 * k},
        {0, 60, 60 * k, 100 * k},
        {-300, -200, (60 - 200) * k, (100 - 300) * k},
        {5000, 0, (60 - 200) * k, MouseGyroscope::maxYaw},  // yaw held at its limit
        {0, 5000, MouseGyroscope::maxPitch, MouseGyroscope::maxYaw},
        {-9000, -9000, -MouseGyroscope::maxPitch, -MouseGyroscope::maxYaw},
    };
    for (const Case& c : cases) {
        move(c.dx, c.dy);
        SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << " yaw " << c.yaw);
        EXPECT_NEAR(device.mouse().pitch(), c.pitch, 1e-3f);
        EXPECT_NEAR(device.mouse().yaw(), c.yaw, 1e-3f);
        EXPECT_TRUE(sameRotation(relative(), euler(c.pitch, c.yaw, 0)));
    }
}

TEST_F(MouseView, MovingRightLooksRightAndMovingDownLooksDown) {
    move(600, 0);
    Vec3 forward = rotate(relative(), {0, 0, 1});
    EXPECT_GT(forward.x, 0.4f);
    EXPECT_NEAR(forward.y, 0, 1e-4f);
    device.mouse().recentre();
    move(0, 600);
    forward = rotate(relative(), {0, 0, 1});
    EXPECT_LT(forward.y, -0.4f);
    EXPECT_NEAR(forward.x, 0, 1e-4f);
}

TEST_F(MouseView, MotionOutsidePlayIsDiscardedNotSavedForLater) {
    device.setSteering(false);
    move(400, 400);
    EXPECT_EQ(device.mouse().yaw(), 0);
    device.setSteering(true);
    engine.frame(1.0f / 60);
    EXPECT_EQ(device.mouse().yaw(), 0);
    EXPECT_TRUE(sameRotation(relative(), Quat::identity()));
}

// The usual turn against the play scene as the default window shows it
// (1280 x 720): a lane's width where the lanes run half way to the player
// takes about 100 pixels, and a quick 300-pixel move at 150% keeps the spawn
// row, lanes to either side, in the picture.
TEST(MouseFeel, ALaneIsAboutAHundredPixelsAndAQuickMoveKeepsTheLanesInView) {
    constexpr double kDeg = 180 / 3.14159265358979;
    const double lane = sahne::kŞerit[1] - sahne::kŞerit[0];
    const double halfway = (sahne::kDoğuşZ - sahne::kHedefZ) / 2;
    double pixelsPerLane = std::atan(lane / halfway) * kDeg / MouseGyroscope::kDegreesPerPixel;
    EXPECT_NEAR(pixelsPerLane, 100, 5);

    double halfWidth = std::atan(std::tan(Camera{}.fovY / 2 / kDeg) * 1280 / 720) * kDeg;
    double turned = 300 * 1.5 * MouseGyroscope::kDegreesPerPixel;
    double farSide = std::atan(sahne::kŞerit.back() / (sahne::kDoğuşZ - sahne::kHedefZ)) * kDeg;
    EXPECT_LT(turned + farSide, halfWidth);
}

TEST(SdlDeviceKeys, AKeyIsDownForExactlyOneFrameWhateverItsCase) {
    SdlDevice device;
    device.queueKey("Escape");
    device.queueKey("B");
    EXPECT_FALSE(device.keyDown("Escape"));  // not before the input phase
    device.poll();
    EXPECT_TRUE(device.keyDown("escape"));
    EXPECT_TRUE(device.keyDown("b"));
    EXPECT_FALSE(device.keyDown("Esc"));
    device.poll();
    EXPECT_FALSE(device.keyDown("Escape"));
    EXPECT_FALSE(device.keyDown("B"));
}

}  // namespace
