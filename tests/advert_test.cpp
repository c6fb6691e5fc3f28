// Interstitial adverts: the advert component against a layer that records
// every call, the house adverts' own timing, and the advert in the real
// scene, behind the end panel's back control.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backends/ads/house_ads.h"
#include "services/ReklamInterstitial.h"
#include "tests/game_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// Records each call; an advert has loaded once the test says so.
struct RecordingAdverts final : tb::Adverts {
    mutable Calls calls;
    std::set<uint32_t> ready;
    InitDone initDone;
    uint32_t next = 1;

    static std::string id(tb::Interstitial ad) { return std::to_string(ad.id); }
    void initialise(InitDone done) override {
        calls.push_back("init");
        initDone = std::move(done);
    }
    tb::Interstitial createInterstitial(std::string_view unit) override {
        calls.push_back("create " + std::to_string(next) + " " + std::string(unit));
        return {next++};
    }
    void load(tb::Interstitial ad, const tb::AdRequest&) override { calls.push_back("load " + id(ad)); }
    bool isLoaded(tb::Interstitial ad) const override {
        calls.push_back("loaded? " + id(ad));
        return ready.count(ad.id) > 0;
    }
    void show(tb::Interstitial ad) override { calls.push_back("show " + id(ad)); }
    void destroy(tb::Interstitial ad) override { calls.push_back("destroy " + id(ad)); }
    Calls take() { return std::exchange(calls, {}); }
};

Calls times(int n, const Calls& some) {
    Calls out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), some.begin(), some.end());
    return out;
}

// The component alone on an object, started.
struct Reklam : ::testing::Test {
    tb::MemoryStore store;
    tb::HeadlessServices set{{.store = &store}};
    RecordingAdverts ads;
    tb::Engine engine{withRecorder()};
    tb::GameObject& object = engine.create("ReklamInterstitial");
    ReklamInterstitial& r = object.add<ReklamInterstitial>();
    const std::string unit = TEMBRILO_AD_UNIT;

    tb::Services withRecorder() {
        tb::Services s = set.services();
        s.provide<tb::Adverts>(&ads);
        return s;
    }
    void SetUp() override {
        frames(1);
        ASSERT_EQ(ads.take(), Calls{"init"});
    }
    void frames(int n) { tb::FixedClock(60).run(engine, n); }
};

TEST_F(Reklam, StartsTheLayerWithACallbackThatDoesNothing_AndDestroysNothingWithoutARequest) {
    ASSERT_TRUE(ads.initDone);
    ads.initDone(tb::AdvertsStatus{true});
    frames(5);
    engine.destroy(object);
    frames(1);
    EXPECT_EQ(ads.take(), Calls{});
    EXPECT_EQ(engine.routineCount(), 0u);
}

TEST_F(Reklam, RequestsAnAdvertAndPollsItOnceAFrameUntilItHasLoaded) {
    r.reklam();
    // The routine's first check runs inside the call.
    EXPECT_EQ(ads.take(), (Calls{"create 1 " + unit, "load 1", "loaded? 1"}));
    frames(3);
    EXPECT_EQ(ads.take(), times(3, {"loaded? 1"}));
    ads.ready.insert(1);
    frames(1);
    EXPECT_EQ(ads.take(), (Calls{"loaded? 1", "show 1"}));
    frames(3);
    EXPECT_EQ(ads.take(), Calls{});
    EXPECT_EQ(engine.routineCount(), 0u);
}

TEST_F(Reklam, TwoRequestsInARow_BothRoutinesWatchTheSecondAdvert) {
    r.reklam();
    r.reklam();
    EXPECT_EQ(ads.take(), (Calls{"create 1 " + unit, "load 1", "loaded? 1", "destroy 1", "create 2 " + unit,
                                 "load 2", "loaded? 2"}));
    frames(2);
    EXPECT_EQ(ads.take(), times(2, {"loaded? 2", "loaded? 2"}));
    ads.ready.insert(2);
    frames(1);
    // Both see it loaded in the same frame and both ask to show it; the layer decides.
    EXPECT_EQ(ads.take(), (Calls{"loaded? 2", "show 2", "loaded? 2", "show 2"}));
    EXPECT_EQ(engine.routineCount(), 0u);
}

