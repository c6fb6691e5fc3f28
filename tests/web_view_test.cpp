// The phone's orientation in the browser, through the real view component: a
// phone held up as a viewer and turned must turn the view as the desktop's
// mouse does for the same yaw and pitch, in either landscape, and a new scene
// must line its surroundings up level whatever way the phone looks then.
#include <gtest/gtest.h>

#include <cmath>

#include "backends/web/web_device.h"
#include "platform/engine.h"
#include "tests/view_fixture.h"

using namespace tb;
using viewtest::sameRotation;

namespace {

// Poses of a phone as the browser reports them. The screen angle is 0 in
// portrait, 90 in landscape turned to the left (its top to the left) and 270
// (or -90) turned to the right; the player faces north.
struct Pose {
    const char* what;
    DeviceOrientation o;
    double angle;
    float pitch, yaw, roll;  // the view expected, degrees: down, right, and the game's own roll
};

constexpr Pose kPoses[] = {
    {"portrait, upright", {0, 90, 0}, 0, 0, 0, 0},
    {"portrait, turned left", {30, 90, 0}, 0, 0, -30, 0},
    {"portrait, looking down", {0, 70, 0}, 0, 20, 0, 0},
    {"portrait, flat on its back", {0, 0, 0}, 0, 90, 0, 0},
    {"landscape left, upright", {90, 0, -90}, 90, 0, 0, 0},
    {"landscape left, looking down", {90, 0, -70}, 90, 20, 0, 0},
    {"landscape left, looking up", {90, 0, -115}, 90, -25, 0, 0},
    // The same pose as the browser gives it, with gamma kept within -90 to 90.
    {"landscape left, looking up, as reported", {270, -180, 65}, 90, -25, 0, 0},
    {"landscape left, turned right", {50, 0, -90}, 90, 0, 40, 0},
    {"landscape left, turned right and down", {50, 0, -60}, 90, 30, 40, 0},
    {"landscape left, rolled clockwise", {90, 10, -90}, 90, 0, 0, -10},
    {"landscape right, upright", {270, 0, 90}, 270, 0, 0, 0},
    {"landscape right, upright, as -90", {270, 0, 90}, -90, 0, 0, 0},
    {"landscape right, looking down", {270, 0, 70}, 270, 20, 0, 0},
    {"landscape right, turned left", {300, 0, 90}, 270, 0, -30, 0},
};

TEST(ScreenView, EachPoseLooksWhereThePhoneLooks) {
    for (const Pose& p : kPoses) {
        SCOPED_TRACE(p.what);
        Quat view = screenView(p.o, p.angle);
        EXPECT_TRUE(sameRotation(view, euler(p.pitch, p.yaw, p.roll)));
        if (p.roll == 0) {
            EXPECT_TRUE(sameRotation(viewAttitude(view, 0), mouseAttitude(p.pitch, p.yaw)));
        }
    }
}

TEST(ScreenView, HeadingIsTheTurnAboutUpEvenLookingStraightDownOrUp) {
    struct Case {
        Quat view;
        float heading;
    } cases[] = {
        {euler(0, 0, 0), 0},    {euler(10, 35, 5), 35},    {euler(-30, -120, 0), -120},
        {euler(90, 60, 0), 60}, {euler(-90, -45, 0), -45},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(viewHeading(c.view), c.heading, 1e-2f);
        // Seen from its own heading a view has no yaw left.
        Vec3 ahead = rotate(euler(0, -viewHeading(c.view), 0) * c.view, {0, 0, 1});
        EXPECT_NEAR(ahead.x, 0, 1e-3f);
    }
}

struct PhoneView : viewtest::ViewScene<WebDevice> {
    void SetUp() override {
        engine.onSceneLoaded = [this](std::string_view) { device.sceneLoaded(); };
        load();
        engine.frame(1.0f / 60);
    }
    void hold(DeviceOrientation o, double angle = 90) {
        device.queueOrientation(o, angle);
        engine.frame(1.0f / 60);
    }
};

TEST_F(PhoneView, TurnsTheViewAsThePhoneTurnsFromWhereItFirstLooked) {
    // Straight ahead is wherever the phone looks when it first reports, the
    // compass notwithstanding; pitch and roll are gravity's.
    const double facing = 137;
    hold({90 + facing, 0, -90});
    EXPECT_TRUE(sameRotation(relative(), Quat::identity()));
    for (const Pose& p : kPoses) {
        SCOPED_TRACE(p.what);
        hold({p.o.alpha + facing, p.o.beta, p.o.gamma}, p.angle);
        EXPECT_TRUE(sameRotation(relative(), euler(p.pitch, p.yaw, p.roll)));
    }
}

TEST_F(PhoneView, TheMouseDragsTheViewUntilThePhoneReports) {
    device.queueDrag(100, -40);
    engine.frame(1.0f / 60);
    const float k = MouseGyroscope::kDegreesPerPixel;
    EXPECT_TRUE(sameRotation(relative(), euler(-40 * k, 100 * k, 0)));
    hold({90, 0, -90});
    EXPECT_TRUE(device.orientationSteers());
    device.queueDrag(300, 0);
    engine.frame(1.0f / 60);
    EXPECT_TRUE(sameRotation(relative(), Quat::identity()));
}

TEST_F(PhoneView, TheDragTakesThePlayersFeel) {
    device.setPointerFeel({.sensitivity = 2, .invertY = true});
    device.queueDrag(10, 20);
    engine.frame(1.0f / 60);
    const float k = 2 * MouseGyroscope::kDegreesPerPixel;
    EXPECT_TRUE(sameRotation(relative(), euler(-20 * k, 10 * k, 0)));
}

TEST_F(PhoneView, RecentringTakesTheHeadingAndLeavesGravityAlone) {
    hold({90, 0, -90});
    hold({60, 5, -70});  // turned right, looking down, rolled
    Quat before = relative();
    // As READY does it, through the platform's gyroscope.
    device.gyroscope().recentre();
    engine.frame(1.0f / 60);
    Quat after = relative();
    const Vec3 ahead{0, 0, 1}, up{0, 1, 0};
    EXPECT_NEAR(rotate(after, ahead).x, 0, 1e-4f);
    EXPECT_GT(rotate(after, ahead).z, 0);
    // How far it looks down and how far it leans, against the horizon, stay.
    EXPECT_NEAR(rotate(after, ahead).y, rotate(before, ahead).y, 1e-4f);
    EXPECT_NEAR(rotate(after, up).y, rotate(before, up).y, 1e-4f);
}

TEST_F(PhoneView, ANewSceneLinesItsSurroundingsUpLevelWhereverThePhoneLooks) {
    hold({90, 0, -90});
    hold({20, 0, -55});  // turned right 70, looking down 35
    engine.loadSceneNow("view");
    engine.frame(1.0f / 60);
    // Ahead is where the phone turned to, and the horizon stays level.
    EXPECT_TRUE(sameRotation(relative(), euler(35, 0, 0)));
    hold({50, 0, -90});
    EXPECT_TRUE(sameRotation(relative(), euler(0, -30, 0)));
}

TEST_F(PhoneView, AReadingWaitsForTheNextFrameAndAKeyLastsOne) {
    hold({90, 0, -90});
    device.queueOrientation({60, 0, -90}, 90);
    device.queueKey("b");
    EXPECT_TRUE(sameRotation(relative(), Quat::identity()));
    EXPECT_FALSE(device.keyDown("B"));
    engine.frame(1.0f / 60);
    EXPECT_TRUE(sameRotation(relative(), euler(0, 30, 0)));
    EXPECT_TRUE(device.keyDown("B"));
    engine.frame(1.0f / 60);
    EXPECT_FALSE(device.keyDown("B"));
}

}  // namespace
