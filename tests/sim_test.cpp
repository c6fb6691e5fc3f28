// The scenario runner as a script sees it: commands, errors and the JSON lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "apps/tembrilo-sim/sim.h"
#include "tests/game_fixture.h"
#include "tests/memory_output.h"

namespace fs = std::filesystem;

namespace {

struct Sim : ::testing::Test {
    fs::path dir;
    Output out, err;
    void SetUp() override {
        freshProcess();
        std::string pattern = (fs::temp_directory_path() / "tembrilo-simtest-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    tb::SimOptions options(bool trace = false) {
        tb::SimOptions o;
        o.dataDir = dir.string();
        o.trace = trace;
        return o;
    }
    int run(tb::SimRunner& r, const std::string& script) {
        std::istringstream in(script);
        return r.run(in, "test.sim");
    }
    static bool has(const std::string& line, const std::string& part) {
        return line.find(part) != std::string::npos;
    }
};

TEST_F(Sim, WalksFromTheCalibrationThroughASongToTheMainMenu) {
    {
        tb::SimRunner r(options(true), out.file, err.file);
        ASSERT_EQ(run(r,
                      "state\n"
                      "click kalibretamam   # dismiss\n"
                      "click play\n"
                      "click şarkı5\n"
                      "run 1.5\n"
                      "click durdur\n"
                      "frames 30\n"
                      "state\n"
                      "click resume\n"
                      "click durdur\n"
                      "click anamenu\n"
                      "state\n"
                      "frames 1\n"  // the load and the new scene's start, at the end of this frame
                      "frames 1\n"  // and a frame of the new scene
                      "state\n"),
                  0);
    }
    auto lines = out.lines();
    std::vector<std::string> states;
    for (auto& l : lines)
        if (has(l, "\"type\":\"state\"")) states.push_back(l);
    ASSERT_EQ(states.size(), 4u);
    EXPECT_TRUE(has(lines[0], R"({"type":"scene","name":"SampleScene 1"})")) << lines[0];
    EXPECT_TRUE(has(states[0], R"("frame":1,"time":0.01666666753590107,"timeScale":1,)")) << states[0];
    EXPECT_TRUE(has(states[0], R"("shared":{"şarkıismi":" ","timeStart":0,"skor":0,"a":0})"));
    EXPECT_TRUE(has(states[0], R"("kalibre":true)"));
    EXPECT_TRUE(has(states[0], R"("kalibre2":false)"));
    EXPECT_TRUE(has(states[0], R"("prefs":{})"));
    EXPECT_TRUE(has(states[0], R"("music":{"clip":null,"playing":false,"position":0})"));
    // Paused after 90 frames of play: the song time and the bar hold.
    EXPECT_TRUE(has(states[1], R"("timeScale":0,)")) << states[1];
    EXPECT_TRUE(has(states[1], R"("şarkıismi":"titan","timeStart":1.4999993,"skor":0,"a":5)")) << states[1];
    EXPECT_TRUE(has(states[1], R"("flags":{"şarkıbaşladı":true,"pauseGame":true})"));
    EXPECT_TRUE(has(states[1], R"("text2":"0")"));
    EXPECT_TRUE(has(states[1], R"("muzikZaman":{"fill":0.99411523,"color":[1,1,1,1]})")) << states[1];
    EXPECT_TRUE(has(states[1], R"("music":{"clip":"titan","playing":false,"position":1.500000078)"))
        << states[1];
    // The main-menu click runs at once, its load at the end of the next frame.
    EXPECT_TRUE(has(states[2], R"("timeScale":1,)"));
    EXPECT_TRUE(has(states[2], R"("prefs":{"kalibre":1})"));
    EXPECT_TRUE(has(states[2], R"("kalibre":false)"));
    EXPECT_TRUE(has(states[3], R"("prefs":{"kalibre":0})")) << states[3];
    EXPECT_FALSE(has(states[3], R"("kalibre":true)"));  // destroyed: not listed
    EXPECT_FALSE(has(states[3], R"("kalibre":false)"));
    EXPECT_TRUE(has(states[3], R"("kalibre2":true)"));
    EXPECT_TRUE(has(states[3], R"("şarkıismi":" ","timeStart":1.4999993,"skor":0,"a":5)"));

    std::vector<std::string> events;
    for (auto& l : lines)
        if (!has(l, "\"type\":\"state\"")) events.push_back(l);
    // The main-menu click's 1 and the new scene's start, which reads it and
    // writes 0, fall in the frame that loads the scene: one commit, and the
    // file only ever holds the 0. Each scene's start logs the version (and,
    // with no network, nothing else) and initialises the advertising layer; a
    // scene left without an advert asked for destroys none.
    std::vector<std::string> want = {
        R"({"type":"scene","name":"SampleScene 1"})",
        R"({"type":"log","text":"Application Version : 1.0.3"})",
        R"({"type":"ad","event":"init"})",
        R"({"type":"wait","t":0,"seconds":2})",
        R"({"type":"scene","name":"SampleScene 1"})",
        R"({"type":"log","text":"Application Version : 1.0.3"})",
        R"({"type":"ad","event":"init"})",
        R"({"type":"store","key":"kalibre","value":0})",
    };
    EXPECT_EQ(events, want);
    EXPECT_TRUE(fs::exists(dir / "settings.sqlite3"));
}

TEST_F(Sim, RunTakesTheCeilingOfSecondsTimesRate) {
    tb::SimOptions o = options();
    o.fps = 30;
    tb::SimRunner r(o, out.file, err.file);
    ASSERT_EQ(run(r, "run 0.1\nstate\nrun 0\nframes 0\nstate\nrun 1.01\nstate\n"), 0);
    auto lines = out.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(has(lines[0], R"("frame":4,)")) << lines[0];
    EXPECT_TRUE(has(lines[1], R"("frame":4,)"));
    EXPECT_TRUE(has(lines[2], R"("frame":35,)")) << lines[2];
}

TEST_F(Sim, ABadLineStopsTheRunWithItsNumber) {
    using namespace std::string_literals;
    const std::string limit = " (a command runs at most 10000000 frames)";
    struct Case {
        std::string script;
        std::string message;
    } cases[] = {
        {"frames 1\njump\n", "test.sim:2: unknown command \"jump\""},
        {"click nothing\n", "test.sim:1: no control named \"nothing\""},
        {"click şarkı1\n", "test.sim:1: control \"şarkı1\" is not shown"},
        {"click quit\n",
         "test.sim:1: control \"quit\" is behind \"kalibre\", which takes every click while shown"},
        {"click textskor\n", "test.sim:1: no control named \"textskor\""},
        {"\n# fine\nframes x\n", "test.sim:3: not a frame count: \"x\""},
        {"run -1\n", "test.sim:1: not a number of seconds: \"-1\""},
        {"attitude 0 0 1\n", "test.sim:1: attitude takes 4 arguments"},
        {"attitude 0 0 nan 1\n", "test.sim:1: not a number: \"nan\""},
        {"key\n", "test.sim:1: key takes 1 argument"},
        {"frames 2 3\n", "test.sim:1: frames takes 1 argument"},
        {"autoplay maybe\n", "test.sim:1: autoplay takes on or off, not \"maybe\""},
        // Counts that would run for hours, or overflow on the way to a count.
        {"frames 10000001\n", "test.sim:1: too many frames: \"10000001\"" + limit},
        {"frames 2147483648\n", "test.sim:1: too many frames: \"2147483648\"" + limit},
        {"frames 9223372036854775807\n", "test.sim:1: too many frames: \"9223372036854775807\"" + limit},
        {"frames 99999999999999999999\n", "test.sim:1: too many frames: \"99999999999999999999\"" + limit},
        {"run 166666.7\n",
         "test.sim:1: too many seconds: \"166666.7\" (a command runs at most 10000000 frames, at 60 fps)"},
        {"run 1e10\n",
         "test.sim:1: too many seconds: \"1e10\" (a command runs at most 10000000 frames, at 60 fps)"},
        {"run 1e300\n",
         "test.sim:1: too many seconds: \"1e300\" (a command runs at most 10000000 frames, at 60 fps)"},
        {"key NotAKey\n", "test.sim:1: not a key the game reads: \"NotAKey\" (the keys: B)"},
        {"key Escape\n", "test.sim:1: not a key the game reads: \"Escape\" (the keys: B)"},
        {"attitude 0 0 0 0\n", "test.sim:1: not a rotation: the attitude's length is 0, not 1 (within 0.01)"},
        {"attitude 3e38 3e38 3e38 3e38\n",
         "test.sim:1: not a rotation: the attitude's length is 6e+38, not 1 (within 0.01)"},
        {"attitude 0 0 1.02 0\n",
         "test.sim:1: not a rotation: the attitude's length is 1.02, not 1 (within 0.01)"},
        // What the script says comes back short and printable.
        {"fr\0mes 1\n"s, "test.sim:1: unknown command \"fr\\x00mes\""},
        {"click \x1b[2J\xff\n", "test.sim:1: no control named \"\\x1B[2J\\xFF\""},
        {"click a\"b\n", "test.sim:1: no control named \"a\\\"b\""},
        {std::string(3000, 'x') + "\n",
         "test.sim:1: unknown command \"" + std::string(40, 'x') + "\"... (3000 bytes)"},
        {"state\n" + std::string(70000, ' ') + "state\n", "test.sim:2: a line longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.substr(0, 60));
        freshProcess();
        Output o, e;
        tb::SimRunner r(options(), o.file, e.file);
        std::istringstream in(c.script);
        EXPECT_EQ(r.run(in, "test.sim"), 2);
        auto lines = e.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "tembrilo-sim: " + c.message);
        EXPECT_EQ(o.lines().size(), size_t(c.script.rfind("state\n", 0) == 0));
    }
}

TEST_F(Sim, AnAttitudeCloseToUnitLengthIsNormalised) {
    tb::SimRunner r(options(), out.file, err.file);
    ASSERT_EQ(run(r,
                  "attitude 0.496 0.496 0.496 0.496\nframes 1\nstate\n"
                  "attitude 0 0 1.009 0\nframes 1\nstate\n"),
              0);
    auto lines = out.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has(lines[0], R"("viewer":{"rotation":[0.5,-0.5,0.5,-0.5],)")) << lines[0];
    EXPECT_TRUE(has(lines[1], R"("viewer":{"rotation":[0,0,0,-1],)")) << lines[1];
}

TEST_F(Sim, KeysAttitudesAndThePlayFieldReachTheScript) {
    {
        tb::SimRunner r(options(true), out.file, err.file);
        ASSERT_EQ(run(r,
                      "click kalibretamam\nclick play\nclick şarkı1\n"
                      "attitude 0.5 0.5 0.5 0.5\nstate\nframes 1\nstate\n"
                      "key b\nframes 1\nrun 2.5\nstate\n"),
                  0);
    }
    std::vector<std::string> states, shakes;
    for (auto& l : out.lines()) {
        if (has(l, R"("type":"state")")) states.push_back(l);
        if (has(l, R"("type":"shake")")) shakes.push_back(l);
    }
    ASSERT_EQ(states.size(), 3u);
    // The attitude reaches the view in the next frame, through the gyroscope.
    EXPECT_TRUE(has(states[0], R"("viewer":{"rotation":[0,0,1,0],)")) << states[0];
    EXPECT_TRUE(has(states[1], R"("viewer":{"rotation":[0.5,-0.5,0.5,-0.5],)")) << states[1];
    EXPECT_TRUE(has(states[1], R"("cutting":true)"));
    EXPECT_EQ(shakes.size(), 1u);
    EXPECT_TRUE(has(states[2], R"("spawner":{"sayac":1,"dönüşoranı":)")) << states[2];
    EXPECT_TRUE(has(states[2], R"("flying":[{"name":"kutu#0","kind":"block","position":[)") ||
                has(states[2], R"("flying":[{"name":"mayınpref#0","kind":"mine","position":[)"))
        << states[2];
}

// Freakshow to its end panel, then back to the list, which asks for an advert.
const std::string kBackFromASong =
    "click kalibretamam\nclick play\nclick şarkı6\nrun 176\nclick backtolist\n";

TEST_F(Sim, AnAdvertTakesEveryClickWhileShownAndItsCloseControlClosesIt) {
    {
        tb::SimRunner r(options(true), out.file, err.file);
        ASSERT_EQ(run(r, kBackFromASong + "frames 30\nstate\nframes 1\nstate\nclick reklamkapat\nstate\n"),
                  0);
    }
    std::vector<std::string> ads, states;
    for (auto& l : out.lines()) {
        if (has(l, R"("type":"ad")")) ads.push_back(l);
        if (has(l, R"("type":"state")")) states.push_back(l);
    }
    std::vector<std::string> want = {
        R"({"type":"ad","event":"init"})",
        R"({"type":"ad","event":"load","ad":1,"unit":")" TEMBRILO_AD_UNIT R"("})",
        R"({"type":"ad","event":"loaded","ad":1})",
        R"({"type":"ad","event":"show","ad":1})",
        R"({"type":"ad","event":"close","ad":1})",
        R"({"type":"ad","event":"destroy","ad":1})",  // with the scene, when the run ends
    };
    EXPECT_EQ(ads, want);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(has(states[0], R"("reklampanel":false)")) << states[0];
    EXPECT_TRUE(has(states[1], R"("reklampanel":true)")) << states[1];
    EXPECT_TRUE(has(states[1], R"("reklamŞarkı":"Cradles")")) << states[1];
    EXPECT_TRUE(has(states[2], R"("reklampanel":false)")) << states[2];

    // While it is shown, what is under it is out of reach; not before it.
    struct Case {
        std::string script;
        std::string message;  // none: the script runs
    } cases[] = {
        {kBackFromASong + "frames 31\nclick şarkı1\n",
         R"(test.sim:7: control "şarkı1" is behind "reklampanel", which takes every click while shown)"},
        {kBackFromASong + "frames 30\nclick şarkı1\n", ""},
        {kBackFromASong + "click reklamkapat\n", R"(test.sim:6: control "reklamkapat" is not shown)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        freshProcess();
        Output o, e;
        tb::SimRunner r(options(), o.file, e.file);
        std::istringstream in(c.script);
        EXPECT_EQ(r.run(in, "test.sim"), c.message.empty() ? 0 : 2);
        EXPECT_EQ(e.lines(), c.message.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{"tembrilo-sim: " + c.message});
    }
}

TEST_F(Sim, AdvertsLoadAndStayAsTheOptionsSay) {
    struct Case {
        long long load, show;
        std::string script;
        std::vector<bool> shown;  // the advert panel at each state line
    } cases[] = {
        {-1, 60, "run 20\nstate\nclick şarkı1\nstate\n", {false, false}},
        // Loaded at once, it is shown within the click and drawn in the next five frames.
        {0, 5, "state\nframes 5\nstate\nframes 1\nstate\n", {true, true, false}},
        {3, 60, "frames 3\nstate\nframes 1\nstate\n", {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        freshProcess();
        Output o, e;
        tb::SimOptions opt = options(true);
        opt.adLoadFrames = c.load;
        opt.adShowFrames = c.show;
        {
            tb::SimRunner r(opt, o.file, e.file);
            std::istringstream in(kBackFromASong + c.script);
            ASSERT_EQ(r.run(in, "test.sim"), 0) << e.lines().at(0);
        }
        std::vector<bool> shown;
        bool loaded = false;
        for (auto& l : o.lines()) {
            if (has(l, R"("type":"state")")) shown.push_back(has(l, R"("reklampanel":true)"));
            loaded = loaded || has(l, R"("event":"loaded")");
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(loaded, c.load >= 0);
    }
}

TEST_F(Sim, TheStateShowsTheFlourishesASongsStartMakesUntilTheyAreGone) {
    tb::SimRunner r(options(), out.file, err.file);
    ASSERT_EQ(run(r, "click kalibretamam\nclick play\nclick şarkı1\nframes 1\nstate\nrun 3.1\nstate\n"), 0);
    auto lines = out.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has(lines[0], R"("giriş1":true)")) << lines[0];
    EXPECT_TRUE(has(lines[0], R"("şarkıBaşlığı":"Cradles")")) << lines[0];
    EXPECT_TRUE(has(lines[0], R"("süs1":true)"));
    EXPECT_FALSE(has(lines[1], "giriş1")) << lines[1];
    EXPECT_FALSE(has(lines[1], "şarkıBaşlığı"));
}

TEST_F(Sim, WithoutAGyroscopeAttitudesChangeNothing) {
    tb::SimOptions o = options();
    o.gyro = false;
    tb::SimRunner r(o, out.file, err.file);
    ASSERT_EQ(run(r, "state\nattitude 0.5 0.5 0.5 0.5\nframes 3\nstate\n"), 0);
    auto lines = out.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has(lines[0], R"("viewer":{"rotation":[0,0,0,1],)")) << lines[0];
    EXPECT_TRUE(has(lines[1], R"("viewer":{"rotation":[0,0,0,1],)")) << lines[1];
}

// The practice in the runner, which offers it with --practice. Its one block
// at a time comes 1 s after the last one ended and meets the blade 189 frames
// after it appears; each is turned another way (its bright half up, then to
// the right, then to the left), so each is cut with its own stroke. The
// attitudes: the view turned 15 degrees up, down, right or left, held
// straight ahead, or turned 40 degrees away.
const std::string kUp = "attitude 0.1305262 0 0 0.9914449\n";
const std::string kDown = "attitude -0.1305262 0 0 0.9914449\n";
const std::string kRight = "attitude 0 0.1305262 0 0.9914449\n";
const std::string kLeft = "attitude 0 -0.1305262 0 0.9914449\n";
const std::string kAhead = "attitude 0 0 0 1\n";
const std::string kAway = "attitude 0 0.3420201 0 0.9396926\n";
// From one view to the other as the block reaches the blade, 250 frames after the last cut.
std::string swing(const std::string& from, const std::string& to) {
    return from + "frames 249\n" + to + "frames 1\nstate\n";
}
const std::string kThreeCleanCuts = swing(kUp, kDown) + swing(kRight, kLeft) + swing(kLeft, kRight);

struct Practice : Sim {
    tb::SimOptions practising() {
        tb::SimOptions o = options(true);
        o.practice = true;
        return o;
    }
    std::vector<std::string> lines(const std::string& script) {
        Output o, e;
        {
            tb::SimRunner r(practising(), o.file, e.file);
            std::istringstream in(script);
            EXPECT_EQ(r.run(in, "test.sim"), 0) << (e.lines().empty() ? "" : e.lines()[0]);
        }
        return o.lines();
    }
    static std::vector<std::string> of(const std::vector<std::string>& lines, const std::string& type) {
        std::vector<std::string> out;
        for (auto& l : lines)
            if (has(l, R"({"type":")" + type + "\"")) out.push_back(l);
        return out;
    }
    static std::string label(const std::string& state, const std::string& name) {
        size_t at = state.find("\"" + name + "\":\"", state.find(R"("labels":)"));
        if (at == std::string::npos) return "(none)";
        at += name.size() + 4;
        return state.substr(at, state.find('"', at) - at);
    }
};

TEST_F(Practice, ThreeCleanCutsEndItStoringItsKeyAloneAndScoringNothing) {
    auto all = lines("click kalibretamam\nstate\n" + kThreeCleanCuts + "click play\n");
    auto states = of(all, "state");
    ASSERT_EQ(states.size(), 4u);
    EXPECT_TRUE(has(states[0], R"("menupanel":false)")) << states[0];
    EXPECT_TRUE(has(states[0], R"("alıştırma":true)"));
    EXPECT_EQ(label(states[0], "alıştırmaSayaç"), "Clean cuts: 0 of 3");
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(label(states[size_t(i)], "alıştırmaSonuç"), "Clean cut!");
        EXPECT_EQ(label(states[size_t(i)], "alıştırmaSayaç"), "Clean cuts: " + std::to_string(i) + " of 3");
    }
    EXPECT_TRUE(has(states[2], R"("prefs":{})")) << states[2];
    // The third cut ends it: the main menu, whose PLAY the script then clicks.
    EXPECT_TRUE(has(states[3], R"("alıştırma":false)")) << states[3];
    EXPECT_TRUE(has(states[3], R"("menupanel":true)"));
    EXPECT_TRUE(has(states[3], R"("prefs":{"practiceDone":1})"));
    EXPECT_TRUE(has(states[3], R"("skor":0,)"));
    EXPECT_EQ(of(all, "store"),
              std::vector<std::string>{R"({"type":"store","key":"practiceDone","value":1})"});
    EXPECT_TRUE(of(all, "submit").empty());
    // The blade met only the practice's bright halves, and judged nothing of them.
    auto hits = of(all, "hit");
    EXPECT_EQ(hits, std::vector<std::string>(
                        3, R"({"type":"hit","tag":"parlak","scored":false,"points":0,"skor":0,"combo":1})"));
}

TEST_F(Practice, NeitherTheDarkSideFirstNorAMissCounts) {
    auto states = of(lines("click kalibretamam\n" + kAhead + "frames 329\nstate\n" + kAway +
                           "frames 330\nstate\n" + kLeft + "frames 239\n" + kRight + "frames 1\nstate\n"),
                     "state");
    ASSERT_EQ(states.size(), 3u);
    // Held straight ahead, the first block meets the blade with its dark half.
    EXPECT_EQ(label(states[0], "alıştırmaSonuç"), "Dark side first: no cut");
    EXPECT_EQ(label(states[0], "alıştırmaSayaç"), "Clean cuts: 0 of 3");
    EXPECT_EQ(label(states[1], "alıştırmaSonuç"), "Missed: swing through the block");
    EXPECT_EQ(label(states[1], "alıştırmaSayaç"), "Clean cuts: 0 of 3");
    EXPECT_EQ(label(states[2], "alıştırmaSonuç"), "Clean cut!");
    EXPECT_EQ(label(states[2], "alıştırmaSayaç"), "Clean cuts: 1 of 3");
    EXPECT_TRUE(has(states[2], R"("alıştırma":true)"));
}

TEST_F(Practice, SkipEndsItAndItIsNotOfferedAgainOnTheSameData) {
    auto first = lines("click kalibretamam\nframes 100\nclick alıştırmaGeç\nstate\n");
    auto state = of(first, "state").at(0);
    EXPECT_TRUE(has(state, R"("alıştırma":false)")) << state;
    EXPECT_TRUE(has(state, R"("menupanel":true)"));
    EXPECT_EQ(of(first, "store"),
              std::vector<std::string>{R"({"type":"store","key":"practiceDone","value":1})"});
    // A new run on the same folder: READY leads to the main menu at once.
    freshProcess();
    auto again = lines("click kalibretamam\nstate\nclick play\n");
    state = of(again, "state").at(0);
    EXPECT_TRUE(has(state, R"("alıştırma":false)")) << state;
    EXPECT_TRUE(has(state, R"("menupanel":true)"));
    EXPECT_TRUE(of(again, "store").empty());
}

TEST_F(Practice, ASongAfterItPlaysAsItWouldWithout) {
    const std::string song = "click play\nclick şarkı5\nautoplay on\nrun 40\n";
    auto play = [](const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (auto& l : lines)
            if (!has(l, R"("tag":"parlak")") && !has(l, R"("key":"practiceDone")"))
                for (const char* t : {"spawn", "wait", "hit", "end", "store", "submit"})
                    if (has(l, std::string(R"({"type":")") + t + "\"")) out.push_back(l);
        return out;
    };
    std::vector<std::string> without;
    {
        Output o, e;
        tb::SimRunner r(options(true), o.file, e.file);
        ASSERT_EQ(run(r, "click kalibretamam\n" + song), 0);
        without = play(o.lines());
    }
    freshProcess();
    fs::remove_all(dir);
    fs::create_directory(dir);
    auto after = play(lines("click kalibretamam\n" + kThreeCleanCuts + kAhead + "frames 1\n" + song));
    EXPECT_GT(without.size(), 100u);
    EXPECT_EQ(after, without);
}

// A mine after a high score, on a song whose best an earlier run set higher:
// the end panel's score, the run's highest and the song's best all differ,
// each what the run's lines say.
TEST_F(Sim, TheEndPanelNamesTheFinalScoreTheRunsHighestAndTheSongsBest) {
    auto linesOf = [&](const std::string& script) {
        Output o, e;
        tb::SimOptions opt = options(true);
        opt.seed = 4;
        {
            tb::SimRunner r(opt, o.file, e.file);
            std::istringstream in(script);
            EXPECT_EQ(r.run(in, "test.sim"), 0);
        }
        freshProcess();
        return o.lines();
    };
    auto number = [](const std::string& line, const std::string& key) {
        size_t at = line.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 3));
    };
    // The bot sets Reactive's best; then a run held still in one lane scores and meets a mine.
    long long best = 0;
    for (auto& l : linesOf("click kalibretamam\nclick play\nclick şarkı3\nautoplay on\nrun 60\n"))
        if (has(l, R"("key":"reactive")")) best = number(l, "value");
    auto held = linesOf(
        "click kalibretamam\nclick play\nclick şarkı3\nframes 2\nattitude 0 -0.1736482 0 0.9848078\nrun 300\n"
        "state\n");
    long long peak = 0, final = -1;
    bool mineAfterPeak = false;
    for (auto& l : held) {
        if (has(l, R"("type":"hit")")) {
            long long skor = number(l, "skor");
            if (skor > peak) peak = skor, mineAfterPeak = false;
            if (has(l, R"("tag":"mayın")") && number(l, "points") < 0) mineAfterPeak = true;
        }
        if (has(l, R"("type":"end")")) final = number(l, "skor");
        EXPECT_FALSE(has(l, R"("type":"store")")) << l;
    }
    const std::string& state = held.back();
    ASSERT_TRUE(has(state, R"("bitişpanel":true)")) << state;
    EXPECT_TRUE(mineAfterPeak);
    EXPECT_LT(final, peak);
    EXPECT_LT(peak, best);
    EXPECT_TRUE(has(state, "\"text3\":\"" + std::to_string(final) + "\"")) << state;
    EXPECT_TRUE(has(state, R"("text3Başlık":"FINAL SCORE")"));
    EXPECT_TRUE(has(state, "\"bitişZirve\":\"HIGHEST THIS RUN " + std::to_string(peak) + "\"")) << state;
    EXPECT_TRUE(has(state, "\"bitişEnİyi\":\"SONG BEST " + std::to_string(best) + "\"")) << state;
}

}  // namespace
