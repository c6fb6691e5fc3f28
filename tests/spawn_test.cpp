#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "platform/physics.h"
#include "scene/names.h"
#include "spawn/koreografi.h"
#include "spawn/kuphareket.h"
#include "tests/game_fixture.h"
#include "tests/headless_fixture.h"

using tb::Vec3;

namespace {

struct Spawn : ::testing::Test {
    tb::MemoryStore store;
    void SetUp() override { freshProcess(); }
};

doğum& spawner(Game& g) { return *g.must(adlar::doğum).get<doğum>(); }

std::string_view control(std::string_view key) { return adlar::şarkıKontrolü(*şarkıBul(key)); }

// The first segment whose upper bound lies above t.
float expectedWait(const ŞarkıSatırı& s, float t) {
    for (const Dilim& d : s.dilimler)
        if (t < d.üst) return d.bekle;
    return -1;
}

TEST_F(Spawn, SetUpParksBothPoolsInactive) {
    Game g(store);
    doğum& d = spawner(g);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        for (tb::GameObject* o : {d.küp[size_t(i)].get(), d.mayın[size_t(i)].get()}) {
            ASSERT_TRUE(o);
            EXPECT_FALSE(o->activeSelf());
            EXPECT_EQ(o->position(), (Vec3{999, 999, 99}));
            EXPECT_EQ(o->rotation(), tb::Quat::identity());
        }
        EXPECT_EQ(d.küp[size_t(i)]->name, std::string(adlar::kutu) + "#" + std::to_string(i));
        EXPECT_EQ(d.mayın[size_t(i)]->name, std::string(adlar::mayınpref) + "#" + std::to_string(i));
        EXPECT_EQ(d.kküp[size_t(i)].get(), &d.küp[size_t(i)]->child(0));
        EXPECT_EQ(d.kküp[size_t(i)]->tag, etiketler::red);
        EXPECT_EQ(&d.küpsc[size_t(i)]->gameObject(), d.küp[size_t(i)].get());
        EXPECT_EQ(&d.mayınsc[size_t(i)]->gameObject(), d.mayın[size_t(i)].get());
        EXPECT_EQ(d.mayın[size_t(i)]->tag, etiketler::mayın);
    }
}