TEST_F(Reklam, ARequestWhileOneIsShownDestroysItAndShowsTheNewOneOnceLoaded) {
    ads.ready.insert(1);
    r.reklam();
    EXPECT_EQ(ads.take(), (Calls{"create 1 " + unit, "load 1", "loaded? 1", "show 1"}));
    r.reklam();
    EXPECT_EQ(ads.take(), (Calls{"destroy 1", "create 2 " + unit, "load 2", "loaded? 2"}));
    ads.ready.insert(2);
    frames(1);
    EXPECT_EQ(ads.take(), (Calls{"loaded? 2", "show 2"}));
}

TEST_F(Reklam, DestroyedWhileLoading_TheAdvertGoesWithItAndNothingIsShown) {
    r.reklam();
    frames(2);
    ads.take();
    engine.destroy(object);
    frames(1);  // its routine's last check, then the destruction at the frame's end
    EXPECT_EQ(ads.take(), (Calls{"loaded? 1", "destroy 1"}));
    EXPECT_EQ(engine.routineCount(), 0u);
    ads.ready.insert(1);
    frames(3);
    EXPECT_EQ(ads.take(), Calls{});
}

TEST_F(Reklam, AnAdvertThatNeverLoadsIsPolledEveryFrameAndNothingElseHappens) {
    r.reklam();
    ads.take();
    frames(600);
    EXPECT_EQ(ads.take(), times(600, {"loaded? 1"}));
    EXPECT_EQ(engine.routineCount(), 1u);
}

