#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backends/headless/headless.h"
#include "platform/engine.h"
#include "platform/routine.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "tests/headless_fixture.h"

using namespace tb;

namespace {

std::vector<std::string> journal;

struct Probe : Component {
    std::string id;
    Probe() = default;
    explicit Probe(std::string i) : id(std::move(i)) {}
    void awake() override { journal.push_back(id + ".awake"); }
    void onEnable() override { journal.push_back(id + ".enable"); }
    void start() override { journal.push_back(id + ".start"); }
    void update() override { journal.push_back(id + ".update"); }
    void onDisable() override { journal.push_back(id + ".disable"); }
    void onDestroy() override { journal.push_back(id + ".destroy"); }
};

struct Waiter : Component {
    std::vector<uint64_t> wokeAt;
    float wait = 1.0f;
    Routine run() {
        wokeAt.push_back(engine().time().frameCount);
        co_await seconds(wait);
        wokeAt.push_back(engine().time().frameCount);
        co_await nextFrame();
        wokeAt.push_back(engine().time().frameCount);
    }
};

struct Fixture : HeadlessTest {
    void SetUp() override { journal.clear(); }
    void frames(int n, float dt = 0.1f) {
        for (int i = 0; i < n; ++i) engine.frame(dt);
    }
};

using Lifecycle = Fixture;
using Routines = Fixture;
using Objects = Fixture;
using Scenes = Fixture;

}  // namespace

TEST_F(Lifecycle, HooksRunInOrderAndStartIsDeferredToTheFirstFrame) {
    GameObject& g = engine.create("g");
    g.add<Probe>("p");
    EXPECT_EQ(journal, (std::vector<std::string>{"p.awake", "p.enable"}));
    frames(2);
    g.setActive(false);
    frames(1);
    engine.destroy(g);
    frames(1);
    EXPECT_EQ(journal, (std::vector<std::string>{"p.awake", "p.enable", "p.start", "p.update", "p.update",
                                                 "p.disable", "p.destroy"}));
}

TEST_F(Lifecycle, AcloneDeactivatedAtOnceStartsOnlyWhenFirstActivated) {
    GameObject& tmpl = engine.createTemplate("kutu");
    tmpl.add<Probe>("t");
    EXPECT_TRUE(journal.empty()) << "templates never come to life";
    GameObject& clone = engine.instantiate(tmpl, {999, 999, 99}, Quat::identity());
    clone.setActive(false);
    frames(3);
    EXPECT_EQ(journal, (std::vector<std::string>{"t.awake", "t.enable", "t.disable"}));
    clone.setActive(true);
    frames(1);
    EXPECT_EQ(journal.back(), "t.update");
    EXPECT_EQ(journal[journal.size() - 2], "t.start");
    EXPECT_EQ(clone.position(), (Vec3{999, 999, 99}));
}

TEST_F(Lifecycle, ComponentsAddedWhileHiddenStartWhenTheirObjectIsShownAgain) {
    // Shown again, an object whose first components started long ago still
    // starts the ones it was given while hidden; a hidden one's child too.
    GameObject& g = engine.create("g");
    g.add<Probe>("a");
    GameObject& h = engine.create("h");
    h.add<Probe>("p");
    frames(1);
    g.setActive(false);
    h.setActive(false);
    g.add<Probe>("b");
    GameObject& kid = engine.create("kid");
    kid.setParent(&h, false);
    kid.add<Probe>("c");
    frames(1);
    auto count = [](const std::string& e) { return std::count(journal.begin(), journal.end(), e); };
    EXPECT_EQ(count("b.start") + count("c.start"), 0) << "hidden, so nothing of theirs starts";
    g.setActive(true);
    frames(1);
    EXPECT_EQ(count("a.start"), 1);
    EXPECT_EQ(count("b.start"), 1);
    EXPECT_EQ(count("c.start"), 0);
    h.setActive(true);
    frames(1);
    EXPECT_EQ(count("p.start"), 1);
    EXPECT_EQ(count("c.start"), 1);
    EXPECT_EQ(journal.back(), "c.update");
}

