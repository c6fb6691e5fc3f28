#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "platform/physics.h"
#include "platform/render.h"
#include "saber/lightsaber.h"
#include "scene/names.h"
#include "spawn/kuphareket.h"
#include "tests/game_fixture.h"
#include "tests/headless_fixture.h"
#include "view/vr.h"

using tb::Quat;
using tb::Vec3;

namespace {

struct Blade : ::testing::Test {
    tb::MemoryStore store;
    void SetUp() override { freshProcess(); }
};

// A song started, the blade and its targets at hand.
struct Play {
    Game& g;
    ışınkılıcı& blade;
    doğum& spawner;
    explicit Play(Game& game, std::string_view song = adlar::şarkı1)
        : g(game),
          blade(*g.must(adlar::Player).get<ışınkılıcı>()),
          spawner(*g.must(adlar::doğum).get<doğum>()) {
        g.toSongList();
        g.click(song);
    }
    // A block of the pool, put in flight by hand.
    tb::Collider& block(size_t slot) {
        spawner.küp[slot]->setActive(true);
        spawner.kküp[slot]->setActive(true);
        spawner.küp[slot]->setPosition({0.1f * float(slot), 1, 5});
        spawner.küpsc[slot]->yön = spawner.hedefler[2];
        return *spawner.kküp[slot]->get<tb::Collider>();
    }
    tb::Collider& enemyHalf(size_t slot) {
        block(slot);
        return *spawner.küp[slot]->child(1).get<tb::Collider>();
    }
    tb::Collider& mine(size_t slot) {
        spawner.mayın[slot]->setActive(true);
        spawner.mayın[slot]->setPosition({-1, 1, 6});
        spawner.mayınsc[slot]->yön = spawner.hedefler[2];
        return *spawner.mayın[slot]->get<tb::Collider>();
    }
    int combo() const { return std::stoi(g.text(adlar::combotext)); }
};

TEST_F(Blade, ACutRaisesTheComboAndScoresTimesIt) {
    Game g(store);
    Play p(g);
    EXPECT_TRUE(p.blade.kesilebilirmi);
    ASSERT_EQ(g.text(adlar::combotext), "1");
    tb::Collider& first = p.block(0);
    p.blade.onTriggerEnter(first);
    EXPECT_EQ(p.combo(), 2);
    EXPECT_GE(ışınkılıcı::skor, 180);
    EXPECT_LE(ışınkılıcı::skor, 258);
    EXPECT_EQ(g.text(adlar::textskor), std::to_string(ışınkılıcı::skor));
    EXPECT_EQ(g.bar(adlar::comboimage).fill(), 1.0f);
    EXPECT_FALSE(p.spawner.kküp[0]->activeSelf());
    EXPECT_FALSE(p.spawner.küp[0]->activeSelf());
    ASSERT_EQ(g.audio.oneShots.size(), 1u);
    EXPECT_EQ(g.audio.oneShots[0], p.blade.kesmeses);
    int before = ışınkılıcı::skor;
    g.frames(60);
    p.blade.onTriggerEnter(p.block(1));
    EXPECT_EQ(p.combo(), 3);
    EXPECT_GE(ışınkılıcı::skor - before, 270);
    EXPECT_LE(ışınkılıcı::skor - before, 387);
}

TEST_F(Blade, AMineWipesScoreAndComboAndShakesEvenWhileCuttingIsOff) {
    Recorder rec;
    Game g(store);
    Play p(g);
    p.blade.onTriggerEnter(p.block(0));
    p.blade.onTriggerEnter(p.enemyHalf(1));
    ASSERT_FALSE(p.blade.kesilebilirmi);
    tb::Collider& m = p.mine(2);
    p.blade.onTriggerEnter(m);
    EXPECT_EQ(ışınkılıcı::skor, 0);
    EXPECT_EQ(g.text(adlar::textskor), "0");
    EXPECT_EQ(g.text(adlar::combotext), "0");
    EXPECT_EQ(g.bar(adlar::comboimage).fill(), 0.0f);
    EXPECT_FALSE(m.gameObject().activeSelf());
    EXPECT_EQ(g.audio.oneShots.back(), p.blade.mayınses);
    EXPECT_EQ(rec.of("shake").size(), 1u);
    EXPECT_EQ(g.engine.shake().running(), 1u);
    g.frames(1);
    EXPECT_EQ(g.text(adlar::combotext), "1");
    auto hits = rec.of("hit");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[2].str.at("tag"), etiketler::mayın);
    EXPECT_EQ(hits[2]["points"], -hits[0]["skor"]);
    EXPECT_EQ(hits[2]["combo"], 0);
    EXPECT_EQ(hits[1]["scored"], 0);
    EXPECT_EQ(hits[1]["points"], 0);
}