TEST_F(Spawn, EverySongRunsItsTableToTheEndPanel) {
    int mines = 0, blocks = 0;
    for (const ŞarkıSatırı* song : yuvaSırası) {
        SCOPED_TRACE(std::string(song->anahtar));
        freshProcess();
        tb::MemoryStore s;
        Recorder rec;
        Game g(s, 7);
        g.toSongList();
        g.click(adlar::şarkıKontrolü(*song));
        g.seconds(song->bitiş + 4);

        auto waits = rec.of("wait");
        ASSERT_FALSE(waits.empty());
        EXPECT_EQ(waits[0]["t"], 0);
        EXPECT_EQ(waits[0]["seconds"], 2.0f);
        auto spawns = rec.of("spawn");
        ASSERT_FALSE(spawns.empty());
        EXPECT_NEAR(spawns[0]["t"], 2.0, 1.0 / 60);
        // After each spawn step comes the wait of its segment.
        ASSERT_EQ(waits.size(), spawns.size() + 1) << "the intro wait plus one per step";
        for (size_t i = 0; i < spawns.size(); ++i) {
            float t = float(spawns[i]["t"]);
            EXPECT_EQ(waits[i + 1]["t"], t);
            EXPECT_EQ(float(waits[i + 1]["seconds"]), expectedWait(*song, t)) << "at " << t;
        }
        for (auto& e : spawns) {
            float t = float(e["t"]);
            float cut = song->kesim[size_t(e["lane"]) - 1];
            const std::string& placed = e.str.at("placed");
            EXPECT_EQ(placed == "none", !(t < cut)) << "lane " << e["lane"] << " at " << t;
            EXPECT_EQ(e.has("slot"), placed != "none");
            mines += placed == "mine";
            blocks += placed == "block";
            EXPECT_TRUE(std::set<double>({0, 90, 180, 270}).count(e["roll"]));
        }
        auto ends = rec.of("end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_GT(float(ends[0]["t"]), song->bitiş);
        EXPECT_LE(float(spawns.back()["t"]), song->bitiş)
            << "the end comes at the first test above the end time";
        EXPECT_EQ(g.text(adlar::text3), std::to_string(int64_t(ends[0]["skor"])));
        EXPECT_TRUE(g.shown(adlar::bitişpanel));
        EXPECT_FALSE(g.shown(adlar::gamepanel));
        // The song time and the bar go on after the end.
        float t = gamemane::timeStart;
        g.frames(10);
        EXPECT_GT(gamemane::timeStart, t);
    }
    EXPECT_GT(mines, 0);
    EXPECT_NEAR(double(mines) / (mines + blocks), 0.1, 0.03);
}

// Holds the song time at `t` (the flow stops advancing it) and lets the routine step.
struct Held {
    Recorder rec;
    tb::MemoryStore store;
    Game g{store};
    Held(std::string_view key, float t, double seconds) {
        g.toSongList();
        g.click(control(key));
        g.gm().şarkıbaşladı = false;
        gamemane::timeStart = t;
        g.seconds(seconds);
    }
};

TEST_F(Spawn, SongTimesOnAndAroundTheBounds) {
    struct Case {
        std::string_view key;
        float t;
        float wait;         // after each step
        int placesInLane1;  // 1 places, 0 places nothing
        int placesInLanes2to5;
    } cases[] = {
        {"cradles", 45.9f, 2.0f, 1, 1},   {"cradles", 46.1f, 0.8f, 1, 1},
        {"cradles", 46, 2.0f, 1, 1},                                     // on a bound: the segment below
        {"cradles", 208, 1.8f, 0, 0},     {"cradles", 210, 1.8f, 0, 0},  // at the end time: go on
        {"running", 198, 1.8f, 0, 1},     {"running", 196.9f, 1.8f, 1, 1},
        {"running", 179.9f, 0.85f, 1, 1}, {"reactive", 214.4f, 1.8f, 1, 1},
        {"reactive", 214.5f, 1.8f, 0, 0}, {"you", 191.9f, 0.72f, 1, 1},
        {"you", 192, 0.72f, 0, 0},        {"titan", 249, 0.65f, 0, 0},
        {"freakshow", 121, 0.65f, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.t));
        freshProcess();
        Held h(c.key, c.t, 60);
        auto spawns = h.rec.of("spawn");
        ASSERT_GT(spawns.size(), 20u);
        std::set<double> placed, empty;
        for (auto& e : spawns) (e.str.at("placed") == "none" ? empty : placed).insert(e["lane"]);
        EXPECT_EQ(placed.count(1), size_t(c.placesInLane1));
        EXPECT_EQ(empty.count(1), size_t(1 - c.placesInLane1));
        for (int lane = 2; lane <= 5; ++lane) {
            EXPECT_EQ(placed.count(lane), size_t(c.placesInLanes2to5)) << lane;
            EXPECT_EQ(empty.count(lane), size_t(1 - c.placesInLanes2to5)) << lane;
        }
        auto waits = h.rec.of("wait");
        for (size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(float(waits[i]["seconds"]), c.wait);
        EXPECT_TRUE(h.rec.of("end").empty());
        // Steps come one wait apart, rounded up to whole frames.
        double frames = std::ceil(c.wait * 60 - 1e-3);
        EXPECT_NEAR(double(spawns.size()), 1 + std::floor((60 - 2) * 60 / frames), 1.5);
    }
}

TEST_F(Spawn, AnIntroEndingAboveTheEndTimeEndsAfterOneEmptyStep) {
    Held h("you", 300, 3);
    auto spawns = h.rec.of("spawn");
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].str.at("placed"), "none");
    EXPECT_EQ(h.rec.of("wait").size(), 1u);  // the intro only
    ASSERT_EQ(h.rec.of("end").size(), 1u);
    EXPECT_TRUE(h.g.shown(adlar::bitişpanel));
}

TEST_F(Spawn, ABlankKeyStartsNothing) {
    Recorder rec;
    Game g(store);
    g.toSongList();
    spawner(g).basla();
    g.seconds(10);
    EXPECT_TRUE(rec.of("wait").empty());
    EXPECT_TRUE(rec.of("spawn").empty());
    EXPECT_FALSE(g.shown(adlar::bitişpanel));
}

TEST_F(Spawn, OneCursorWalksBothPoolsAndCarriesOverRestarts) {
    Recorder rec;
    Game g(store, 3);
    doğum& d = spawner(g);
    g.toSongList();
    g.click(adlar::şarkı6);
    g.seconds(60);
    auto placed = [&] {
        std::vector<Recorder::Event> out;
        for (auto& e : rec.of("spawn"))
            if (e.str.at("placed") != "none") out.push_back(e);
        return out;
    };
    auto first = placed();
    ASSERT_GT(first.size(), 25u);
    bool sawMine = false;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i]["slot"], double(i % 10)) << i;
        sawMine |= first[i].str.at("placed") == "mine";
    }
    EXPECT_TRUE(sawMine) << "pick another seed: this one placed no mine";
    EXPECT_EQ(d.sayac, int(first.size() % 10));

    // Restart goes on from the cursor.
    g.gm().gamepanel->setActive(false);
    g.gm().bitişpanel->setActive(true);
    g.click(adlar::yeniden);
    g.seconds(10);
    auto after = placed();
    ASSERT_GT(after.size(), first.size());
    EXPECT_EQ(after[first.size()]["slot"], double(first.size() % 10));
    // A block cut at a slot flies again whole when its slot comes back.
    tb::GameObject* cut = nullptr;
    size_t slot = size_t(d.sayac);
    d.kküp[slot]->setActive(false);
    d.küp[slot]->setActive(false);
    cut = d.küp[slot].get();
    while (size_t(d.sayac) == slot) g.frames(1);
    if (rec.of("spawn").back().str.at("placed") == "block") {
        EXPECT_TRUE(cut->activeSelf());
        EXPECT_TRUE(d.kküp[slot]->activeSelf());
    }
}