namespace {
// An update that changes who updates: the rest of the frame goes on from the
// one after it, each as it stands by then.
struct Changer : Component {
    Component* on = nullptr;
    Component* off = nullptr;
    GameObject* maker = nullptr;
    bool armed = false;
    void update() override {
        journal.push_back("changer.update");
        if (!armed) return;
        armed = false;
        on->setEnabled(true);
        off->setEnabled(false);
        // Enough new ones to move the engine's list of who updates.
        for (int i = 0; i < 40; ++i) maker->add<Probe>(i == 0 ? "new" : "more");
    }
};
}  // namespace

TEST_F(Lifecycle, AnUpdateThatChangesWhoUpdatesLeavesTheRestAsTheyStand) {
    GameObject& g = engine.create("g");
    g.add<Probe>("a");
    auto& before = g.add<Probe>("before");  // off until the changer's update, which comes later
    before.setEnabled(false);
    auto& changer = g.add<Changer>();
    auto& after = g.add<Probe>("after");  // switched off by it
    g.add<Probe>("last");
    GameObject& made = engine.create("made");
    changer.on = &before;
    changer.off = &after;
    changer.maker = &made;
    frames(1);
    auto updates = [] {
        std::vector<std::string> u;
        for (const std::string& j : journal)
            if (j.ends_with(".update") && j != "more.update") u.push_back(j);
        journal.clear();
        return u;
    };
    updates();
    changer.armed = true;
    frames(1);
    EXPECT_EQ(updates(), (std::vector<std::string>{"a.update", "changer.update", "last.update"}));
    frames(1);  // the new ones from the next frame
    EXPECT_EQ(updates(), (std::vector<std::string>{"a.update", "before.update", "changer.update",
                                                   "last.update", "new.update"}));
}

TEST_F(Lifecycle, EnablingADisabledComponentRunsOnEnableEachTime) {
    GameObject& g = engine.create("g");
    auto& p = g.add<Probe>("p");
    p.setEnabled(false);
    p.setEnabled(true);
    p.setEnabled(true);
    g.setActive(false);
    p.setEnabled(false);  // inactive object: no hooks
    p.setEnabled(true);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"p.awake", "p.enable", "p.disable", "p.enable", "p.disable"}));
}

TEST_F(Routines, WaitIsOverAtTheFirstFrameByWhichItHasFullyPassed) {
    auto& w = engine.create("w").add<Waiter>();
    w.wait = 0.25f;
    w.startRoutine(w.run());
    EXPECT_EQ(w.wokeAt, (std::vector<uint64_t>{0})) << "the first step runs inside the start";
    frames(5);  // 0.1 s frames: 0.3 >= 0.25 at frame 3
    EXPECT_EQ(w.wokeAt, (std::vector<uint64_t>{0, 3, 4}));
    EXPECT_EQ(engine.routineCount(), 0u);
}

TEST_F(Routines, WaitsFreezeAtTimeScaleZero) {
    auto& w = engine.create("w").add<Waiter>();
    w.startRoutine(w.run());
    frames(5);
    engine.setTimeScale(0);
    frames(100);
    EXPECT_EQ(w.wokeAt.size(), 1u);
    EXPECT_EQ(engine.time().deltaTime, 0.0f);
    EXPECT_FLOAT_EQ(engine.time().unscaledDeltaTime, 0.1f);
    engine.setTimeScale(1);
    frames(5);
    EXPECT_EQ(w.wokeAt.size(), 2u);
}

TEST_F(Routines, OutliveDeactivationAndDieWithTheirComponent) {
    GameObject& g = engine.create("g");
    auto& w = g.add<Waiter>();
    w.startRoutine(w.run());
    g.setActive(false);
    w.setEnabled(false);
    frames(11);
    EXPECT_EQ(w.wokeAt.size(), 3u) << "an inactive object's routine still runs";

    GameObject& h = engine.create("h");
    auto& w2 = h.add<Waiter>();
    w2.startRoutine(w2.run());
    EXPECT_EQ(engine.routineCount(), 1u);
    engine.destroy(h);
    frames(1);
    EXPECT_EQ(engine.routineCount(), 0u);
}

TEST_F(Routines, FrameTimeIsCappedAtAThirdOfASecond) {
    engine.frame(5.0f);
    EXPECT_FLOAT_EQ(engine.time().deltaTime, 1.0f / 3.0f);
    EXPECT_DOUBLE_EQ(engine.time().time, double(1.0f / 3.0f));
}