TEST_F(Blade, EachCutDrawsItsPointsFrom90To129TimesTheCombo) {
    Game g(store);
    Play p(g);
    std::set<int32_t> draws;
    for (size_t i = 0; i < 2000; ++i) {
        int32_t before = ışınkılıcı::skor;
        p.blade.onTriggerEnter(p.block(i % p.spawner.küp.size()));
        int32_t points = ışınkılıcı::skor - before, combo = p.combo();
        ASSERT_EQ(points % combo, 0) << "cut " << i;
        ASSERT_GE(points / combo, 90) << "cut " << i;
        ASSERT_LE(points / combo, 129) << "cut " << i;
        draws.insert(points / combo);
    }
    // 2000 draws of 40 values miss one with a chance near 1e-20.
    EXPECT_TRUE(draws.contains(90));
    EXPECT_TRUE(draws.contains(129));
}

TEST_F(Blade, ACutRightAfterAMineInTheSameFrameScoresWithOne) {
    Game g(store);
    Play p(g);
    p.blade.onTriggerEnter(p.block(0));
    p.blade.onTriggerEnter(p.mine(1));
    p.blade.onTriggerEnter(p.block(2));
    EXPECT_EQ(g.text(adlar::combotext), "1");
    EXPECT_GE(ışınkılıcı::skor, 90);
    EXPECT_LE(ışınkılıcı::skor, 129);
}

TEST_F(Blade, TheEnemyHalfSuspendsCuttingFromTheEarliestPendingContact) {
    // The 0.27 s pause ends at the first frame by which it has passed: at 60 frames a
    // second the 17th after the contact (0.283 s), not the 16th (0.267 s); at 128, whose
    // frames sum exactly, the 35th (0.273 s), not the 34th (0.266 s).
    struct Clock {
        float dt;
        int stillOff;
    } clocks[] = {{1.0f / 60, 16}, {1.0f / 128, 34}};
    for (Clock c : clocks) {
        SCOPED_TRACE(1 / c.dt);
        freshProcess();
        Game g(store);
        Play p(g);
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) g.engine.frame(c.dt);
        };
        p.blade.onTriggerEnter(p.enemyHalf(0));
        frames(c.stillOff / 3);
        p.blade.onTriggerEnter(p.enemyHalf(1));  // a later contact does not put the end back
        frames(c.stillOff - c.stillOff / 3);
        tb::Collider& held = p.block(2);
        p.blade.onTriggerEnter(held);
        EXPECT_FALSE(p.blade.kesilebilirmi);
        EXPECT_EQ(ışınkılıcı::skor, 0) << "no score, no effect, the block flies on";
        EXPECT_TRUE(held.gameObject().activeSelf());
        EXPECT_TRUE(g.particles.bursts.empty());
        EXPECT_TRUE(g.audio.oneShots.empty());
        frames(1);
        EXPECT_TRUE(p.blade.kesilebilirmi);
        p.blade.onTriggerEnter(held);
        EXPECT_GT(ışınkılıcı::skor, 0);
    }
}

TEST_F(Blade, HitsAndMinesShareOneEffectCursor) {
    Game g(store);
    Play p(g);
    tb::Collider& a = p.block(0);
    Vec3 at = a.gameObject().position();
    p.blade.onTriggerEnter(a);
    p.blade.onTriggerEnter(p.mine(1));
    p.blade.onTriggerEnter(p.block(2));
    EXPECT_TRUE(p.blade.pool[0]->activeSelf());
    EXPECT_EQ(p.blade.pool[0]->position(), at);
    EXPECT_TRUE(p.blade.mayınpool[1]->activeSelf());
    EXPECT_TRUE(p.blade.pool[2]->activeSelf());
    EXPECT_FALSE(p.blade.pool[1]->activeSelf());
    EXPECT_FALSE(p.blade.mayınpool[0]->activeSelf());
    EXPECT_EQ(p.blade.mayınpool[3]->position(), (Vec3{999, 999, 0}));
    ASSERT_EQ(g.particles.bursts.size(), 3u);
    EXPECT_NE(g.particles.bursts[0].color, g.particles.bursts[1].color) << "hit and mine effects differ";
    for (size_t i = 3; i < 6; ++i) p.blade.onTriggerEnter(p.block(i));
    EXPECT_EQ(p.blade.sayacım, 1) << "the sixth effect reused index 0";
    EXPECT_EQ(p.blade.pool[0]->position(), p.spawner.kküp[5]->position());
}

