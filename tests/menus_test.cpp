// What the menus add around the game: their own piece, looped while they show
// and never over a song, its pause or its end panel; and the picture behind
// the panels without the spawn rings or the blade showing through.
#include <gtest/gtest.h>

#include <functional>

#include "platform/render.h"
#include "scene/names.h"
#include "tests/game_fixture.h"

namespace {

struct Menus : ::testing::Test {
    tb::MemoryStore store;
    void SetUp() override { freshProcess(); }
};

const tb::Clip* piece(Game& g) { return &g.engine.clip(adlar::menuParçası, 0); }

TEST_F(Menus, ThePieceComesInAfterAMomentAndGoesOnFromMenuToListAndBack) {
    Game g(store);
    EXPECT_NEAR(piece(g)->length, adlar::kMenuParçasıSüresi, 1e-6);
    g.seconds(1);
    EXPECT_EQ(g.audio.loop(), nullptr) << "a moment of quiet first";
    g.seconds(1);
    EXPECT_EQ(g.audio.loop(), piece(g)) << "under the first screen";
    g.toSongList();
    g.seconds(3);
    EXPECT_EQ(g.audio.loop(), piece(g));
    // MAIN MENU reloads the scene; the piece goes on through it.
    g.click(adlar::anamenu2);
    g.frames(2);
    EXPECT_EQ(g.audio.loop(), piece(g));
    EXPECT_EQ(g.audio.loopStarts, 1) << "started over";
}

TEST_F(Menus, ThePieceNeverSoundsOverASongItsPauseOrItsEndPanel) {
    Game g(store);
    g.toSongList();
    g.seconds(2);
    ASSERT_EQ(g.audio.loop(), piece(g));
    g.click(adlar::şarkı6);  // Freakshow, the shortest
    g.frames(1);
    EXPECT_EQ(g.audio.loop(), nullptr) << "the song's start stops it";
    const tb::AudioSource& music = *g.gm().muzigim;
    EXPECT_TRUE(music.isPlaying());
    g.click(adlar::durdur);
    g.seconds(3);
    EXPECT_EQ(g.audio.loop(), nullptr) << "paused";
    g.click(adlar::resume);
    for (int i = 0; i < 200 * 60 && !g.shown(adlar::bitişpanel); ++i) g.frames(1);
    ASSERT_TRUE(g.shown(adlar::bitişpanel));
    g.seconds(2);
    EXPECT_EQ(g.audio.loop(), nullptr) << "on the end panel";
    ASSERT_TRUE(music.isPlaying()) << "the song's clip outlasts its end";

    // Back on the song list, the song's last seconds sound out first.
    g.click(adlar::backtolist);
    int tail = 0;
    for (; music.isPlaying() && tail < 10 * 60; ++tail) {
        g.frames(1);
        ASSERT_EQ(g.audio.loop(), nullptr) << "over the song's tail";
    }
    EXPECT_GT(tail, 60);
    g.seconds(1);
    EXPECT_EQ(g.audio.loop(), nullptr);
    g.seconds(1);
    EXPECT_EQ(g.audio.loop(), piece(g)) << "back on the song list";

    // From the pause panel to the main menu: after a moment of quiet again.
    g.click(adlar::şarkı1);
    g.click(adlar::durdur);
    g.click(adlar::anamenu);
    g.seconds(1);
    EXPECT_EQ(g.audio.loop(), nullptr);
    g.seconds(1);
    EXPECT_EQ(g.audio.loop(), piece(g)) << "back on the main menu";
}

TEST_F(Menus, TheSpawnRingsAndTheBladeAreLeftOutOfThePictureBehindThePanels) {
    Game g(store);
    auto rings = [&] {
        int n = 0;
        for (std::string_view ring : adlar::doğuşlar) {
            n += g.must(ring).get<tb::MeshRenderer>()->enabled();
            EXPECT_TRUE(g.shown(ring)) << "a spawn point the game places at is hidden";
        }
        return n;
    };
    auto blade = [&] {
        return g.must(adlar::lightsaber).get<tb::LineRenderer>()->enabled() &&
               g.must(adlar::trailer).get<tb::MeshRenderer>()->enabled();
    };
    auto end = [&] {
        // The song's end, as the spawner shows it.
        g.gm().gamepanel->setActive(false);
        g.gm().bitişpanel->setActive(true);
    };
    auto back = [&] {
        end();
        g.click(adlar::backtolist);
    };
    struct Step {
        const char* screen;
        std::function<void()> go;
        int rings;
        bool blade;
    } steps[] = {
        {"the main menu", [] {}, 0, false},
        {"the song list", [&] { g.toSongList(); }, 0, false},
        {"a song", [&] { g.click(adlar::şarkı1); }, 5, true},
        {"paused", [&] { g.click(adlar::durdur); }, 0, true},
        {"resumed", [&] { g.click(adlar::resume); }, 5, true},
        {"the end panel", end, 0, true},
        {"played again", [&] { g.click(adlar::yeniden); }, 5, true},
        {"the song list again", back, 0, false},
    };
    for (const Step& s : steps) {
        s.go();
        g.frames(1);
        EXPECT_EQ(rings(), s.rings) << s.screen;
        EXPECT_EQ(blade(), s.blade) << s.screen;
    }
}

}  // namespace