TEST_F(Objects, HandlesToADestroyedObjectReadAsNone) {
    GameObject& g = engine.create("g");
    auto& p = g.add<Probe>("p");
    GameObject& child = engine.create("child", &g);
    ObjRef ref = g, childRef = child;
    Ref<Probe> pref = p;
    engine.destroy(g, 0.25f);
    frames(2);
    EXPECT_TRUE(ref);
    frames(1);
    EXPECT_FALSE(ref);
    EXPECT_FALSE(childRef);
    EXPECT_FALSE(pref);
    GameObject& reused = engine.create("new");
    EXPECT_FALSE(ref) << "a new object in the same slot is not the old one";
    EXPECT_EQ(engine.find("new"), &reused);
}

// A reference never set, or made by hand with no generation, names no object,
// even where a slot holds one, new or reused.
TEST_F(Objects, AReferenceToNoneReadsAsNoneWhateverTheSlotsHold) {
    EXPECT_FALSE(ObjRef()) << "no objects yet";
    GameObject& fresh = engine.create("fresh");
    GameObject& gone = engine.create("gone");
    engine.destroy(gone);
    frames(1);
    GameObject& reused = engine.create("reused");
    for (const GameObject* g : {&fresh, &reused}) {
        EXPECT_EQ(detail::resolve(ObjectId{g->id().index, 0}), nullptr) << g->name;
        EXPECT_EQ(detail::resolve(g->id()), g) << g->name;
    }
    EXPECT_FALSE(ObjRef());
    EXPECT_FALSE(Ref<Probe>());
}

// With no engine, before the first and after the last, every reference reads
// as none, whatever it names.
TEST(References, ReadAsNoneWithNoEngine) {
    const ObjectId named{0, 1};
    EXPECT_EQ(detail::resolve(named), nullptr) << "before any engine of this test";
    ObjRef kept;
    {
        MemoryStore store;
        HeadlessServices set{{.store = &store}};
        Engine engine{set.services()};
        kept = engine.create("g");
        EXPECT_TRUE(kept);
    }
    EXPECT_FALSE(kept);
    EXPECT_EQ(detail::resolve(named), nullptr);
}

// Past the end of the object table or of an object's components is nothing,
// however far past.
TEST_F(Objects, PlacesPastTheEndHoldNothing) {
    GameObject& g = engine.create("g");
    auto& p = g.add<Probe>("p");
    engine.create("h");
    const uint32_t gen = g.id().generation;
    for (uint32_t index : {2u, 3u, 1u << 28, 1u << 31, UINT32_MAX})
        EXPECT_EQ(detail::resolve(ObjectId{index, gen}), nullptr) << index;
    EXPECT_EQ(g.componentAt(0), &p);
    for (size_t i : {size_t(1), size_t(2), size_t(1) << 29, size_t(UINT32_MAX), SIZE_MAX / 8 + 1, SIZE_MAX})
        EXPECT_EQ(g.componentAt(i), nullptr) << i;
}

TEST_F(Objects, LookupsSeeActiveSceneObjectsOnly) {
    GameObject& a = engine.create("Player");
    a.tag = "skorcs";
    engine.createTemplate("T").tag = "skorcs";
    EXPECT_EQ(engine.find("Player"), &a);
    EXPECT_EQ(engine.findWithTag("skorcs"), &a);
    a.setActive(false);
    EXPECT_EQ(engine.find("Player"), nullptr);
    EXPECT_EQ(engine.findWithTag("skorcs"), nullptr);
    EXPECT_EQ(engine.find("T"), nullptr);
}

TEST_F(Objects, WorldPlacementFollowsTheParent) {
    GameObject& parent = engine.create("p");
    parent.localPosition = {1, 2, 3};
    parent.localRotation = euler(0, 90, 0);
    GameObject& child = engine.create("c", &parent);
    child.localPosition = {0, 0, 1};
    EXPECT_NEAR(child.position().x, 2, 1e-6);
    EXPECT_NEAR(child.position().z, 3, 1e-6);
    child.setPosition({5, 5, 5});
    EXPECT_NEAR(child.position().x, 5, 1e-5);
    EXPECT_NEAR(child.position().y, 5, 1e-5);
    child.setRotation(Quat::identity());
    EXPECT_NEAR(child.rotation().w, 1, 1e-6);
}

namespace {
// The pose a walk up and back down gives: the sums every getter must match.
void walk(const GameObject& g, Vec3& p, Quat& q) {
    if (!g.parent()) {
        p = g.localPosition;
        q = g.localRotation;
        return;
    }
    walk(*g.parent(), p, q);
    p = p + rotate(q, g.localPosition);
    q = q * g.localRotation;
}
template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
}  // namespace