TEST_F(Spawn, ASecondBaslaRunsASecondRoutineOnTheSameCursor) {
    Recorder rec;
    Game g(store);
    g.toSongList();
    g.click(adlar::şarkı5);
    g.seconds(0.5);
    spawner(g).basla();
    g.seconds(20);
    auto spawns = rec.of("spawn");
    // Two routines at a 1-second wait: about two steps a second.
    EXPECT_NEAR(double(spawns.size()), 2 * 18, 3);
    double slot = -1;
    for (auto& e : spawns) {
        if (e.str.at("placed") == "none") continue;
        if (slot >= 0) {
            EXPECT_EQ(e["slot"], std::fmod(slot + 1, 10));
        }
        slot = e["slot"];
    }
}

TEST_F(Spawn, NothingIsPlacedWhilePaused) {
    Recorder rec;
    Game g(store);
    g.toSongList();
    g.click(adlar::şarkı1);
    g.seconds(1);
    g.click(adlar::durdur);
    g.seconds(30);
    EXPECT_TRUE(rec.of("spawn").empty());
    g.click(adlar::resume);
    g.seconds(1.1);
    EXPECT_EQ(rec.of("spawn").size(), 1u);
}

TEST_F(Spawn, BlocksFlyDownTheirLaneAndSwitchOffAfterTheirFlightTime) {
    Recorder rec;
    Game g(store, 5);
    doğum& d = spawner(g);
    g.toSongList();
    g.click(adlar::şarkı3);
    g.seconds(2.0);
    auto spawns = rec.of("spawn");
    ASSERT_EQ(spawns.size(), 1u);
    ASSERT_NE(spawns[0].str.at("placed"), "none");
    size_t slot = size_t(spawns[0]["slot"]);
    bool mine = spawns[0].str.at("placed") == "mine";
    tb::GameObject& o = mine ? *d.mayın[slot] : *d.küp[slot];
    int lane = int(spawns[0]["lane"]);
    Vec3 start = g.must(adlar::doğuşlar[size_t(lane - 1)]).position();
    Vec3 target = g.must(adlar::hedefler[size_t(lane - 1)]).position();
    EXPECT_EQ(o.position(), start);
    if (!mine) {
        tb::Quat want =
            g.must(adlar::doğuşlar[size_t(lane - 1)]).rotation() * tb::euler(0, 0, float(spawns[0]["roll"]));
        EXPECT_EQ(o.rotation(), want);
    }
    g.seconds(2);
    Vec3 dir = tb::normalized(target - start);
    Vec3 flown = o.position() - start;
    EXPECT_NEAR(tb::length(flown), 8, 0.1);
    EXPECT_NEAR(tb::dot(tb::normalized(flown), dir), 1, 1e-5);
    // Switched off 5.4 s after placement, wherever it is.
    g.seconds(3.4 - 1.0 / 60);
    EXPECT_TRUE(o.activeSelf());
    g.frames(2);
    EXPECT_FALSE(o.activeSelf());
    EXPECT_NEAR(tb::length(o.position() - start), 21.6, 0.1);
}

// küphareket on its own: a body, a target, the direction of the first flight.
struct Motion : HeadlessTest {
    tb::GameObject& target = engine.create("target");
    tb::GameObject& other = engine.create("other");
    tb::GameObject& box = engine.create("box");
    küphareket* m = nullptr;
    void SetUp() override {
        auto& rb = box.add<tb::Rigidbody>();
        m = &box.add<küphareket>();
        m->rb = rb;
        box.setActive(false);
    }
    void place(Vec3 at, tb::GameObject& to) {
        box.setActive(true);
        box.setPosition(at);
        m->yön = to;
        m->oynat();
    }
    void seconds(double s) {
        for (int i = 0; i < int(s * 60 + 0.5); ++i) engine.frame(1.0f / 60);
    }
};

