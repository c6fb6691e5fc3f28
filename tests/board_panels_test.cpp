// What the game shows of the online board: the keyboard's text for a field,
// the panels without a board in reach, and with a real OnlineBoard answered
// by the test as the board service would.
#include <gtest/gtest.h>

#include <string>

#include "apps/common/play_rules.h"
#include "backends/headless/headless.h"
#include "platform/online_board.h"
#include "platform/text_input.h"
#include "scene/board_panels.h"
#include "scene/palette.h"
#include "tests/game_fixture.h"

namespace {

// The steps run on one TextInput and each expects the text the step before left, so their order
// matters. Typing counts only between begin and finish; end then clears both active and finished.
TEST(TextInput, KeepsWholeCharactersWithinItsLengthAndOnlyWhileActive) {
    tb::TextInput in;
    in.type("ignored");
    EXPECT_EQ(in.text(), "") << "text taken before begin";
    in.begin("Ayşe");
    in.type("ğ");
    EXPECT_EQ(in.text(), "Ayşeğ");
    // The first backspace takes "ğ", the second "e". A backspace working on bytes would spend both
    // on the two bytes of "ğ" and leave "Ayşe".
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
    // One byte of room is left here and "ş" needs two, so it is refused whole. The "b" then takes
    // that last byte and "c" finds none.
    in.begin(full);
    in.type("ş");
    EXPECT_EQ(in.text(), full);
    in.type("b");
    in.type("c");
    EXPECT_EQ(in.text(), full + "b");
    in.end();
    // The start text is three bytes too long. Its cut would fall inside the first "ş", so both are
    // dropped and the plain letters alone remain.
    in.begin(full + "şş");
    EXPECT_EQ(in.text(), full) << "a longer text is cut at a character's boundary";
    // Unlike type, replace needs no finish after it: it sets the text and ends the typing in one
    // call.
    in.replace("from the prompt");
    EXPECT_TRUE(in.finished());
    EXPECT_EQ(in.text(), "from the prompt");
    // Seventeen characters of four bytes: cut within the room, they would be sixteen, a name the board takes.
    std::string notes;
    for (int i = 0; i < 17; ++i) notes += "\U0001F3B5";
    in.replace(notes);
    EXPECT_EQ(in.text(), notes) << "a prompt's answer is kept whole";
    in.type("x");
    EXPECT_EQ(in.text(), notes) << "typed after the prompt's answer";
}

TEST(BoardText, RanksAndNamesAsTheRowsShowThem) {
    std::string rank;
    // appendRank adds to what the string holds, which is why it is cleared before the second call.
    // Only the total is past a thousand in these cases, and it is grouped in threes.
    appendRank(rank, 12, 3456);
    EXPECT_EQ(rank, "#12 of 3,456");
    rank.clear();
    appendRank(rank, 999, 1234567);
    EXPECT_EQ(rank, "#999 of 1,234,567");
    struct Case {
        std::string_view name, shown;
    } cases[] = {
        {"", "(no name)"},
        {"Ayşe", "Ayşe"},
        {"exactlysixteench", "exactlysixteench"},
        {"seventeen letters", "seventeen letter…"},
        {"ğğğğğğğğğğğğğğğğğğ", "ğğğğğğğğğğğğğğğğ…"},  // counted in characters, not bytes
    };
    // A fresh string for each case, since appendShownName appends. A name of 16 characters stays
    // as it is; one of 17 shows its first 16 and an ellipsis.
    for (const Case& c : cases) {
        std::string out;
        appendShownName(out, c.name);
        EXPECT_EQ(out, c.shown) << c.name;
    }
}

// The scene as the window builds it, with the online board's panels, and no board.
struct Panels : ::testing::Test {
    // The services keep a pointer to this store, so it comes before them. The engine is declared
    // after the store, the services and the keyboard, and is therefore destroyed before them.
    tb::MemoryStore store;
    tb::HeadlessServices set{{.store = &store}};
    tb::TextInput keyboard;
    std::unique_ptr<tb::Engine> engine;
    tb::FixedClock clock{60};