// The getters, worldPose and the setters each work from the parents: at
// every depth they must give the walk's bits, a negative zero's sign included.
TEST_F(Objects, WorldPosesAndSettersGiveTheWalksSumsAtEveryDepth) {
    for (int depth : {0, 1, 2, 3, 8, 9, 12}) {
        SCOPED_TRACE(depth);
        GameObject* g = &engine.create("root");
        GameObject& root = *g;
        g->localPosition = {-0.0f, 1.25f, -3.5f};
        g->localRotation = normalized(Quat{0.1f, -0.7f, 0.2f, 0.6f});
        for (int i = 1; i <= depth; ++i) {
            g = &engine.create("level", g);
            g->localPosition = {0.3f * float(i), -1.7f, 2.0f / float(i)};
            g->localRotation = euler(11.0f * float(i), -37.0f, 5.5f * float(i));
        }
        Vec3 p, wantP;
        Quat q, wantQ;
        walk(*g, wantP, wantQ);
        g->worldPose(p, q);
        EXPECT_TRUE(sameBits(p, wantP) && sameBits(q, wantQ)) << "worldPose";
        EXPECT_TRUE(sameBits(g->position(), wantP)) << "position";
        EXPECT_TRUE(sameBits(g->rotation(), wantQ)) << "rotation";

        const Vec3 to{4.5f, -2.25f, 9.0f};
        const Quat turn = euler(-20, 65, 3);
        Vec3 upP;
        Quat upQ;
        if (g->parent()) walk(*g->parent(), upP, upQ);
        const Vec3 wantLocal = g->parent() ? rotate(conjugate(upQ), to - upP) : to;
        const Quat wantTurn = g->parent() ? conjugate(upQ) * turn : turn;
        g->setPosition(to);
        g->setRotation(turn);
        EXPECT_TRUE(sameBits(g->localPosition, wantLocal)) << "setPosition";
        EXPECT_TRUE(sameBits(g->localRotation, wantTurn)) << "setRotation";
        engine.destroy(root);
        engine.frame(0);
    }
}

namespace {
struct Holder : Component {
    ObjRef inside, outside;
    Ref<Probe> probe;
};
}  // namespace

TEST_F(Objects, CloneCopiesChildrenAndComponentsAndRemapsInnerReferences) {
    GameObject& outsider = engine.create("outsider");
    GameObject& tmpl = engine.createTemplate("kutu");
    GameObject& part = engine.create("red", &tmpl);
    part.tag = "red";
    auto& probe = part.add<Probe>("q");
    auto& h = tmpl.add<Holder>();
    h.inside = part;
    h.outside = outsider;
    h.probe = probe;

    GameObject& c = engine.instantiate(tmpl, {1, 2, 3}, euler(0, 0, 90));
    ASSERT_EQ(c.childCount(), 1u);
    GameObject& cpart = c.child(0);
    EXPECT_EQ(cpart.tag, "red");
    EXPECT_TRUE(c.isClone());
    auto* ch = c.get<Holder>();
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->inside.get(), &cpart);
    EXPECT_EQ(ch->outside.get(), &outsider);
    EXPECT_EQ(ch->probe.get(), cpart.get<Probe>());
    EXPECT_EQ(h.inside.get(), &part) << "the template keeps its own references";
    EXPECT_EQ(engine.find("red"), &cpart);
    EXPECT_EQ(c.name, "kutu#0");
    EXPECT_EQ(cpart.name, "red");
    EXPECT_EQ(engine.instantiate(tmpl, {}, Quat::identity()).name, "kutu#1");
}

namespace {
int builds = 0;
struct Survivor : Component {
    static inline ObjRef instance;
    void awake() override {
        if (instance) {
            destroy(gameObject());
            return;
        }
        instance = gameObject();
        engine().dontDestroyOnLoad(gameObject());
    }
};
}  // namespace