TEST_F(Motion, ASpawnPointOnItsTargetGivesTheZeroDirection) {
    target.localPosition = {1, 2, 3};
    place({1, 2, 3.000005f}, target);
    seconds(3);
    EXPECT_EQ(m->direction(), Vec3{});
    EXPECT_EQ(box.position(), (Vec3{1, 2, 3.000005f}));
}

// Whatever the body's velocity became since, each frame sets it to exactly
// -4 times the direction, from the first frame on.
TEST_F(Motion, EachFrameSetsTheBodysVelocityToMinusFourTimesTheDirection) {
    target.localPosition = {1, -2, 0.5f};
    place({3, 7, 19}, target);
    tb::Rigidbody& body = *box.get<tb::Rigidbody>();
    for (Vec3 push : {Vec3{}, Vec3{100, 0, -3}, Vec3{-0.0f, 1e-30f, 5}}) {
        engine.frame(1.0f / 60);
        const Vec3 d = m->direction();
        const Vec3 want{-4 * d.x, -4 * d.y, -4 * d.z};
        EXPECT_EQ(0, std::memcmp(&body.velocity, &want, sizeof want));
        body.velocity = push;
    }
    EXPECT_NE(m->direction(), Vec3{});
}

// A body on another object, at the place its own body has on the box: the
// other one is driven, the box's is left alone.
TEST_F(Motion, ABodyOnAnotherObjectIsTheOneDriven) {
    auto& far = other.add<tb::Rigidbody>();
    tb::Rigidbody& own = *box.get<tb::Rigidbody>();
    m->rb = far;
    target.localPosition = {0, 0, 0};
    place({0, 0, 20}, target);
    engine.frame(1.0f / 60);
    EXPECT_EQ(far.velocity, (Vec3{0, 0, -4}));
    EXPECT_EQ(own.velocity, Vec3{});
}

TEST_F(Motion, LaterFlightsKeepTheFirstDirection) {
    target.localPosition = {0, 0, 0};
    other.localPosition = {10, 0, 0};
    place({0, 0, 20}, target);
    seconds(1);
    EXPECT_NEAR(box.position().z, 16, 1e-3);
    box.setActive(false);  // cut
    seconds(5);
    EXPECT_FALSE(box.activeSelf()) << "its pending switch-off leaves it off";
    place({5, 0, 20}, other);
    seconds(1);
    EXPECT_NEAR(box.position().x, 5, 1e-4);
    EXPECT_NEAR(box.position().z, 16, 1e-3);
}

TEST_F(Motion, AnEarlierSwitchOffStillCountsFromItsOwnPlacement) {
    place({0, 0, 20}, target);
    seconds(3);
    place({0, 0, 20}, target);  // a second routine's placement, mid-flight
    seconds(2.5);
    EXPECT_FALSE(box.activeSelf()) << "the first placement's switch-off";
}

// A step with no wait after it would step again in the same frame for ever.
TEST(Koreografi, EverySongTimeUpToTheEndHasAWaitAboveZero) {
    for (const ŞarkıSatırı& k : şarkılar) {
        SCOPED_TRACE(std::string(k.anahtar));
        std::vector<float> times{0, k.bitiş, std::nextafter(k.bitiş, 0.0f)};
        for (const Dilim& d : k.dilimler)
            for (float b : {d.alt, d.üst}) times.insert(times.end(), {std::nextafter(b, 0.0f), b, std::nextafter(b, 1e9f)});
        for (int f = 0; f < int(k.bitiş * 60); ++f) times.push_back(float(f) / 60);
        for (float t : times) {
            if (t < 0 || t > k.bitiş) continue;
            ASSERT_GT(beklemeSüresi(k, t), 0) << "at " << t;
        }
    }
}

TEST(Koreografi, WaitsAreTheFloatsNearestTheDecimals) {
    const ŞarkıSatırı& cradles = *şarkıBul("cradles");
    EXPECT_EQ(beklemeSüresi(cradles, 45.9f), 2.0f);
    EXPECT_EQ(beklemeSüresi(cradles, 210.0001f), -1);
    std::set<float> waits;
    for (auto& k : şarkılar)
        for (auto& d : k.dilimler) waits.insert(d.bekle);
    EXPECT_EQ(*waits.begin(), 0.65f);
    EXPECT_EQ(*waits.rbegin(), 2.0f);
    EXPECT_TRUE(waits.count(float(0.72)));
    for (auto& k : şarkılar) {
        EXPECT_EQ(k.dilimler.back().üst, k.bitiş) << k.anahtar;
        for (size_t i = 1; i < k.dilimler.size(); ++i) EXPECT_EQ(k.dilimler[i].alt, k.dilimler[i - 1].üst);
        for (float c : k.kesim) EXPECT_LE(c, k.bitiş);
    }
}

}  // namespace
