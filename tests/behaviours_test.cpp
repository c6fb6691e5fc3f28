// The scene's small behaviours: spinners, the orbiting camera, the sign put
// at the ground, and the objects that remove themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/engine.h"
#include "scene/names.h"
#include "tests/game_fixture.h"
#include "tests/headless_fixture.h"
#include "view/canvas.h"
#include "view/kameradonus.h"
#include "view/rotasyon.h"
#include "view/rotasyonucgen.h"
#include "view/selfdestroyscript.h"
#include "view/yok.h"

using tb::Quat;
using tb::Vec3;

namespace {

void expectNear(Vec3 a, Vec3 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

struct Behaviours : HeadlessTest {
    // Frames of `dt` seconds; the first one runs the starts.
    void frames(int n, float dt) {
        for (int i = 0; i < n; ++i) engine.frame(dt);
    }
};

TEST_F(Behaviours, SpinnersTurnAboutTheirOwnAxisByFrameTimeTimesSpeed) {
    struct Case {
        int32_t hiz;
        float dt;
        float degrees;  // about the spinner's own axis, after one frame
    } cases[] = {{90, 0.25f, 22.5f}, {0, 0.25f, 0}, {-90, 0.25f, -22.5f}, {90, 0.5f * 2 / 3, 30}};
    // A parent and a start of their own, so "their own axis" is not the world's.
    const Quat tilt = tb::euler(30, 40, 0);
    for (const Case& c : cases) {
        tb::GameObject& parent = engine.create("decor");
        parent.localRotation = tb::euler(0, 0, 15);
        tb::GameObject& z = engine.create("z", &parent);
        tb::GameObject& y = engine.create("y", &parent);
        z.localRotation = y.localRotation = tilt;
        z.add<Rotasyon>().hiz = c.hiz;
        y.add<RotasyonUcgen>().hiz = c.hiz;
        engine.frame(c.dt);  // the starts, then one update
        SCOPED_TRACE(c.hiz);
        // Their own axis stays put; any other turns by the angle about it.
        Quat wantZ = tilt * tb::euler(0, 0, c.degrees), wantY = tilt * tb::euler(0, c.degrees, 0);
        expectNear(tb::rotate(z.localRotation, Vec3{1, 0, 0}), tb::rotate(wantZ, Vec3{1, 0, 0}), "Rotasyon");
        expectNear(tb::rotate(y.localRotation, Vec3{0, 0, 1}), tb::rotate(wantY, Vec3{0, 0, 1}), "RotasyonUcgen");
        engine.destroy(parent);
        engine.frame(0);
    }
}

TEST_F(Behaviours, TheOrbitTurnsAboutThePointNearItsTargetAndFollowsIt) {
    tb::GameObject& target = engine.create("target");
    tb::GameObject& camera = engine.create("camera");
    auto& orbit = camera.add<kameradonus>();
    orbit.target = target;
    orbit.vec = {0, 0, 5};
    orbit.hiz = 360;
    engine.frame(0.25f);  // the start and a quarter turn
    expectNear(camera.position(), {-5, 0, 5}, "a quarter turn about (0, 0, 5)");
    expectNear(tb::rotate(camera.rotation(), Vec3{0, 0, 1}), {1, 0, 0}, "the camera turned with it");

    // Paused, it stands still; a moved target takes the centre along.
    engine.setTimeScale(0);
    engine.frame(0.25f);
    expectNear(camera.position(), {-5, 0, 5}, "paused");
    engine.setTimeScale(1);
    target.localPosition = {10, 0, 0};
    engine.frame(0.25f);  // about (10, 0, 5): (-5, 0, 5) - centre = (-15, 0, 0) turns to (0, 0, 15)
    expectNear(camera.position(), {10, 0, 20}, "about the moved target's point");
}

// Under parents the orbit turns the camera's world pose: to the bit what the
// world getters and setters give, the pose the traces were made with.
TEST_F(Behaviours, TheOrbitUnderParentsPlacesTheCameraAsTheGettersAndSettersWould) {
    for (int depth : {0, 1, 3}) {
        SCOPED_TRACE(depth);
        tb::GameObject& target = engine.create("target");
        target.localPosition = {2, -1, 7};
        tb::GameObject *up = nullptr, *top = nullptr;
        for (int i = 0; i < depth; ++i) {
            up = &engine.create("rig", up);
            if (!top) top = up;
            up->localPosition = {1.5f * float(i + 1), 0.25f, -2};
            up->localRotation = tb::euler(7.0f * float(i + 1), -31, 12);
        }
        tb::GameObject& camera = engine.create("camera", up);
        tb::GameObject& twin = engine.create("twin", up);
        camera.localPosition = twin.localPosition = {0.5f, 3, -4};
        camera.localRotation = twin.localRotation = tb::euler(14, -44, 0);
        auto& orbit = camera.add<kameradonus>();
        orbit.target = target;
        orbit.vec = {0, 0.5f, 1};
        orbit.hiz = 37;
        const float dt = 0.1f;
        engine.frame(dt);
        const Vec3 merkez = target.position() + orbit.vec;
        const Quat dönüş = tb::angleAxis(dt * 37.0f, Vec3{0, 1, 0});
        twin.setPosition(merkez + tb::rotate(dönüş, twin.position() - merkez));
        twin.setRotation(dönüş * twin.rotation());
        EXPECT_EQ(0, std::memcmp(&camera.localPosition, &twin.localPosition, sizeof(Vec3)));
        EXPECT_EQ(0, std::memcmp(&camera.localRotation, &twin.localRotation, sizeof(Quat)));
        engine.destroy(target);
        if (top) {
            engine.destroy(*top);
        } else {
            engine.destroy(camera);
            engine.destroy(twin);
        }
        engine.frame(0);
    }
}

TEST_F(Behaviours, TheSignStandsAtTheGroundOnceWhenItStarts) {
    tb::GameObject& yer = engine.create("yer");
    yer.localPosition = {1, 2, 3};
    tb::GameObject& sign = engine.create("sign");
    sign.localRotation = tb::euler(0, 90, 0);
    sign.add<canvas>().yer = yer;
    engine.frame(0.1f);
    expectNear(sign.position(), {1, 2, 3}, "at the ground");
    expectNear(tb::rotate(sign.rotation(), Vec3{0, 0, 1}), {1, 0, 0}, "its rotation untouched");
    yer.localPosition = {7, 7, 7};
    sign.setActive(false);
    engine.frame(0.1f);
    sign.setActive(true);
    engine.frame(0.1f);
    expectNear(sign.position(), {1, 2, 3}, "not again: the component has started");
}

TEST_F(Behaviours, ObjectsRemoveThemselvesAfterTheirTimeOfGameTime) {
    tb::GameObject& flourish = engine.create("flourish");
    engine.create("spark", &flourish);
    flourish.add<yok>();
    tb::GameObject& banner = engine.create("banner");
    banner.add<SelfDestroyScript>();
    tb::ObjRef f = flourish, s = flourish.child(0), b = banner;
    engine.frame(0.05f);  // both start here: their time counts from now
    const double started = engine.time().time;
    auto until = [&](double since) {
        while (engine.time().time - started < since - 1e-6) engine.frame(0.05f);
    };
    until(1.15);
    EXPECT_TRUE(f) << "gone before 1.2 s";
    // A pause holds the time: game time, not the wall's.
    engine.setTimeScale(0);
    for (int i = 0; i < 50; ++i) engine.frame(0.05f);
    EXPECT_TRUE(f) << "gone while paused";
    engine.setTimeScale(1);
    until(1.25);
    EXPECT_FALSE(f) << "still there past 1.2 s";
    EXPECT_FALSE(s) << "its children go with it";
    EXPECT_TRUE(b);
    until(2.95);
    EXPECT_TRUE(b) << "gone before 3 s";
    until(3.05);
    EXPECT_FALSE(b) << "still there past 3 s";
}

}  // namespace

namespace {

// Where the play scene puts them: they move in game time and never touch play.
struct SceneMotion : ::testing::Test {
    tb::MemoryStore store;
    void SetUp() override { freshProcess(); }
};

TEST_F(SceneMotion, TheDecorSpinsTheMenuCameraCirclesAndTheSignStandsAtTheGround) {
    Game g(store);
    tb::GameObject& süs = g.must(adlar::süsler[0]);
    tb::GameObject& kamera = g.must(adlar::MenuCamera);
    const Vec3 merkez = g.must(adlar::zemin).position();
    auto yatay = [](Vec3 v) { return std::sqrt(v.x * v.x + v.z * v.z); };
    const Quat süs0 = süs.localRotation;
    const Vec3 kamera0 = kamera.position();
    g.seconds(2);
    EXPECT_GT(std::abs(tb::dot(tb::rotate(süs.localRotation, Vec3{1, 0, 0}), tb::rotate(süs0, Vec3{1, 0, 0})) - 1),
              1e-3f)
        << "the decor does not spin";
    EXPECT_GT(tb::length(kamera.position() - kamera0), 0.5f) << "the menu camera does not move";
    EXPECT_NEAR(yatay(kamera.position() - merkez), yatay(kamera0 - merkez), 1e-3f) << "it leaves its circle";
    expectNear(g.must(adlar::tabela).position(), g.must(adlar::yer).position(), "the sign");
}

TEST_F(SceneMotion, ASongsStartMakesFlourishesThatRemoveThemselves) {
    Game g(store);
    g.toSongList();
    g.click(adlar::şarkıKontrolleri[4]);  // titan
    g.frames(1);
    for (auto name : adlar::girişler) EXPECT_TRUE(g.shown(name)) << name;
    ASSERT_TRUE(g.shown(adlar::şarkıBaşlığı));
    EXPECT_EQ(g.text(adlar::şarkıBaşlığı), "Titan");
    // A pause holds them: their time is game time.
    g.click(adlar::durdur);
    g.seconds(5);
    EXPECT_TRUE(g.object(adlar::girişler[0]));
    g.click(adlar::resume);
    g.seconds(1.3);
    EXPECT_FALSE(g.object(adlar::girişler[0])) << "the flashes outlast 1.2 s";
    EXPECT_TRUE(g.object(adlar::şarkıBaşlığı));
    g.seconds(1.8);
    EXPECT_FALSE(g.object(adlar::şarkıBaşlığı)) << "the title outlasts 3 s";
    // A resume made none.
    for (auto name : adlar::girişler) EXPECT_FALSE(g.object(name)) << name;
}

}  // namespace