TEST_F(Scenes, LoadRebuildsTheSceneAndKeepsSurvivorsAndStatics) {
    Survivor::instance = {};
    builds = 0;
    engine.registerScene("SampleScene 1", [](Engine& e) {
        ++builds;
        e.create("menu").add<Probe>("m");
        e.create("services").add<Survivor>();
    });
    engine.loadSceneNow("SampleScene 1");
    GameObject* first = Survivor::instance.get();
    ASSERT_NE(first, nullptr);
    ObjRef oldMenu = engine.find("menu");
    engine.loadScene("SampleScene 1");
    EXPECT_TRUE(oldMenu) << "a load waits for the end of the frame";
    frames(1);
    EXPECT_EQ(builds, 2);
    EXPECT_FALSE(oldMenu);
    EXPECT_NE(engine.find("menu"), nullptr);
    EXPECT_EQ(Survivor::instance.get(), first);
    int services = 0;
    for (GameObject* g : engine.objects()) services += g->name == "services";
    EXPECT_EQ(services, 1) << "the duplicate removes itself at once";
    Survivor::instance = {};
}

TEST_F(Scenes, ButtonsRunTheirHandlersInOrderAndClicksWaitForTheInputPhase) {
    std::vector<int> order;
    GameObject& g = engine.create("b");
    auto& b = g.add<Button>();
    b.bind([&] { order.push_back(1); });
    b.bind([&] { order.push_back(2); });
    engine.queueClick(b);
    EXPECT_TRUE(order.empty());
    frames(1);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    auto& img = g.add<Image>();
    img.setFill(1.5f);
    EXPECT_EQ(img.fill(), 1.0f);
    img.setFill(-0.1f);
    EXPECT_EQ(img.fill(), 0.0f);
}

TEST_F(Scenes, AQueuedClickRunsOnceInOrderAndNotOnceItsControlIsHidden) {
    std::vector<std::string> ran;
    auto control = [&](const char* name) -> Button& {
        auto& b = engine.create(name).add<Button>();
        b.bind([&ran, name] { ran.push_back(name); });
        return b;
    };
    Button& a = control("a");
    Button& b = control("b");
    Button& hidden = control("hidden");
    // A handler that hides another control, as a panel change does.
    a.bind([&] { hidden.gameObject().setActive(false); });

    engine.queueClick(b);
    frames(1);
    frames(5);
    EXPECT_EQ(ran, (std::vector<std::string>{"b"})) << "a click runs its handlers exactly once";

    ran.clear();
    engine.queueClick(b);
    engine.queueClick(a);
    frames(3);
    EXPECT_EQ(ran, (std::vector<std::string>{"b", "a"})) << "two clicks of one frame run once each, in order";

    ran.clear();
    hidden.gameObject().setActive(true);
    engine.queueClick(a);
    engine.queueClick(hidden);
    frames(3);
    EXPECT_EQ(ran, (std::vector<std::string>{"a"})) << "a control hidden earlier in the frame takes no click";
}

TEST_F(Scenes, HeadlessDeviceAndAudioFollowGameTime) {
    device.pressKey("b");
    EXPECT_FALSE(device.keyDown("B"));
    frames(1);
    EXPECT_TRUE(device.keyDown("B"));
    frames(1);
    EXPECT_FALSE(device.keyDown("B"));

    const Clip& clip = engine.clip("cradles", 1.0f);
    auto& src = engine.create("music").add<AudioSource>();
    src.clip = &clip;
    src.play();
    frames(3);
    EXPECT_NEAR(src.time(), 0.3, 1e-6);
    src.pause();
    engine.setTimeScale(0);
    frames(3);
    src.unPause();
    engine.setTimeScale(1);
    frames(2);
    EXPECT_NEAR(src.time(), 0.5, 1e-6);
    frames(10);
    EXPECT_FALSE(src.isPlaying());
    EXPECT_DOUBLE_EQ(src.time(), 1.0);
}

namespace {
// Notes each phase it is ticked at, and each picture.
struct PhaseProbe final : FrameService, Renderer {
    void input() override { journal.push_back("input"); }
    void afterUpdate(float dt) override { journal.push_back("afterUpdate " + std::to_string(dt)); }
    void endOfFrame() override { journal.push_back("endOfFrame"); }
    void render(Engine&) override { journal.push_back("render"); }
};

struct Stepper : Component {
    void start() override { journal.push_back("start"); }
    void update() override { journal.push_back("update"); }
    Routine run() {
        co_await nextFrame();
        journal.push_back("routine");
    }
};
}  // namespace

