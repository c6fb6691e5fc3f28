#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backends/headless/headless.h"
#include "platform/engine.h"
#include "platform/settings.h"
#include "tests/headless_fixture.h"

using namespace tb;

namespace {

// Every entry heard, as "listener:entered".
std::vector<std::string> heard;

struct Ear : Component {
    Collider* last = nullptr;
    void onTriggerEnter(Collider& c) override {
        last = &c;
        heard.push_back(gameObject().name + ":" + c.gameObject().name);
    }
};

// Runs a reaction when its object hears a given collider's object enter.
struct On : Component {
    std::string name;
    std::function<void()> act;
    On(std::string n, std::function<void()> f) : name(std::move(n)), act(std::move(f)) {}
    void onTriggerEnter(Collider& c) override {
        if (c.gameObject().name == name) act();
    }
};

// Switches a collider off as its own object goes off: the collider, later on
// the object, is then no longer enabled when its own turn comes.
struct SwitchesOff : Component {
    Collider* collider = nullptr;
    void onDisable() override { collider->setEnabled(false); }
};

// Ends the scene from inside a handler, destroying everything at once.
struct SceneEnder : Component {
    void onTriggerEnter(Collider&) override { engine().loadSceneNow("bos"); }
};

struct Fixture : HeadlessTest {
    void SetUp() override {
        heard.clear();
        heard.reserve(64);  // growing it mid-test would shuffle which memory new colliders get
    }
    void frames(int n, float dt = 0.1f) {
        for (int i = 0; i < n; ++i) engine.frame(dt);
    }
    // The game's blade: a thin trigger capsule, two units long along y; or,
    // flat, a trigger box as thin and as long.
    GameObject& blade(Vec3 at, GameObject* parent = nullptr, bool flat = false) {
        GameObject& g = engine.create("blade", parent);
        g.localPosition = at;
        if (flat)
            g.add<BoxCollider>(Vec3{}, Vec3{0.05f, 1, 0.05f}).isTrigger = true;
        else
            g.add<CapsuleCollider>(Vec3{0, -1, 0}, Vec3{0, 1, 0}, 0.05f).isTrigger = true;
        g.add<Ear>();
        return g;
    }
    GameObject& box(std::string name, Vec3 at) {
        GameObject& g = engine.create(std::move(name));
        g.localPosition = at;
        g.add<BoxCollider>();
        return g;
    }
    std::vector<std::string> heardBy(const std::string& listener) {
        std::vector<std::string> out;
        for (auto& h : heard)
            if (h.rfind(listener + ":", 0) == 0) out.push_back(h.substr(listener.size() + 1));
        return out;
    }
};

using Triggers = Fixture;
using Sweeps = Fixture;
using Shapes = Fixture;
using Bodies = Fixture;
using Strings = std::vector<std::string>;

}  // namespace

TEST_F(Triggers, EnterOncePerOverlapAndAgainAfterLeaving) {
    GameObject& b = blade({0, 0, 0});
    GameObject& k = box("kutu", {0.3f, 0, 0});
    k.tag = "blok";
    frames(3);
    EXPECT_EQ(heard, Strings{"blade:kutu"});
    Collider* entered = b.get<Ear>()->last;
    ASSERT_EQ(entered, k.get<BoxCollider>());
    EXPECT_EQ(entered->tag(), "blok");

    k.setPosition({5, 0, 0});
    frames(2);
    k.setPosition({0.3f, 0, 0});
    frames(2);
    EXPECT_EQ(heard, (Strings{"blade:kutu", "blade:kutu"}));
}