TEST_F(Blade, ANewBestIsStoredAndSubmittedOnlyAbovTheShownBest) {
    // Same seed, same steps: the cut scores the same S every time.
    auto cutWithShownBest = [&](const char* shown, tb::MemoryStore& s, Game*& out) {
        freshProcess();
        auto* g = new Game(s, 11);
        Play p(*g, adlar::şarkı3);
        g->must(adlar::bitişyüksekskor).get<tb::Label>()->text = shown;
        p.blade.onTriggerEnter(p.block(0));
        out = g;
        return ışınkılıcı::skor;
    };
    tb::MemoryStore s1, s2, s3;
    Game* g = nullptr;
    int S = cutWithShownBest("1000000", s1, g);
    EXPECT_FALSE(s1.hasKey("reactive"));
    EXPECT_TRUE(g->leaderboard.submissions.empty());
    delete g;

    EXPECT_EQ(cutWithShownBest(std::to_string(S).c_str(), s2, g), S);
    EXPECT_FALSE(s2.hasKey("reactive")) << "equal is not better";
    delete g;

    EXPECT_EQ(cutWithShownBest(std::to_string(S - 1).c_str(), s3, g), S);
    EXPECT_EQ(s3.getInt("reactive"), S);
    EXPECT_EQ(g->text(adlar::bitişyüksekskor), std::to_string(S));
    ASSERT_EQ(g->leaderboard.submissions.size(), 1u);
    EXPECT_EQ(g->leaderboard.submissions[0], (std::pair<std::string, int64_t>{skorTahtası, S}));
    // From now on every cut of the run is a new best again.
    auto& blade = *g->must(adlar::Player).get<ışınkılıcı>();
    auto& spawner = *g->must(adlar::doğum).get<doğum>();
    for (size_t slot : {1, 2}) {
        spawner.küp[slot]->setActive(true);
        spawner.kküp[slot]->setActive(true);
        blade.onTriggerEnter(*spawner.kküp[slot]->get<tb::Collider>());
    }
    EXPECT_EQ(g->leaderboard.submissions.size(), 3u);
    EXPECT_EQ(s3.getInt("reactive"), ışınkılıcı::skor);
    delete g;
}

TEST_F(Blade, ASlotOutsideTheTableStoresNothingButStillSubmits) {
    Game g(store);
    Play p(g);
    skorsc::a = 0;
    p.blade.onTriggerEnter(p.block(0));
    EXPECT_TRUE(store.all().empty() || (store.all().size() == 1 && store.hasKey(kalibreAnahtarı)));
    EXPECT_EQ(g.leaderboard.submissions.size(), 1u);
    EXPECT_EQ(g.text(adlar::bitişyüksekskor), std::to_string(ışınkılıcı::skor));
}

TEST_F(Blade, ComboBarDrainsInTwentySecondsAndHoldsWhilePaused) {
    Game g(store);
    Play p(g);
    g.device.setAttitude(Quat{0.6f, 0, 0, 0.8f});  // looking at the sky: nothing else is cut
    p.blade.onTriggerEnter(p.block(0));
    g.seconds(10);
    EXPECT_NEAR(g.bar(adlar::comboimage).fill(), 0.5f, 0.01f);
    g.click(adlar::durdur);
    g.seconds(30);
    EXPECT_NEAR(g.bar(adlar::comboimage).fill(), 0.5f, 0.01f);
    g.click(adlar::resume);
    g.seconds(9.9);
    EXPECT_EQ(g.text(adlar::combotext), "2");
    g.seconds(0.15);
    EXPECT_EQ(g.bar(adlar::comboimage).fill(), 0.0f);
    g.frames(1);
    EXPECT_EQ(g.text(adlar::combotext), "1");
}