    // A derived fixture adds its services here. SetUp calls it, not a constructor, so the override
    // runs with the derived members already built, and before the engine is made from the
    // services.
    virtual void provide(tb::Services&) {}
    void SetUp() override {
        freshProcess();
        tb::Services s = set.services();
        s.provide<tb::TextInput>(&keyboard);
        provide(s);
        engine = std::make_unique<tb::Engine>(s, 1);
        sahneyiKaydet(*engine, {.dünyaTahtası = true});
        engine->loadSceneNow(oyunSahnesi);
        frames(1);
        click(adlar::kalibretamam);
        frames(1);
    }
    // The clock gives 60 frames a second, so 60 frames are one second of play and 30 are half of
    // one.
    void frames(int n) { clock.run(*engine, n); }
    // Finds hidden objects as well as shown ones, but skips templates and clones, which may bear
    // the same name. With no match it throws, so callers can use the reference unchecked.
    tb::GameObject& must(std::string_view name) {
        for (tb::GameObject* g : engine->objects())
            if (g->name == name && !g->isTemplate() && !g->isClone()) return *g;
        throw std::runtime_error("no object " + std::string(name));
    }
    bool shown(std::string_view name) { return must(name).activeInHierarchy(); }
    const std::string& text(std::string_view name) { return must(name).get<tb::Label>()->text; }
    // The ASSERT leaves only this function: a hidden button marks the test as failed, yet the
    // calling test goes on with its next line. Within SetUp such a failure keeps the test body
    // from running.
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
    // The song's length in seconds times 60, and two seconds more for the end panel to come up.
    // Index 5 is the row of şarkı6, as rows count from zero.
    frames(int(şarkılar[5].bitiş * 60) + 120);
    ASSERT_TRUE(shown(adlar::bitişpanel));
    EXPECT_EQ(text(adlar::bitişDünya), "WORLD RANK — the board is not in reach");
}

// The scene over a real OnlineBoard whose requests the test answers: the
// HighScore board holds ADA far above, the player second, BORA and CEM below.
struct OnlinePanels : Panels {
    tb::HeadlessHttp http;
    tb::HeadlessTextKeep keep;
    // The online board's clock, in seconds. Only run moves it, so after a plain frames call the
    // board sees no time pass.
    double now = 0;
    std::unique_ptr<tb::OnlineBoard> board;
    // Both are read as each request is answered, so a test may change them midway. The first fails
    // every request, the second only the sending of scores.
    bool reachable = true, scoresRefused = false;