TEST_F(Triggers, OnlyTheTriggerSideHearsAndEveryComponentOfItDoes) {
    struct Case {
        bool aTrigger, bTrigger;
        Strings want;
    } cases[] = {
        {true, false, {"a:b", "a:b"}},
        {false, true, {"b:a"}},
        {true, true, {"a:b", "a:b", "b:a"}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.aTrigger) + std::to_string(c.bTrigger));
        heard.clear();
        GameObject& a = engine.create("a");
        a.add<BoxCollider>().isTrigger = c.aTrigger;
        a.add<Ear>();
        a.add<Ear>();
        GameObject& b = engine.create("b");
        b.localPosition = {0.5f, 0.5f, 0};
        b.add<BoxCollider>().isTrigger = c.bTrigger;
        b.add<Ear>();
        frames(2);
        EXPECT_EQ(heard, c.want);
        engine.destroy(a);
        engine.destroy(b);
        frames(1);
    }

    // A trigger never meets the other colliders of its own object.
    GameObject& self = blade({0, 0, 0});
    self.add<BoxCollider>();
    frames(2);
    EXPECT_TRUE(heard.empty());
}

TEST_F(Triggers, SwitchedOffTakesNoPartAndEntersAgainOnceBack) {
    struct Case {
        const char* what;
        std::function<void(GameObject& blade, GameObject& box, bool on)> set;
    } cases[] = {
        {"box object", [](GameObject&, GameObject& k, bool on) { k.setActive(on); }},
        {"box collider", [](GameObject&, GameObject& k, bool on) { k.get<BoxCollider>()->setEnabled(on); }},
        {"blade object", [](GameObject& b, GameObject&, bool on) { b.setActive(on); }},
        {"blade collider",
         [](GameObject& b, GameObject&, bool on) { b.get<CapsuleCollider>()->setEnabled(on); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        GameObject& b = blade({0, 0, 0});
        GameObject& k = box("kutu", {0.2f, 0, 0});
        c.set(b, k, false);
        frames(2);
        EXPECT_TRUE(heard.empty());
        c.set(b, k, true);
        frames(3);
        EXPECT_EQ(heard.size(), 1u);
        c.set(b, k, false);
        frames(1);
        c.set(b, k, true);
        frames(1);
        EXPECT_EQ(heard.size(), 2u);
        // Off and on again between two frames, as a pool recycles a block: a new entry.
        c.set(b, k, false);
        c.set(b, k, true);
        frames(1);
        EXPECT_EQ(heard.size(), 3u);
        engine.destroy(b);
        engine.destroy(k);
        frames(1);
    }
}

TEST_F(Triggers, ACloneOfALiveTriggerHearsItsOwnEntries) {
    GameObject& b = blade({0.2f, 0, 0});
    box("kutu", {0, 0, 0});
    frames(1);
    GameObject& copy = engine.instantiate(b, {-0.2f, 0, 0}, Quat::identity());
    frames(2);
    EXPECT_EQ(heard, (Strings{"blade:kutu", copy.name + ":kutu"}));
}

TEST_F(Triggers, AReturningTriggerStartsFromWhereItIsNotWhereItLeft) {
    GameObject& b = blade({-5, 0, 0});
    box("kutu", {0, 0, 0});
    frames(1);
    b.setActive(false);
    frames(1);
    b.setPosition({5, 0, 0});
    b.setActive(true);
    frames(2);
    EXPECT_TRUE(heard.empty()) << "it never passed the box";

    // The same between two frames, as a pool recycles it.
    b.setActive(false);
    b.setPosition({-5, 0, 0});
    b.setActive(true);
    frames(1);
    EXPECT_TRUE(heard.empty());
}

TEST_F(Triggers, HandlersMayDestroyAndCreateCollidersWhileEntriesAreReported) {
    GameObject& b = blade({0, 0, 0});
    GameObject& first = box("first", {0.2f, 0, 0});
    ObjRef firstRef = first;
    b.add<On>("first", [&] {
        engine.destroy(first);
        box("second", {-0.2f, 0, 0});
    });
    frames(1);
    EXPECT_EQ(heard, Strings{"blade:first"});
    EXPECT_FALSE(firstRef);
    frames(2);
    EXPECT_EQ(heard, (Strings{"blade:first", "blade:second"}));

    // A destroyed collider leaves every overlap set: a new one in its place
    // (and, as allocators go, in its memory) is a new entry.
    for (int i = 0; i < 3; ++i) {
        engine.destroy(*engine.find(i == 0 ? "second" : "again"));
        frames(1);
        box("again", {-0.2f, 0, 0});
        frames(1);
        EXPECT_EQ(heard.back(), "blade:again");
        EXPECT_EQ(heard.size(), 3u + i);
    }
}

TEST_F(Triggers, AHandlerMayEndTheSceneAtOnce) {
    engine.registerScene("bos", [](Engine&) {});
    GameObject& b = blade({-10, 0, 0});
    auto& body = b.add<Rigidbody>();
    box("left", {-3, 0, 0});
    box("right", {3, 0, 0});
    b.add<SceneEnder>();
    frames(1);
    body.velocity = {200, 0, 0};
    frames(1);
    EXPECT_EQ(heard, Strings{"blade:left"});
    EXPECT_TRUE(engine.objects().empty());
    frames(1);
}

TEST_F(Sweeps, APassBetweenTwoFramesIsCaughtByRelativeMotion) {
    // From -9, samples two units apart would straddle the box and miss it.
    struct Case {
        const char* what;
        float bladeStart, bladeSpeed, boxSpeed;
        size_t want;
    } cases[] = {
        {"the blade crosses the box", -9, 200, 0, 1},
        {"the box crosses the blade", -9, 0, -200, 1},
        {"both cross each other", -9, 100, -100, 1},
        {"they move together", -2, 200, 200, 0},
    };
    for (bool flat : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (flat ? ", a flat blade" : ""));
            heard.clear();
            GameObject& b = blade({c.bladeStart, 0, 0}, nullptr, flat);
            auto& bladeBody = b.add<Rigidbody>();
            GameObject& k = box("kutu", {0, 0, 0});
            auto& boxBody = k.add<Rigidbody>();
            frames(1);
            bladeBody.velocity = {c.bladeSpeed, 0, 0};
            boxBody.velocity = {c.boxSpeed, 0, 0};
            frames(1);  // up to 20 units in one step
            EXPECT_EQ(heard.size(), c.want);
            // Straight back: through again, since it was never left inside.
            bladeBody.velocity = -1 * bladeBody.velocity;
            boxBody.velocity = -1 * boxBody.velocity;
            frames(1);
            EXPECT_EQ(heard.size(), 2 * c.want);
            engine.destroy(b);
            engine.destroy(k);
            frames(1);
        }
}

TEST_F(Sweeps, ATurningViewSweepsTheArcNotTheChord) {
    // The view at the origin turns 90 degrees in one frame; the blade is ten
    // units out, so it travels a quarter circle, not the straight line between.
    struct Case {
        const char* what;
        bool bladeOnChild;
    } cases[] = {{"blade on a child of the view", true}, {"blade shape offset on the view", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        GameObject& view = engine.create("view");
        if (c.bladeOnChild) {
            blade({0, 0, 10}, &view);
        } else {
            view.add<CapsuleCollider>(Vec3{0, -1, 10}, Vec3{0, 1, 10}, 0.05f).isTrigger = true;
            view.add<Ear>();
        }
        GameObject& arc = box("arc", {7.0711f, 0, 7.0711f});
        GameObject& chord = box("chord", {5, 0, 5});
        frames(1);
        view.localRotation = euler(0, 90, 0);
        frames(1);
        EXPECT_EQ(heardBy(c.bladeOnChild ? "blade" : "view"), Strings{"arc"});
        engine.destroy(view);
        engine.destroy(arc);
        engine.destroy(chord);
        frames(1);
    }
}

TEST_F(Sweeps, ABoxOnATurningViewSweepsTheArcNotTheChord) {
    // The same turn carrying a box past a still blade: met on the arc, not the chord.
    struct Case {
        const char* what;
        Vec3 bladeAt;
        Strings want;
    } cases[] = {{"a blade on the arc", {7.0711f, 0, 7.0711f}, {"blade:box"}},
                 {"a blade on the chord", {5, 0, 5}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        GameObject& view = engine.create("view");
        GameObject& box = engine.create("box", &view);
        box.localPosition = {0, 0, 10};
        box.add<BoxCollider>(Vec3{}, Vec3{0.2f, 0.2f, 0.2f});
        GameObject& b = blade(c.bladeAt);
        frames(1);
        view.localRotation = euler(0, 90, 0);
        frames(1);
        EXPECT_EQ(heard, c.want);
        engine.destroy(view);
        engine.destroy(b);
        frames(1);
    }
}

// A shape held out on a turning view: its far end moves farther than its
// middle, and a thin plate square to its path is met wherever along its length
// it stands, even for a turn too small to be swept as one about an axis.
TEST_F(Sweeps, EveryPointOfATurningShapeFollowsItsOwnPath) {
    const Quat plateTurn = euler(0, 45, 0);  // thin along the path at 45 degrees round
    struct Case {
        const char* what;
        Vec3 a, b;  // the blade's ends on the view
        float turnDeg;
        Vec3 plateAt;
        Quat plateTurn;
        Strings want;
    } cases[] = {
        {"a long blade's tip", {0, 0, 2}, {0, 0, 10}, 90, {6.93f, 0, 6.93f}, plateTurn, {"view:plate"}},
        {"a long blade's middle", {0, 0, 2}, {0, 0, 10}, 90, {4.24f, 0, 4.24f}, plateTurn, {"view:plate"}},
        {"just past a long blade's tip", {0, 0, 2}, {0, 0, 10}, 90, {7.5f, 0, 7.5f}, plateTurn, {}},
        {"a small turn, far out", {0, -1, 1000}, {0, 1, 1000}, 0.05f, {0.44f, 0, 1000}, {}, {"view:plate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        GameObject& view = engine.create("view");
        view.add<CapsuleCollider>(c.a, c.b, 0.05f).isTrigger = true;
        view.add<Ear>();
        GameObject& plate = engine.create("plate");
        plate.localPosition = c.plateAt;
        plate.localRotation = c.plateTurn;
        plate.add<BoxCollider>(Vec3{}, Vec3{0.02f, 0.2f, 0.2f});
        frames(1);
        view.localRotation = euler(0, c.turnDeg, 0);
        frames(1);
        EXPECT_EQ(heard, c.want);
        engine.destroy(view);
        engine.destroy(plate);
        frames(1);
    }
}

TEST_F(Sweeps, EntriesOfOneStepComeInTheOrderOfTheSweep) {
    // Close boxes are nearer each other than the sweep's sample spacing; the
    // closest are entered within one step of the sweep.
    struct Case {
        float gap, start, speed;
        Strings want;
    } cases[] = {
        {6, -10, 200, {"left", "right"}},
        {6, 10, -200, {"right", "left"}},
        {0.2f, -10, 200, {"left", "right"}},
        {0.2f, 10, -200, {"right", "left"}},
        {0.02f, -10, 200, {"left", "right"}},
        {0.02f, 10, -200, {"right", "left"}},
    };
    for (bool flat : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.gap) + " " + std::to_string(c.speed) + (flat ? ", a flat blade" : ""));
            heard.clear();
            GameObject& r = box("right", {c.gap / 2, 0, 0});  // made first on purpose
            GameObject& l = box("left", {-c.gap / 2, 0, 0});
            GameObject& b = blade({c.start, 0, 0}, nullptr, flat);
            auto& body = b.add<Rigidbody>();
            frames(1);
            body.velocity = {c.speed, 0, 0};
            frames(1);
            EXPECT_EQ(heardBy("blade"), c.want);
            engine.destroy(b);
            engine.destroy(l);
            engine.destroy(r);
            frames(1);
        }

    // Entries at the same moment come in the order the colliders were made.
    heard.clear();
    box("right", {3, 0, 0});
    box("left", {-3, 0, 0});
    GameObject& wide = engine.create("wide");
    wide.add<CapsuleCollider>(Vec3{-4, 0, 0}, Vec3{4, 0, 0}, 0.1f).isTrigger = true;
    wide.add<Ear>();
    frames(1);
    EXPECT_EQ(heardBy("wide"), (Strings{"right", "left"}));
}

TEST_F(Sweeps, AHandlerSwitchingABlockOffStopsItsLaterEntry) {
    GameObject& b = blade({-10, 0, 0});
    auto& body = b.add<Rigidbody>();
    box("left", {-3, 0, 0});
    GameObject& right = box("right", {3, 0, 0});
    b.add<On>("left", [&] { right.setActive(false); });
    frames(1);
    body.velocity = {200, 0, 0};
    frames(1);
    EXPECT_EQ(heard, Strings{"blade:left"});

    // Switched off, it was never inside: back on at the blade, it enters.
    body.velocity = {};
    right.setPosition(b.position());
    right.setActive(true);
    frames(1);
    EXPECT_EQ(heard, (Strings{"blade:left", "blade:right"}));
}

TEST_F(Shapes, OverlapFollowsTheTrueShapes) {
    struct Solid {
        bool box;
        Vec3 at;
        Quat turn;
        Vec3 a, b;  // capsule ends, or a box's center in a
        float r;    // capsule radius; boxes are unit cubes
    };
    auto sphere = [](Vec3 at, float r) { return Solid{false, at, {}, {}, {}, r}; };
    auto capsule = [](Vec3 a, Vec3 b, float r) { return Solid{false, {}, {}, a, b, r}; };
    auto cube = [](Vec3 at, Quat turn = {}, Vec3 center = {}) {
        return Solid{true, at, turn, center, {}, 0};
    };
    struct Case {
        const char* what;
        Solid trigger, other;
        bool want;
    } cases[] = {
        {"sphere near a face", sphere({0.9f, 0, 0}, 0.5f), cube({}), true},
        {"sphere off a face", sphere({1.05f, 0, 0}, 0.5f), cube({}), false},
        {"sphere near an edge", sphere({0.85f, 0.85f, 0}, 0.5f), cube({}), true},
        {"sphere off a rounded edge", sphere({0.9f, 0.9f, 0}, 0.5f), cube({}), false},
        {"sphere by a turned cube's edge", sphere({0.9f, 0, 0}, 0.25f), cube({}, euler(0, 0, 45)), true},
        {"the same sphere by the cube unturned", sphere({0.9f, 0, 0}, 0.25f), cube({}), false},
        {"a box center turns with its object", sphere({0, 0, -1.9f}, 0.5f),
         cube({}, euler(0, 90, 0), {1, 0, 0}), true},
        {"... and is not left behind", sphere({1.9f, 0, 0}, 0.5f), cube({}, euler(0, 90, 0), {1, 0, 0}),
         false},
        {"capsule grazing a face, ends far out", capsule({-2, 0.6f, 0}, {2, 0.6f, 0}, 0.15f), cube({}), true},
        {"capsule passing a face", capsule({-2, 0.7f, 0}, {2, 0.7f, 0}, 0.15f), cube({}), false},
        {"capsule by a box's rounded edge", capsule({-0.5f, 0, 1.55f}, {1.55f, 0, -0.5f}, 0.05f), cube({}),
         true},
        {"capsule past a box's rounded edge", capsule({-0.5f, 0, 1.6f}, {1.6f, 0, -0.5f}, 0.05f), cube({}),
         false},
        {"capsules crossing close", capsule({-1, 0, 0}, {1, 0, 0}, 0.1f),
         capsule({0, -1, 0.15f}, {0, 1, 0.15f}, 0.1f), true},
        {"capsules crossing apart", capsule({-1, 0, 0}, {1, 0, 0}, 0.1f),
         capsule({0, -1, 0.25f}, {0, 1, 0.25f}, 0.1f), false},
        {"parallel capsules", capsule({-1, 0, 0}, {1, 0, 0}, 0.1f),
         capsule({0.5f, 0.15f, 0}, {3, 0.15f, 0}, 0.1f), true},
        {"spheres touching", sphere({}, 0.5f), sphere({0.9f, 0, 0}, 0.5f), true},
        {"spheres apart", sphere({}, 0.5f), sphere({1.1f, 0, 0}, 0.5f), false},
        {"turned box by a box", cube({1.2f, 0, 0}, euler(0, 0, 45)), cube({}), true},
        {"turned box off a box", cube({1.25f, 0, 0}, euler(0, 0, 45)), cube({}), false},
        {"boxes edge on edge", cube({0.95f, 0.95f, 0}, euler(45, 45, 0)), cube({}), true},
        {"boxes parted by an edge axis only", cube({1.06f, 1.06f, 0}, euler(45, 45, 0)), cube({}), false},
    };
    auto make = [&](const char* name, const Solid& s, bool trigger) -> GameObject& {
        GameObject& g = engine.create(name);
        g.localPosition = s.at;
        g.localRotation = s.turn;
        Collider* c;
        if (s.box)
            c = &g.add<BoxCollider>(s.a, Vec3{0.5f, 0.5f, 0.5f});
        else
            c = &g.add<CapsuleCollider>(s.a, s.b, s.r);
        c->isTrigger = trigger;
        g.add<Ear>();
        return g;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        GameObject& t = make("t", c.trigger, true);
        GameObject& o = make("o", c.other, false);
        frames(1);
        EXPECT_EQ(heard.size(), c.want ? 1u : 0u);
        engine.destroy(t);
        engine.destroy(o);
        frames(1);
    }
}

TEST_F(Bodies, MoveByVelocityTimesScaledFrameTime) {
    GameObject& g = engine.create("g");
    g.add<Rigidbody>().velocity = {1, -2, 0.5f};
    GameObject& still = engine.create("still");
    still.add<Rigidbody>().velocity = {1, 0, 0};
    still.setActive(false);
    GameObject& parent = engine.create("parent");
    parent.localRotation = euler(0, 90, 0);
    GameObject& child = engine.create("child", &parent);
    child.add<Rigidbody>().velocity = {0, 0, 1};  // in the world, not the parent's space

    frames(3);
    engine.setTimeScale(0.5f);
    frames(2);
    EXPECT_NEAR(g.position().x, 0.4f, 1e-5f);
    EXPECT_NEAR(g.position().y, -0.8f, 1e-5f);
    EXPECT_NEAR(g.position().z, 0.2f, 1e-5f);
    EXPECT_EQ(still.position(), (Vec3{}));
    EXPECT_NEAR(child.position().x, 0, 1e-5f);
    EXPECT_NEAR(child.position().z, 0.4f, 1e-5f);
}

// Whatever game code writes to a block and its parts, between two frames or in
// a handler, is where the next sweep takes them from.
TEST_F(Sweeps, AFarBlockStillEntersOnceGameCodeMovesItsParts) {
    struct Parts {
        GameObject &block, &bottom, &elsewhere, &mine;
    };
    struct Case {
        const char* what;
        std::function<void(Parts&)> change;
        Strings want;
    } cases[] = {
        {"nothing changes", [](Parts&) {}, {}},
        {"a half moved under its block", [](Parts& p) { p.bottom.localPosition = {-10, -0.25f, 0}; }, {"blade:bottom"}},
        {"a half grown to the blade",
         [](Parts& p) { p.bottom.get<BoxCollider>()->halfExtents = {10.5f, 0.25f, 0.5f}; }, {"blade:bottom"}},
        {"a half moved to another parent", [](Parts& p) { p.bottom.setParent(&p.elsewhere, false); }, {"blade:bottom"}},
        {"a half made a trigger at the blade",
         [](Parts& p) {
             p.bottom.get<BoxCollider>()->isTrigger = true;
             p.bottom.localPosition = {-10, -0.25f, 0};
         },
         {"blade:bottom"}},
        {"the block jumped to the blade", [](Parts& p) { p.block.localPosition = {0, 0, 0}; }, {"blade:top", "blade:bottom"}},
        {"a mine grown", [](Parts& p) { p.mine.get<CapsuleCollider>()->radius = 10.2f; }, {"blade:mine"}},
        // Back on, the half starts afresh, next to its sibling again; a step
        // later it has a pose to sweep from.
        {"a half switched off and on, then the block passed through the blade",
         [this](Parts& p) {
             p.mine.setActive(false);
             auto& half = *p.bottom.get<BoxCollider>();
             half.setEnabled(false);
             half.setEnabled(true);
             p.mine.setActive(true);
             frames(1);
             p.block.localPosition = {-10, 0, 0};
         },
         {"blade:top", "blade:bottom"}},
        {"a mine jumped to the blade", [](Parts& p) { p.mine.localPosition = {0, 0.5f, 0}; }, {"blade:mine"}},
        // After coming close by the blade, the halves set out far to either
        // side of the block's origin: the bottom passes through the blade
        // while the origin is still far off.
        {"a block with its halves set out far flies past the blade",
         [this](Parts& p) {
             p.block.localPosition = {2, 0, 0};
             p.block.get<Rigidbody>()->velocity = {-1, 0, 0};
             frames(10);
             p.block.child(0).localPosition = {2, 0.25f, 0};
             p.bottom.localPosition = {-2, -0.25f, 0};
             p.block.localPosition = {4.5f, 0, 0};
             p.block.get<Rigidbody>()->velocity = {-1, 0, 0};
             frames(44);
         },
         {"blade:bottom"}},
        // Switched off by a hook of its own object and back on a step later, a
        // third part starts afresh where it is, past the blade.
        {"a part switched off by a hook, back on as its block passed the blade",
         [this](Parts& p) {
             GameObject& third = engine.create("third", &p.block);
             third.localPosition = {0, 0.75f, 0};
             auto& off = third.add<SwitchesOff>();
             auto& box = third.add<BoxCollider>(Vec3{}, Vec3{0.5f, 0.25f, 0.5f});
             off.collider = &box;
             frames(2);
             third.setActive(false);
             third.setActive(true);
             frames(1);
             box.setEnabled(true);
             p.block.localPosition = {-10, 0, 0};
         },
         {"blade:top", "blade:bottom"}},
        {"a part switched off by a hook, back on before a step as its block passed the blade",
         [this](Parts& p) {
             GameObject& third = engine.create("third", &p.block);
             third.localPosition = {0, 0.75f, 0};
             auto& off = third.add<SwitchesOff>();
             auto& box = third.add<BoxCollider>(Vec3{}, Vec3{0.5f, 0.25f, 0.5f});
             off.collider = &box;
             frames(2);
             third.setActive(false);
             third.setActive(true);
             box.setEnabled(true);
             p.block.localPosition = {-10, 0, 0};
         },
         {"blade:top", "blade:bottom"}},
        // Brought near the blade while the blade held the mine, then back far:
        // its next sweep starts from where it was last, not from near the blade.
        {"a block brought near while the blade held an overlap, then moved past it",
         [this](Parts& p) {
             p.mine.localPosition = {0, 0.5f, 0};
             frames(1);
             p.mine.localPosition = {-10, 0, 0};
             p.block.localPosition = {0, 0, 1};
             frames(1);
             p.block.localPosition = {10, 0, 0};
             frames(1);
             p.block.localPosition = {0, 0, -1};
         },
         {"blade:mine"}},
        // Close by the blade, then off far: its next sweep starts from where
        // it flew to.
        {"a block close by the blade, then off, then past where it was",
         [this](Parts& p) {
             p.block.localPosition = {0, 0, 1};
             frames(1);
             p.block.localPosition = {0, 0, 4};
             frames(1);
             p.block.localPosition = {-1, 0, -1};
         },
         {}},
        {"a half moved onto the blade by a handler",
         [this](Parts& p) {
             engine.find("blade")->add<On>("mine", [&p] { p.bottom.localPosition = {-10, -0.25f, 0}; });
             p.mine.localPosition = {0, 0.5f, 0};
             frames(1);
         },
         {"blade:mine", "blade:bottom"}},
        // Its next sweep starts where the handler put it, not where it was.
        {"a half carried across the blade by a handler",
         [this](Parts& p) {
             engine.find("blade")->add<On>("mine", [&p] { p.bottom.localPosition = {-20, -0.25f, 0}; });
             p.mine.localPosition = {0, 0.5f, 0};
             frames(1);
         },
         {"blade:mine"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        GameObject& b = blade({0, 0, 0});
        GameObject& block = engine.create("block");
        block.localPosition = {10, 0, 0};
        block.add<Rigidbody>().velocity = {0, 0, -0.1f};
        for (auto [name, y] : {std::pair{"top", 0.25f}, std::pair{"bottom", -0.25f}}) {
            GameObject& half = engine.create(name, &block);
            half.localPosition = {0, y, 0};
            half.add<BoxCollider>(Vec3{}, Vec3{0.5f, 0.25f, 0.5f});
        }
        GameObject& bottom = block.child(1);
        GameObject& elsewhere = engine.create("elsewhere");
        elsewhere.localPosition = {0, 0, -0.3f};
        GameObject& mine = engine.create("mine");
        mine.localPosition = {-10, 0, 0};
        mine.add<CapsuleCollider>(Vec3{}, Vec3{}, 0.3f);
        mine.add<Rigidbody>().velocity = {0, 0, -0.1f};
        frames(4);
        ASSERT_EQ(heard, Strings{});
        Parts parts{block, bottom, elsewhere, mine};
        c.change(parts);
        frames(1);
        EXPECT_EQ(heard, c.want);
        for (GameObject* g : {&b, &block, &elsewhere, &mine}) engine.destroy(*g);
        frames(1);
    }
}

// A blade and a turned box coming together, the blade's nearest point on a
// face, an edge or a corner of the box, from just farther off than they close
// in the frame (from close by, or from far, at the edge of the ball that holds
// the sweep): it enters when it ends within its radius there, and only then,
// whichever of the two moved. Placed in the box's own axes: `at` a point of its
// surface, `out` a way out of the box there, `along` the blade's length,
// square to `out`.
TEST_F(Sweeps, ABladeEndingAtAFaceEdgeOrCornerEntersWhereverItComesFrom) {
    const Vec3 half{0.2f, 0.35f, 0.6f}, offset{0.1f, -0.05f, 0}, where{1, 2, 3};
    auto unit = [](Vec3 v) { return normalized(v); };
    struct Case {
        const char* what;
        Vec3 at, out, along;
    } cases[] = {
        {"a face", {0.2f, 0.1f, 0.2f}, {1, 0, 0}, {0, 0.6f, 0.8f}},
        {"an edge along z", {0.2f, 0.35f, 0.1f}, {0.8f, 0.6f, 0}, {0.48f, -0.64f, 0.6f}},
        {"an edge along x", {-0.1f, -0.35f, 0.6f}, {0, -0.6f, 0.8f}, {0.6f, 0.64f, 0.48f}},
        {"an edge along y", {-0.2f, 0.2f, -0.6f}, {-0.28f, 0, -0.96f}, {0.96f, 0.1f, -0.28f}},
        {"a corner", {0.2f, -0.35f, 0.6f}, unit({1, -1, 1}), unit({1, 1, 0})},
    };
    for (bool bladeMoves : {true, false})
        for (Quat turn : {Quat::identity(), euler(25, 40, 10), euler(-70, 15, 120)})
            for (const Case& c : cases)
                for (float from : {0.5f, 20.0f})
                    for (float end : {0.03f, 0.07f}) {  // the blade's radius is 0.05
                        SCOPED_TRACE(std::string(c.what) + (bladeMoves ? ", blade" : ", box") + " moving from " +
                                     std::to_string(from) + ", ending " + std::to_string(end) + " off");
                        heard.clear();
                        // `from` apart along `out` at the start, in the frame's move.
                        const Vec3 apart = rotate(turn, c.out * from);
                        GameObject& box = engine.create("box");
                        box.localPosition = bladeMoves ? where : where - apart;
                        box.localRotation = turn;
                        box.add<BoxCollider>(offset, half);
                        Vec3 mid = where + rotate(turn, offset + c.at + c.out * end);
                        Vec3 reach = rotate(turn, unit(c.along) * 0.5f);
                        GameObject& b = engine.create("blade");
                        b.localPosition = bladeMoves ? apart : Vec3{};
                        b.add<CapsuleCollider>(mid - reach, mid + reach, 0.05f).isTrigger = true;
                        b.add<Ear>();
                        auto& body = (bladeMoves ? b : box).add<Rigidbody>();
                        frames(1);
                        body.velocity = apart * (bladeMoves ? -10.0f : 10.0f);
                        frames(1);
                        EXPECT_EQ(heard, end < 0.05f ? Strings{"blade:box"} : Strings{});
                        engine.destroy(b);
                        engine.destroy(box);
                        frames(1);
                    }
}