TEST_F(Blade, BShakesTheCameraAndNothingElse) {
    Recorder rec;
    Game g(store);
    Play p(g);
    p.blade.onTriggerEnter(p.block(0));
    int skor = ışınkılıcı::skor;
    tb::GameObject& camera = g.must(adlar::MainCamera);
    Vec3 home = camera.localPosition;
    g.device.pressKey("b");
    g.frames(1);
    EXPECT_EQ(rec.of("shake").size(), 1u);
    EXPECT_NE(g.engine.shake().offset(camera), Vec3{});
    EXPECT_EQ(camera.localPosition, home) << "the shake is an offset, never a move";
    EXPECT_EQ(ışınkılıcı::skor, skor);
    EXPECT_EQ(g.text(adlar::combotext), "2");
    g.seconds(1);
    EXPECT_EQ(g.engine.shake().offset(camera), Vec3{});
}

TEST_F(Blade, ShakingNeverChangesWhatSpawns) {
    auto spawns = [&](bool shake) {
        freshProcess();
        tb::MemoryStore s;
        Recorder rec;
        Game g(s, 9);
        g.device.setAttitude(Quat{0.6f, 0, 0, 0.8f});  // no cuts: they draw from the game's stream
        g.toSongList();
        g.click(adlar::şarkı2);
        for (int i = 0; i < 30; ++i) {
            if (shake) g.device.pressKey("B");
            g.seconds(1);
        }
        std::vector<std::string> out;
        for (auto& e : rec.of("spawn"))
            out.push_back(std::to_string(e["lane"]) + e.str.at("placed") + std::to_string(e["roll"]));
        EXPECT_EQ(rec.of("shake").size(), shake ? 30u : 0u);
        return out;
    };
    EXPECT_EQ(spawns(true), spawns(false));
}

TEST_F(Blade, TheLeaderboardLinkOutlivesReloadsAndItsDuplicateGoes) {
    Game g(store);
    LeaderboardServices* first = LeaderboardServices::instance.get();
    ASSERT_TRUE(first);
    g.toSongList();
    g.click(adlar::şarkı1);
    g.click(adlar::durdur);
    g.click(adlar::anamenu);
    g.frames(2);
    EXPECT_EQ(LeaderboardServices::instance.get(), first);
    int copies = 0;
    for (tb::GameObject* o : g.engine.objects()) copies += o->name == adlar::LeaderboardServices;
    EXPECT_EQ(copies, 1);
    for (int score : {10, 10, 5}) first->SubmitScoreToLeaderBoard(score);
    EXPECT_EQ(g.leaderboard.submissions.size(), 3u) << "no filtering of repeats or lower scores";
}

TEST_F(Blade, TurningTheViewThroughALaneCutsItsBlocks) {
    Recorder rec;
    Game g(store, 2);
    Play p(g, adlar::şarkı1);
    // Sweep the view up and down about the middle lane, as a wrist would.
    for (int frame = 0; frame < 60 * 60; ++frame) {
        float pitch = 25.0f * std::sin(float(frame) * 0.2f);
        Quat r{0, 0, 1, 0};
        g.device.setAttitude(r * tb::euler(pitch, 0, 0) * tb::conjugate(r));
        g.frames(1);
    }
    int cuts = 0;
    for (auto& e : rec.of("hit")) cuts += e["scored"] != 0;
    EXPECT_GT(cuts, 0);
    double sum = 0;
    for (auto& e : rec.of("hit")) sum += e["points"];
    EXPECT_EQ(sum, ışınkılıcı::skor) << "the traced points add up to the score";
    EXPECT_EQ(std::to_string(ışınkılıcı::skor), g.text(adlar::textskor));
}