TEST_F(Scenes, TheFrameTicksItsServicesAtTheirPhases) {
    PhaseProbe probe;
    engine.services().tick(probe).provide<Renderer>(&probe);
    auto& s = engine.create("s").add<Stepper>();
    s.startRoutine(s.run());
    auto& b = engine.create("b").add<Button>();
    b.bind([] { journal.push_back("click"); });
    engine.queueClick(b);
    frames(1, 0.25f);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"click", "input", "start", "update", "routine",
                                        "afterUpdate " + std::to_string(0.25f), "endOfFrame", "render"}));
    engine.setTimeScale(0);
    frames(1, 0.25f);
    EXPECT_EQ(journal[journal.size() - 3], "afterUpdate " + std::to_string(0.0f)) << "the scaled frame time";
}

TEST_F(Scenes, ServicesAreFoundByTheirInterfaceAndTickedOnce) {
    Services s;
    EXPECT_EQ(s.get<SettingsStore>(), nullptr);
    MemoryStore other;
    s.provide<SettingsStore>(&store).provide<SettingsStore>(&other);
    EXPECT_EQ(s.get<SettingsStore>(), &other) << "a second one takes the place of the first";

    HeadlessDevice d1, d2;
    PhaseProbe probe;
    s.provide<Device>(&d1).tick(probe).tick(probe).provide<Renderer>(&probe);
    EXPECT_EQ(s.ticked(), (std::vector<FrameService*>{&d1, &probe})) << "in order, each once";
    s.provide<Device>(&d2);
    EXPECT_EQ(s.ticked(), (std::vector<FrameService*>{&probe, &d2})) << "the one replaced stops ticking";
    s.provide<Device>(nullptr);
    EXPECT_EQ(s.get<Device>(), nullptr);
    EXPECT_EQ(s.ticked(), (std::vector<FrameService*>{&probe}));

    EXPECT_EQ(&tb::device(), &device);
    engine.services().provide<Device>(&d1);
    EXPECT_EQ(&tb::device(), &d1) << "the game finds the device provided since it last asked";
}

namespace {
// Notes each frame's end it is called at.
struct Ender final : FrameService {
    std::string id;
    std::function<void()> onTick;
    explicit Ender(std::string i) : id(std::move(i)) {}
    void endOfFrame() override {
        journal.push_back(id);
        if (onTick) onTick();
    }
};
}  // namespace

// Called every frame whether it had work or not; one ticked during the walk
// joins from the next frame, and those after the ticking one still tick.
TEST_F(Scenes, EveryTickedServiceIsCalledEachFrameAndOneTickedInAWalkFromTheNext) {
    Ender first("first"), second("second"), late("late");
    engine.services().tick(first).tick(second);
    first.onTick = [&] { engine.services().tick(late); };
    frames(1);
    first.onTick = nullptr;
    frames(2);
    EXPECT_EQ(journal, (std::vector<std::string>{"first", "second", "first", "second", "late", "first",
                                                 "second", "late"}));
}

namespace {
// A controller whose start sets up the first picture: it hides one object and
// destroys another.
struct Opening : Component {
    ObjRef hide, remove;
    void start() override {
        journal.push_back("start");
        hide->setActive(false);
        destroy(*remove);
    }
};

// What each picture would show: the names of the active objects.
struct Pictures final : Renderer {
    std::vector<std::string> shown;
    void render(Engine& e) override {
        std::string p;
        for (GameObject* g : e.objects())
            if (g->activeInHierarchy()) p += g->name + ' ';
        shown.push_back(p);
    }
};
}  // namespace

TEST_F(Scenes, ALoadedSceneStartsBeforeItIsDrawnOrTakesAClick) {
    Pictures pictures;
    engine.services().provide<Renderer>(&pictures);
    engine.registerScene("menu", [](Engine& e) {
        auto& o = e.create("opening").add<Opening>();
        o.hide = e.create("cover");
        o.remove = e.create("old");
        e.create("button").add<Button>().bind([] { journal.push_back("click"); });
    });
    engine.loadSceneNow("menu");
    EXPECT_EQ(journal, (std::vector<std::string>{"start"})) << "a first scene too";
    engine.loadScene("menu");
    frames(1);
    EXPECT_EQ(pictures.shown, (std::vector<std::string>{"opening button "}));
    engine.queueClick(*engine.find("button")->get<Button>());
    frames(1);
    EXPECT_EQ(journal, (std::vector<std::string>{"start", "start", "click"}));
}