TEST(HouseAds, AnAdvertLoadsAfterItsWait) {
    struct Case {
        const char* what;
        tb::AdWait wait;
        int notYet, loaded;  // frames of 0.25 s after the load call
    } cases[] = {
        {"at once", tb::AdWait::frames(0), -1, 0},
        {"3 frames", tb::AdWait::frames(3), 2, 3},
        {"0.6 s", tb::AdWait::seconds(0.6), 2, 3},
        {"never", tb::AdWait::never(), 1000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tb::HouseAds ads({.load = c.wait});
        tb::Interstitial ad = ads.createInterstitial("unit");
        EXPECT_FALSE(ads.isLoaded(ad));
        ads.load(ad, {});
        int frames = 0;
        auto until = [&](int n) {
            for (; frames < n; ++frames) ads.advance(0.25f);
        };
        if (c.notYet >= 0) {
            until(c.notYet);
            EXPECT_FALSE(ads.isLoaded(ad));
        }
        if (c.loaded >= 0) {
            until(c.loaded);
            EXPECT_TRUE(ads.isLoaded(ad));
        }
    }
}

struct Screen : ::testing::Test {
    Recorder trace;
    int told = 0;
    tb::HouseAds ads{tb::kWindowHouseAds};
    void SetUp() override {
        ads.setListener([this] { ++told; });
    }
    tb::Interstitial loaded() {
        tb::Interstitial ad = ads.createInterstitial("unit");
        ads.load(ad, {});
        for (int i = 0; i < 3; ++i) ads.advance(0.25f);
        return ad;
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (auto& e : trace.of("ad"))
            out.push_back(e.str.at("event") + (e.has("ad") ? " " + std::to_string(int(e["ad"])) : ""));
        return out;
    }
};

TEST_F(Screen, ALoadedAdvertIsShownOnce_AnotherTakesItsPlace_ADestroyedOneLeaves) {
    tb::Interstitial first = ads.createInterstitial("unit");
    ads.show(first);  // not loaded yet
    EXPECT_FALSE(ads.onScreen());
    ads.load(first, {});
    for (int i = 0; i < 3; ++i) ads.advance(0.25f);
    ads.show(first);
    ads.show(first);  // already on screen
    ASSERT_TRUE(ads.onScreen());
    EXPECT_EQ(ads.onScreen()->offer, 0u);
    EXPECT_EQ(told, 1);

    tb::Interstitial second = loaded();
    ads.show(second);
    ASSERT_TRUE(ads.onScreen());
    EXPECT_EQ(ads.onScreen()->offer, 1u);  // each advert its own offer
    ads.show(first);                       // shown before: once only
    EXPECT_EQ(ads.onScreen()->offer, 1u);
    EXPECT_TRUE(ads.isLoaded(first));
    EXPECT_EQ(told, 3);  // the first left, the second came

    ads.destroy(second);
    EXPECT_FALSE(ads.onScreen());
    EXPECT_FALSE(ads.isLoaded(second));
    ads.destroy(second);
    ads.destroy({});
    EXPECT_EQ(told, 4);
    EXPECT_EQ(ads.count(), 1u);
    EXPECT_EQ(events(), (std::vector<std::string>{"load 1", "loaded 1", "show 1", "load 2", "loaded 2",
                                                  "close 1", "show 2", "destroy 2"}));
}

TEST_F(Screen, TheCloseControlWorksTwoSecondsAfterTheShow) {
    ads.show(loaded());
    EXPECT_EQ(ads.onScreen()->closesIn, 2.0f);
    ads.close();
    ads.advance(1.5f);
    EXPECT_EQ(ads.onScreen()->closesIn, 0.5f);
    ads.close();
    ASSERT_TRUE(ads.onScreen());
    ads.advance(0.5f);
    EXPECT_EQ(ads.onScreen()->closesIn, 0.0f);
    // It stays until the player closes it.
    for (int i = 0; i < 1000; ++i) ads.advance(0.25f);
    ASSERT_TRUE(ads.onScreen());
    ads.close();
    EXPECT_FALSE(ads.onScreen());
    EXPECT_EQ(told, 2);
    EXPECT_EQ(events().back(), "close 1");
    ads.close();  // none on screen
    EXPECT_EQ(told, 2);
}

TEST(HouseAds, AShownAdvertStaysItsFramesThenClosesItself) {
    tb::HouseAds ads({.load = tb::AdWait::frames(0), .stay = tb::AdWait::frames(3)});
    tb::Interstitial ad = ads.createInterstitial("unit");
    ads.load(ad, {});
    ads.show(ad);
    // The frame it was shown in is drawn with it, and two more.
    for (int i = 0; i < 3; ++i) {
        ads.advance(1 / 60.0f);
        EXPECT_TRUE(ads.onScreen()) << i;
    }
    ads.advance(1 / 60.0f);
    EXPECT_FALSE(ads.onScreen());
    EXPECT_TRUE(ads.isLoaded(ad));
}

TEST(HouseAds, InitialisationAnswersFromTheNextFrameAndLoadsNeedNotWaitForIt) {
    Recorder trace;
    tb::HouseAds ads({.load = tb::AdWait::frames(1)});
    std::vector<bool> answers;
    ads.initialise([&](const tb::AdvertsStatus& s) { answers.push_back(s.ready); });
    tb::Interstitial ad = ads.createInterstitial(TEMBRILO_AD_UNIT);
    ads.load(ad, {});
    EXPECT_TRUE(answers.empty());
    ads.advance(0.1f);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(ads.isLoaded(ad));
    ads.advance(0.1f);
    EXPECT_EQ(answers.size(), 1u);
    auto load = trace.of("ad").at(1);
    EXPECT_EQ(load.str.at("event"), "load");
    EXPECT_EQ(load.str.at("unit"), TEMBRILO_AD_UNIT);
}

struct Scene : ::testing::Test {
    tb::MemoryStore store;
    Recorder trace;
    void SetUp() override { freshProcess(); }

    // Titan played to its end panel, then back to the list.
    static void backFromTitan(Game& g) {
        g.toSongList();
        g.click(adlar::şarkı5);
        g.seconds(1);
        g.gm().gamepanel->setActive(false);
        g.gm().bitişpanel->setActive(true);  // as the end of the song leaves it
        g.click(adlar::backtolist);
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (auto& e : trace.of("ad")) out.push_back(e.str.at("event"));
        return out;
    }
};

TEST_F(Scene, TheBackControlAsksForAnAdvertThatCoversTheListFromTheFrameItShows) {
    Game g(store);
    backFromTitan(g);
    EXPECT_TRUE(g.shown(adlar::şarkıpanel));
    EXPECT_EQ(events(), (std::vector<std::string>{"init", "load"}));
    g.frames(30);  // loaded at the end of the 30th
    EXPECT_FALSE(g.shown(adlar::reklampanel));
    g.frames(1);
    // Shown by the routine in this frame, and drawn in it: no click gets under it first.
    EXPECT_EQ(events().back(), "show");
    ASSERT_TRUE(g.shown(adlar::reklampanel));
    tb::GameObject& panel = g.must(adlar::reklampanel);
    EXPECT_TRUE(panel.get<tb::Panel>()->modal);
    EXPECT_EQ(&panel, g.must(adlar::Canvas).children().back());  // drawn over every other
    EXPECT_TRUE(g.shown(adlar::şarkıpanel));                     // still there, under it
    // Another song than the one just played.
    EXPECT_EQ(g.text(adlar::reklamŞarkı), "Cradles");
    EXPECT_EQ(g.text(adlar::reklamDavet), "Cradles is waiting for you in the song list.");
    // Headless, the close control works at once.
    EXPECT_TRUE(g.shown(adlar::reklamkapat));
    EXPECT_FALSE(g.shown(adlar::reklamSayaç));

    g.frames(59);
    EXPECT_TRUE(g.shown(adlar::reklampanel));
    g.frames(1);  // sixty frames drawn with it
    EXPECT_FALSE(g.shown(adlar::reklampanel));
    EXPECT_EQ(events(), (std::vector<std::string>{"init", "load", "loaded", "show", "close"}));
}

TEST_F(Scene, TheCloseControlClosesIt_TheNextBackAsksForAFreshOne) {
    Game g(store);
    backFromTitan(g);
    g.frames(31);
    g.click(adlar::reklamkapat);
    EXPECT_FALSE(g.shown(adlar::reklampanel));
    EXPECT_EQ(events().back(), "close");
    // Another song and back: the advert held is destroyed and another asked for.
    g.click(adlar::şarkı2);
    g.gm().gamepanel->setActive(false);
    g.gm().bitişpanel->setActive(true);
    g.click(adlar::backtolist);
    g.frames(31);
    EXPECT_EQ(events(), (std::vector<std::string>{"init", "load", "loaded", "show", "close", "destroy",
                                                  "load", "loaded", "show"}));
    EXPECT_EQ(g.adverts.count(), 1u);
    // Back from Running, the second offer of the five other songs.
    EXPECT_EQ(g.text(adlar::reklamŞarkı), "Reactive");
}

TEST_F(Scene, TheWindowsAdvertCountsDownToItsCloseControlAndStaysUntilClosed) {
    Game g(store, 1, true, tb::kWindowHouseAds);
    backFromTitan(g);
    g.seconds(0.5);
    EXPECT_FALSE(g.shown(adlar::reklampanel));
    g.seconds(0.2);
    ASSERT_TRUE(g.shown(adlar::reklampanel));
    EXPECT_FALSE(g.shown(adlar::reklamkapat));
    EXPECT_TRUE(g.shown(adlar::reklamSayaç));
    EXPECT_EQ(g.text(adlar::reklamSayaç), "CLOSE IN 2");
    g.must(adlar::reklamkapat).get<tb::Button>()->click();  // not yet: nothing happens
    EXPECT_TRUE(g.shown(adlar::reklampanel));
    g.seconds(1);
    EXPECT_EQ(g.text(adlar::reklamSayaç), "CLOSE IN 1");
    g.seconds(1.1);
    EXPECT_TRUE(g.shown(adlar::reklamkapat));
    EXPECT_FALSE(g.shown(adlar::reklamSayaç));
    g.seconds(30);
    EXPECT_TRUE(g.shown(adlar::reklampanel));
    g.click(adlar::reklamkapat);
    EXPECT_FALSE(g.shown(adlar::reklampanel));
}

TEST_F(Scene, AReloadWhileTheAdvertLoadsDestroysItAndShowsNothing) {
    Game g(store);
    backFromTitan(g);
    g.click(adlar::şarkı1);
    g.click(adlar::durdur);
    g.click(adlar::anamenu);
    g.frames(2);  // the load, at the end of the next frame
    g.frames(100);
    EXPECT_EQ(events(), (std::vector<std::string>{"init", "load", "destroy", "init"}));
    EXPECT_FALSE(g.shown(adlar::reklampanel));
    EXPECT_EQ(g.adverts.count(), 0u);
}

TEST_F(Scene, AnAdvertLoadedAfterTheNextSongStartedCoversItWithoutPausingIt) {
    Game g(store);
    backFromTitan(g);
    g.click(adlar::şarkı1);
    g.frames(31);
    ASSERT_TRUE(g.shown(adlar::reklampanel));
    EXPECT_TRUE(g.shown(adlar::durdur));  // there, but under the modal panel
    float t = gamemane::timeStart;
    g.frames(30);
    EXPECT_GT(gamemane::timeStart, t);
    EXPECT_EQ(tb::timeScale(), 1.0f);
}

}  // namespace
