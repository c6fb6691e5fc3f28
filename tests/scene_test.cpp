// What the scene shows of the game without changing it: the NEW BEST banner,
// the end panel's best, the song list's lengths and way back to the menu,
// the blade's flicker while cutting is held back, and the knock and grey
// flash of a block's dark side met first.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/render.h"
#include "scene/names.h"
#include "tests/game_fixture.h"

namespace {

struct Scene : ::testing::Test {
    tb::MemoryStore store;
    void SetUp() override { freshProcess(); }
};

TEST_F(Scene, NewBestShowsForAMomentTheFirstTimeARunPassesItsBest) {
    store.setInt("cradles", 100);
    Game g(store);
    g.toSongList();
    g.click(adlar::şarkı1);
    tb::Label& banner = *g.must(adlar::yeniEnİyi).get<tb::Label>();
    auto shown = [&] { return banner.color.a > 0; };
    g.frames(1);
    ışınkılıcı::skor = 100;  // level with the best is not past it
    g.frames(1);
    EXPECT_FALSE(shown());
    ışınkılıcı::skor = 101;
    g.frames(1);
    EXPECT_TRUE(shown());
    g.seconds(2.5);
    EXPECT_FALSE(shown()) << "only for a moment";
    ışınkılıcı::skor = 500;
    g.frames(1);
    EXPECT_FALSE(shown()) << "once a run, however many bests follow";
    // A pause and a resume go on with the same run.
    g.click(adlar::durdur);
    g.click(adlar::resume);
    ışınkılıcı::skor = 600;
    g.frames(1);
    EXPECT_FALSE(shown());
    // A restart is a new run, measured against the best it starts with.
    g.gm().gamepanel->setActive(false);
    g.gm().bitişpanel->setActive(true);
    g.click(adlar::yeniden);
    g.frames(1);
    EXPECT_FALSE(shown());
    ışınkılıcı::skor = 101;
    g.frames(1);
    EXPECT_TRUE(shown());
}

TEST_F(Scene, TheEndPanelShowsTheBestBesideTheScore) {
    store.setInt("titan", 5000);
    Game g(store);
    g.toSongList();
    g.click(adlar::şarkı5);
    // The song's end shows the panel, as the spawner does.
    g.gm().gamepanel->setActive(false);
    g.gm().bitişpanel->setActive(true);
    EXPECT_EQ(g.text(adlar::bitişEnİyi), "SONG BEST 5000");
}

TEST_F(Scene, TheSongListShowsEachLengthAndLeadsBackToTheMenu) {
    Game g(store);
    g.toSongList();
    struct Case {
        std::string_view control;
        const char* length;
    } cases[] = {
        {adlar::şarkı1, "3:30"}, {adlar::şarkı4, "3:15"}, {adlar::şarkı5, "4:10"}, {adlar::şarkı6, "2:52"}};
    for (const Case& c : cases) EXPECT_EQ(g.text(adlar::süreYazısı(c.control)), c.length) << c.control;
    g.click(adlar::anamenu2);
    g.frames(1);
    EXPECT_TRUE(g.shown(adlar::menupanel));
    EXPECT_FALSE(g.shown(adlar::şarkıpanel));
    EXPECT_EQ(g.object(adlar::kalibre), nullptr)
        << "as from the pause panel, the calibration is not asked again";
}

TEST_F(Scene, TheBladeFlickersDullWhileCuttingIsHeldBack) {
    Game g(store);
    g.toSongList();
    g.click(adlar::şarkı1);
    ışınkılıcı& blade = *g.must(adlar::Player).get<ışınkılıcı>();
    tb::LineRenderer& line = *g.must(adlar::lightsaber).get<tb::LineRenderer>();
    tb::Color core = line.sharedMaterials[0]->color, beam = line.sharedMaterials[1]->color;
    blade.kesilebilirmi = false;
    float brightest = 0, dullest = 1;
    for (int i = 0; i < 8; ++i) {
        g.frames(1);
        tb::Color c = line.sharedMaterials[1]->color;
        brightest = std::max(brightest, c.b);
        dullest = std::min(dullest, c.b);
    }
    EXPECT_LT(brightest, beam.b * 0.6f) << "dull";
    EXPECT_LT(dullest, brightest * 0.8f) << "flickering";
    blade.kesilebilirmi = true;
    g.frames(1);
    EXPECT_EQ(line.sharedMaterials[0]->color, core);
    EXPECT_EQ(line.sharedMaterials[1]->color, beam);
}

// Held still, the blade meets blocks whichever half comes first, and mines:
// only a dark half first knocks and flashes grey, once a contact.
TEST_F(Scene, EachDarkSideContactKnocksAndFlashesGreyOnce) {
    Recorder rec;
    Game g(store, 3);
    g.toSongList();
    g.click(adlar::şarkı1);
    g.frames(2);
    g.device.setAttitude({0, 0, 0, 1});
    g.seconds(60);
    const tb::Clip* knock = &g.engine.clip(adlar::tokses, 0);
    std::map<std::string, size_t> contacts;
    for (auto& h : rec.of("hit")) ++contacts[h.str.at("tag")];
    ASSERT_GT(contacts[std::string(etiketler::düşman)], 1u);
    ASSERT_GT(contacts[std::string(etiketler::red)], 0u);
    size_t knocks = size_t(std::count(g.audio.oneShots.begin(), g.audio.oneShots.end(), knock));
    tb::Color flash{};
    for (tb::GameObject* o : g.engine.objects())
        if (o->name == std::string(adlar::tokparticle) + "#0") flash = o->get<tb::ParticleSystem>()->color;
    EXPECT_LT(std::max({flash.r, flash.g, flash.b}) - std::min({flash.r, flash.g, flash.b}), 0.1f) << "grey";
    size_t grey =
        size_t(std::count_if(g.particles.bursts.begin(), g.particles.bursts.end(),
                             [&](const tb::HeadlessParticles::Burst& b) { return b.color == flash; }));
    EXPECT_EQ(knocks, contacts[std::string(etiketler::düşman)]);
    EXPECT_EQ(grey, knocks);
}

}  // namespace