TEST_F(Blade, TheBladeLineFollowsItsAnchorsAndItsTextureRuns) {
    Game g(store);
    lightsaber& saber = *g.must(adlar::lightsaber).get<lightsaber>();
    tb::LineRenderer& line = *g.must(adlar::lightsaber).get<tb::LineRenderer>();
    g.frames(29);  // 30 frames in all at 60 per second
    EXPECT_NEAR(saber.offset(), -1.0f, 1e-4f);
    EXPECT_EQ(line.sharedMaterials[1]->mainTextureOffset, (tb::Vec2{saber.offset(), 0}));
    EXPECT_EQ(line.position(0), g.must(adlar::startPos).position());
    EXPECT_EQ(line.position(1), g.must(adlar::endPos).position());
    g.frames(120);
    EXPECT_NEAR(saber.offset(), -5.0f, 1e-3f);
    g.frames(151);  // past 5 s: wrapped once
    EXPECT_NEAR(saber.offset(), -0.0333f, 1e-3f);
    g.engine.setTimeScale(0);
    float held = saber.offset();
    g.device.setAttitude(tb::euler(0, 30, 0));
    g.frames(10);
    EXPECT_EQ(saber.offset(), held);
    EXPECT_EQ(line.position(1), g.must(adlar::endPos).position()) << "the line follows while paused";
}

// The blade line on its own, with frames that fall by exactly one half.
using Saber = HeadlessTest;

TEST_F(Saber, AnOffsetOnMinusTenWrapsOnlyOnTheNextFrame) {
    tb::GameObject& a = engine.create("a");
    tb::GameObject& b = engine.create("b");
    b.localPosition = {0, 0, 2};
    tb::GameObject& o = engine.create("line");
    auto& line = o.add<tb::LineRenderer>();
    line.sharedMaterials = {&engine.material("x"), &engine.material("y")};
    auto& saber = o.add<lightsaber>();
    saber.startPos = a;
    saber.endPos = b;
    for (int i = 0; i < 20; ++i) engine.frame(0.25f);
    EXPECT_EQ(saber.offset(), -10.0f);
    engine.frame(0.25f);
    EXPECT_EQ(saber.offset(), -0.5f);
    EXPECT_EQ(engine.material("y").mainTextureOffset.x, -0.5f) << "the shared material scrolls";
    EXPECT_EQ(line.position(1), (Vec3{0, 0, 2}));
}

struct View : ::testing::Test {
    tb::MemoryStore store;
    void SetUp() override { freshProcess(); }
};

TEST_F(View, TheViewerFollowsAttitudeTimesAHalfTurnAboutZ) {
    Game g(store);
    tb::GameObject& viewer = g.must(adlar::Viewer);
    EXPECT_EQ(viewer.localRotation, (Quat{0, 0, 1, 0}));
    g.device.setAttitude(Quat{0.5f, 0.5f, 0.5f, 0.5f});
    g.frames(1);
    EXPECT_EQ(viewer.localRotation, (Quat{0.5f, -0.5f, 0.5f, -0.5f}));
    EXPECT_TRUE(viewer.get<vr>()->gyroEnabled());
    EXPECT_TRUE(g.device.gyroscope().enabled());
    // Lined up at start: the surroundings take the first view.
    Quat ç = g.must(adlar::çevre).rotation();
    EXPECT_NEAR(ç.z * ç.z, 1, 1e-6f);
    EXPECT_EQ(viewer.position(), g.must(adlar::yer).position());
    // The view follows while paused, too.
    g.click(adlar::kalibretamam);
    g.click(adlar::play);
    g.click(adlar::şarkı1);
    g.click(adlar::durdur);
    g.device.setAttitude(Quat{0, 0, 0, 1});
    g.frames(1);
    EXPECT_EQ(viewer.localRotation, (Quat{0, 0, 1, 0}));
}

TEST_F(View, WithoutAGyroscopeTheViewStaysWhereStartLeftIt) {
    Quat start = tb::euler(10, 20, 0);
    Game g(store, 1, false);
    // The attitude the platform reports at start still turns the viewer once.
    EXPECT_FALSE(g.must(adlar::Viewer).get<vr>()->gyroEnabled());
    EXPECT_EQ(g.must(adlar::çevre).rotation(), Quat::identity());
    Quat q = g.must(adlar::Viewer).rotation();
    g.device.setAttitude(start);
    g.frames(5);
    EXPECT_EQ(g.must(adlar::Viewer).rotation(), q);
    EXPECT_EQ(g.must(adlar::Viewer).position(), g.must(adlar::yer).position());
    g.must(adlar::yer).localPosition = {5, 5, 5};
    g.frames(1);
    EXPECT_NE(g.must(adlar::Viewer).position(), g.must(adlar::yer).position())
        << "the position is copied once";
}

}  // namespace
