// What the game shows of the online board: the keyboard's text for a field,
// and the panels without a board in reach.
#include <gtest/gtest.h>

#include <string>

#include "platform/text_input.h"
#include "scene/board_panels.h"
#include "scene/palette.h"
#include "tests/game_fixture.h"

namespace {

TEST(TextInput, KeepsWholeCharactersWithinItsLengthAndOnlyWhileActive) {
    tb::TextInput in;
    in.type("ignored");
    EXPECT_EQ(in.text(), "") << "text taken before begin";
    in.begin("Ayşe");
    in.type("ğ");
    EXPECT_EQ(in.text(), "Ayşeğ");
    in.backspace();
    in.backspace();
    EXPECT_EQ(in.text(), "Ayş") << "a backspace takes one character of two bytes";
    in.finish();
    in.type("x");
    EXPECT_EQ(in.text(), "Ayş") << "typed after Enter";
    EXPECT_TRUE(in.finished());
    in.end();
    EXPECT_FALSE(in.active());
    EXPECT_FALSE(in.finished());

    // At the end of the room a two-byte letter that does not fit whole is left out.
    std::string full(tb::TextInput::kMostBytes - 1, 'a');
    in.begin(full);
    in.type("ş");
    EXPECT_EQ(in.text(), full);
    in.type("b");
    in.type("c");
    EXPECT_EQ(in.text(), full + "b");
    in.end();
    in.begin(full + "şş");
    EXPECT_EQ(in.text(), full) << "a longer text is cut at a character's boundary";
    in.replace("from the prompt");
    EXPECT_TRUE(in.finished());
    EXPECT_EQ(in.text(), "from the prompt");
}

TEST(BoardText, RanksAndNamesAsTheRowsShowThem) {
    std::string rank;
    appendRank(rank, 12, 3456);
    EXPECT_EQ(rank, "#12 of 3456");
    struct Case {
        std::string_view name, shown;
    } cases[] = {
        {"", "(no name)"},
        {"Ayşe", "Ayşe"},
        {"exactlysixteench", "exactlysixteench"},
        {"seventeen letters", "seventeen letter…"},
        {"ğğğğğğğğğğğğğğğğğğ", "ğğğğğğğğğğğğğğğğ…"},  // counted in characters, not bytes
    };
    for (const Case& c : cases) {
        std::string out;
        appendShownName(out, c.name);
        EXPECT_EQ(out, c.shown) << c.name;
    }
}

// The scene as the window builds it, with the online board's panels, and no board.
struct Panels : ::testing::Test {
    tb::MemoryStore store;
    tb::HeadlessServices set{{.store = &store}};
    tb::TextInput keyboard;
    std::unique_ptr<tb::Engine> engine;
    tb::FixedClock clock{60};

    void SetUp() override {
        freshProcess();
        tb::Services s = set.services();
        s.provide<tb::TextInput>(&keyboard);
        engine = std::make_unique<tb::Engine>(s, 1);
        sahneyiKaydet(*engine, {.dünyaTahtası = true});
        engine->loadSceneNow(oyunSahnesi);
        frames(1);
        click(adlar::kalibretamam);
        frames(1);
    }
    void frames(int n) { clock.run(*engine, n); }
    tb::GameObject& must(std::string_view name) {
        for (tb::GameObject* g : engine->objects())
            if (g->name == name && !g->isTemplate() && !g->isClone()) return *g;
        throw std::runtime_error("no object " + std::string(name));
    }
    bool shown(std::string_view name) { return must(name).activeInHierarchy(); }
    const std::string& text(std::string_view name) { return must(name).get<tb::Label>()->text; }
    void click(std::string_view name) {
        ASSERT_TRUE(shown(name)) << name << " is not shown";
        must(name).get<tb::Button>()->click();
    }
};

TEST_F(Panels, SayTheBoardIsNotInReachWithoutOne) {
    click(adlar::tahta);
    frames(1);
    ASSERT_TRUE(shown(adlar::tahtapanel));
    EXPECT_EQ(text(adlar::tahtaDurum), "The board is not in reach.");
    EXPECT_EQ(text(adlar::tahtaSatırı(adlar::tahtaÜst, 1)), "");
    // The picker marks the board it shows.
    click(adlar::tahtaSeçimleri[2]);
    EXPECT_EQ(must(adlar::tahtaSeçimleri[2]).get<tb::Button>()->color, palet::kAccent);
    EXPECT_EQ(must(adlar::tahtaSeçimleri[6]).get<tb::Button>()->color, palet::kDim);
    click(adlar::tahtaKapat);
    EXPECT_FALSE(shown(adlar::tahtapanel));

    click(adlar::seçenekler);
    frames(1);
    EXPECT_EQ(text(adlar::oyuncuAdıNeden), "Names are kept with the board: the board is not in reach");
    click(adlar::oyuncuAdı);
    EXPECT_FALSE(keyboard.active()) << "the field took the keyboard with no board to keep the name";
    click(adlar::seçenekleriKapat);

    click(adlar::play);
    frames(1);
    EXPECT_EQ(text(adlar::şarkıpanelDünya), "World bests: the board is not in reach");
    EXPECT_EQ(text(adlar::dünyaYazısı(adlar::şarkı1)), "WORLD —");
    click(adlar::şarkı6);
    frames(int(şarkılar[5].bitiş * 60) + 120);
    ASSERT_TRUE(shown(adlar::bitişpanel));
    EXPECT_EQ(text(adlar::bitişDünya), "WORLD RANK — the board is not in reach");
}

}  // namespace
