// The pause and recentre rules the window and the browser share, on the real scene.
#include <gtest/gtest.h>

#include <string>

#include "apps/common/play_rules.h"
#include "scene/names.h"
#include "tests/game_fixture.h"

namespace {

struct PlayRulesTest : ::testing::Test {
    tb::MemoryStore store;
    tb::PlayRules rules;
    void SetUp() override { freshProcess(); }

    static std::string nameOf(tb::GameObject* g) { return g ? g->name : "none"; }
    // One frame, and the app's look at the panels after it.
    bool frame(Game& g) {
        g.frames(1);
        return rules.songStarted(g.engine);
    }
};

TEST_F(PlayRulesTest, EscapePausesInPlayAndResumesWhilePausedOnly) {
    Game g(store);
    auto expect = [&](const char* where, const char* toggle, const char* inPlay) {
        EXPECT_EQ(nameOf(rules.pauseToggle(g.engine)), toggle) << where;
        EXPECT_EQ(nameOf(rules.pauseInPlay(g.engine)), inPlay) << where;
    };
    expect("the menu", "none", "none");
    g.toSongList();
    expect("the song list", "none", "none");
    g.click(adlar::şarkı1);
    expect("in play", "durdur", "durdur");
    g.click(adlar::durdur);
    expect("paused", "resume", "none");
    g.click(adlar::resume);
    g.gm().gamepanel->setActive(false);
    g.gm().bitişpanel->setActive(true);  // as the end of the song leaves it
    expect("the end panel", "none", "none");
}

TEST_F(PlayRulesTest, ASongStartRecentresOnceAndComingBackFromThePauseDoesNot) {
    Game g(store);
    EXPECT_FALSE(frame(g));
    g.toSongList();
    g.click(adlar::şarkı1);
    EXPECT_TRUE(frame(g));
    EXPECT_FALSE(frame(g));
    g.click(adlar::durdur);
    EXPECT_FALSE(frame(g));
    g.click(adlar::resume);
    EXPECT_FALSE(frame(g));

    g.gm().gamepanel->setActive(false);
    g.gm().bitişpanel->setActive(true);
    EXPECT_FALSE(frame(g));
    g.click(adlar::yeniden);
    EXPECT_TRUE(frame(g)) << "a restart is a new start";

    // The main menu reloads the scene: the panels found before are gone, and found again.
    g.click(adlar::durdur);
    g.click(adlar::anamenu);
    EXPECT_FALSE(frame(g));
    EXPECT_FALSE(frame(g));
    g.toSongList();
    g.click(adlar::şarkı2);
    EXPECT_TRUE(frame(g));
    EXPECT_EQ(nameOf(rules.pauseToggle(g.engine)), "durdur");
}

TEST_F(PlayRulesTest, ThePracticeStartsLookingAheadAndEscapeSkipsIt) {
    Game g(store);
    tb::GameObject* practice = g.engine.findAny(adlar::alıştırma);
    ASSERT_NE(practice, nullptr);
    EXPECT_FALSE(frame(g));
    practice->setActive(true);  // as READY leaves it on a first run
    EXPECT_TRUE(frame(g));
    EXPECT_FALSE(frame(g));
    EXPECT_EQ(nameOf(rules.pauseToggle(g.engine)), "alıştırmaGeç");
    EXPECT_EQ(nameOf(rules.pauseInPlay(g.engine)), "none");
}

}  // namespace