    void provide(tb::Services& s) override {
        http.hold = true;
        // The lambda reads now at each call, so the board follows run without being told. The
        // boards it knows for songs are named by the songs' keys.
        tb::OnlineBoard::Setup setup{"http://board.test", [this] { return now; }, 1};
        for (const ŞarkıSatırı& ş : şarkılar) setup.songBoards.emplace_back(ş.anahtar);
        setup.song = tb::songBeingPlayed;
        board = std::make_unique<tb::OnlineBoard>(set.leaderboard(), keep, http, setup);
        // One object under two types, so a score handed in through Leaderboard and a question put
        // to OnlineBoard reach the same state.
        s.provide<tb::Leaderboard>(board.get()).provide<tb::OnlineBoard>(board.get());
    }
    // Frames, the board's clock with them, and every open request answered.
    void run(int n) {
        // Answers come after the frame, so a request opened in one frame has its reply before the
        // next begins. A longer exchange, where one reply leads to another request, needs several
        // rounds.
        for (int i = 0; i < n; ++i) {
            now += 1.0 / 60;
            frames(1);
            for (tb::Http::Id id : http.open()) http.answer(id, answerTo(call(id)));
        }
    }
    const tb::HttpCall& call(tb::Http::Id id) const {
        for (const auto& [i, c] : http.calls)
            if (i == id) return c;
        throw std::runtime_error("no call");
    }
    // The first match wins, so the order counts: the player's place on HighScore must be tested
    // before the general "/me?", which answers 404 for the other boards. A failed connection has
    // true and status 0; the rest carry an HTTP status.
    tb::HttpResponse answerTo(const tb::HttpCall& c) const {
        if (!reachable) return {true, 0, "", ""};
        auto is = [&](std::string_view path) { return c.url == "http://board.test" + std::string(path); };
        // These rows serve both the top list and the player's surroundings: two places either side
        // of rank 2, clipped at the top, are ranks 1 to 4, the whole board.
        const std::string rows =
            R"([{"rank":1,"name":"ADA","score":90000000},{"rank":2,"name":"","score":500},)"
            R"({"rank":3,"name":"BORA","score":20},{"rank":4,"name":"CEM","score":10}])";
        if (is("/v1/devices")) return {false, 201, R"({"device":"7","token":"t0ken"})", ""};
        if (is("/v1/boards/HighScore?limit=10"))
            return {false, 200, R"({"total":4,"entries":)" + rows + "}", ""};
        if (is("/v1/boards/HighScore/me?around=2"))
            return {false, 200, R"({"rank":2,"score":500,"total":4,"entries":)" + rows + "}", ""};
        if (c.url.find("/scores") != std::string::npos)
            return scoresRefused ? tb::HttpResponse{false, 503, R"({"error":"the database is down"})", ""}
                                 : tb::HttpResponse{false, 200, R"({"best":500,"rank":2,"total":4})", ""};
        if (c.url.find("/me?") != std::string::npos) return {false, 404, R"({"error":"no score"})", ""};
        if (c.method == "PUT") return {false, 200, c.body, ""};
        return {false, 200, R"({"total":0,"entries":[]})", ""};
    }
    tb::Color colour(std::string_view label) { return must(label).get<tb::Label>()->color; }
};

TEST_F(OnlinePanels, LeaderboardShowsTheBoardsRowsThePlayersInGoldAndWhyOneCannotLoad) {
    click(adlar::tahta);
    // frames and not run: the requests stay unanswered, which holds the panel in its loading
    // state.
    frames(1);
    EXPECT_EQ(text(adlar::tahtaDurum), "Loading…");
    run(30);
    std::string first = adlar::tahtaSatırı(adlar::tahtaÜst, 1),
                second = adlar::tahtaSatırı(adlar::tahtaÜst, 2);
    EXPECT_EQ(text(first), "1.  ADA");
    EXPECT_EQ(text(adlar::skorYazısı(first)), "90000000");
    EXPECT_EQ(text(second), "2.  (no name)");
    // The answer for the player gives rank 2, so the second row and its score are gold though the
    // name there is empty.
    EXPECT_EQ(colour(second), palet::kGold);
    EXPECT_EQ(colour(adlar::skorYazısı(second)), palet::kGold);
    EXPECT_EQ(colour(first), palet::kText);
    EXPECT_EQ(text(adlar::tahtaSatırı(adlar::tahtaÜst, 5)), "");
    EXPECT_EQ(text(adlar::tahtaSatırı(adlar::tahtaÇevre, 2)), "2.  (no name)");
    EXPECT_EQ(text(adlar::tahtaDurum), "4 players");

    click(adlar::tahtaSeçimleri[0]);
    run(30);
    EXPECT_EQ(text(adlar::tahtaDurum), "No scores on this board yet.");
    EXPECT_EQ(text(first), "") << "the last board's rows stay";
    reachable = false;
    // The next board is picked after the switch, so its requests meet the failure; the boards
    // before it were answered normally.
    click(adlar::tahtaSeçimleri[1]);
    run(30);
    EXPECT_EQ(text(adlar::tahtaDurum), "Cannot load: the board does not answer");
}

TEST_F(OnlinePanels, SongListAndEndPanelShowWhereThePlayerStands) {
    click(adlar::play);
    run(30);
    EXPECT_EQ(text(adlar::şarkıpanelDünya), "");
    EXPECT_EQ(text(adlar::dünyaYazısı(adlar::şarkı1)), "WORLD —") << "an empty board";
    click(adlar::şarkı6);
    run(int(şarkılar[5].bitiş * 60) + 120);
    ASSERT_TRUE(shown(adlar::bitişpanel));
    ASSERT_GT(ışınkılıcı::skor, 0) << "the still blade cut nothing: no best was sent";
    // Rank 2 of 4 can come only from the reply to the sent score: the other requests about this
    // song's board get a total of 0 or a 404.
    EXPECT_EQ(text(adlar::bitişDünya), "WORLD RANK #2 of 4") << "the song's own board's answer";
}

TEST_F(OnlinePanels, EndPanelSaysABestIsKeptWhileTheBoardIsOutOfReach) {
    // Only score requests get the 503; the rest are still answered, so the panel's text comes from
    // the refused score and not from a board wholly out of reach.
    scoresRefused = true;
    click(adlar::play);
    click(adlar::şarkı6);
    run(int(şarkılar[5].bitiş * 60) + 120);
    ASSERT_TRUE(shown(adlar::bitişpanel));
    EXPECT_EQ(text(adlar::bitişDünya), "offline — kept, sent later");
}

TEST_F(OnlinePanels, NameIsCheckedAndKeptAsTheFieldIsLeft) {
    click(adlar::seçenekler);
    frames(1);
    EXPECT_EQ(text(adlar::oyuncuAdıNeden), "");
    click(adlar::oyuncuAdı);
    ASSERT_TRUE(keyboard.active());
    EXPECT_TRUE(must(adlar::oyuncuAdı).get<tb::TextField>()->focused);
    keyboard.type("Ayşe Yıldızoğlu 2");  // 17 characters
    // Stands for Enter. The scene reads the keyboard in its next frame, so the check of the name
    // shows only after frames.
    keyboard.finish();
    frames(1);
    EXPECT_FALSE(keyboard.active());
    EXPECT_EQ(text(adlar::oyuncuAdıNeden), "a name is 1 to 16 printable characters");
    EXPECT_EQ(board->name(), "");

    // The refused name stays in the field to be put right.
    click(adlar::oyuncuAdı);
    // Takes off the "2" and the space before it. The 15 characters left are within the limit of
    // 16.
    keyboard.backspace();
    keyboard.backspace();
    frames(1);
    EXPECT_EQ(must(adlar::oyuncuAdı).get<tb::TextField>()->text, "Ayşe Yıldızoğlu")
        << "the field follows the typing";
    click(adlar::seçenekleriKapat);  // leaving the field with the panel keeps it
    frames(1);
    EXPECT_FALSE(keyboard.active());
    // The test never calls run, so no request has been answered: the name is kept without waiting
    // for the board's reply.
    EXPECT_EQ(board->name(), "Ayşe Yıldızoğlu");
    click(adlar::seçenekler);
    frames(1);
    EXPECT_EQ(must(adlar::oyuncuAdı).get<tb::TextField>()->text, "Ayşe Yıldızoğlu");
    EXPECT_FALSE(must(adlar::oyuncuAdı).get<tb::TextField>()->focused);
}

}  // namespace
