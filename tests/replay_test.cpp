// Replays: a bot's run recorded by the runner re-plays to what it claims, and
// a tampered file is refused or re-plays to something else.
#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "apps/common/replay.h"
#include "apps/common/replay_keeper.h"
#include "apps/common/replay_run.h"
#include "apps/tembrilo-sim/sim.h"
#include "flow/sarkilar.h"
#include "platform/diag.h"
#include "scene/names.h"
#include "scene/sahne.h"
#include "tests/memory_output.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tembrilo-replaytest-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() { fs::remove_all(path); }
};

// The runner's replay of `script`, as the file holds it.
tb::Replay record(const std::string& script, uint64_t seed = 1) {
    freshProcess();
    TempDir dir;
    Output out, err;
    tb::SimOptions o;
    o.seed = seed;
    o.dataDir = dir.path.string();
    o.record = (dir.path / "run.tbr").string();
    {
        tb::SimRunner runner(o, out.file, err.file);
        std::istringstream in(script);
        EXPECT_EQ(runner.run(in, "test.sim"), 0);
        EXPECT_EQ(runner.recordOutcome(), "");
    }
    tb::Replay r;
    std::string why;
    EXPECT_TRUE(tb::readReplayFile(o.record, r, why)) << why;
    return r;
}

tb::RunResult replayed(const tb::Replay& r) {
    tb::RunResult got;
    EXPECT_EQ(tb::replayRun(r, got), "");
    return got;
}

// Into a song with the bot, with pauses on the way (the second a resume and a
// pause between two frames, which stays paused); `before` runs first.
std::string songScript(const ŞarkıSatırı& song, const std::string& before = "") {
    return "click kalibretamam\n" + before + "click play\nautoplay on\nframes 7\nclick " +
           std::string(adlar::şarkıKontrolü(song)) +
           "\nrun 20\nclick durdur\nframes 40\nclick resume\nclick durdur\nframes 30\nclick resume\nrun "
           "400\n";
}

// Left from the pause to the main menu: the song is recorded from the scene loaded again.
const std::string kAfterReload =
    "click play\nclick şarkı1\nautoplay on\nrun 3\nclick durdur\nclick anamenu\nframes 2\n";

TEST(Replay, ABotRunOnEverySongReplaysToWhatItClaims) {
    for (const ŞarkıSatırı& song : şarkılar) {
        SCOPED_TRACE(std::string(song.anahtar));
        bool reload = song.işleyici % 2 == 0;
        tb::Replay r = record(songScript(song, reload ? kAfterReload : ""), uint64_t(song.işleyici) * 7919);
        EXPECT_EQ(r.song, song.anahtar);
        EXPECT_EQ(r.end, tb::RunEnd::finished);
        EXPECT_GT(r.score, 0);
        EXPECT_GE(r.highest, r.score);
        EXPECT_NE(r.loadAttitude == tb::Quat::identity(), reload);
        tb::RunResult got = replayed(r);
        EXPECT_TRUE(tb::asClaimed(r, got)) << got.score << " " << got.highest << " " << got.frames;
    }
}

// A run started by PLAY AGAIN, or from the song list after another song,
// plays on from what the run before it left: its replay holds the session.
TEST(Replay, ARunAfterARestartOrTheSongListReplaysWithTheRunsBeforeIt) {
    const std::string start = "click kalibretamam\nclick play\nautoplay on\nclick şarkı6\nrun 400\n";
    struct Case {
        const char* what;
        std::string then;
        const char* song;
    } cases[] = {
        {"play again", "click yeniden\nrun 20\nclick durdur\nframes 9\nclick resume\nrun 400\n", "freakshow"},
        {"the song list", "click backtolist\nframes 30\nclick şarkı4\nrun 400\n", "you"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tb::Replay first = record(start);
        tb::Replay r = record(start + c.then);
        EXPECT_EQ(r.firstSong, "freakshow");
        EXPECT_EQ(r.song, c.song);
        EXPECT_EQ(r.end, tb::RunEnd::finished);
        EXPECT_GT(r.frames.size(), first.frames.size());
        tb::RunResult got = replayed(r);
        EXPECT_TRUE(tb::asClaimed(r, got)) << got.score << " " << got.highest << " " << got.frames;
        // The claims are the last run's, not the first's.
        EXPECT_NE(r.score, first.score);

        // Shown as a window shows it: the run before unseen, then the last one to its end.
        tb::ReplayPlayer player;
        ASSERT_EQ(player.start(r), "");
        player.skipToRun();
        EXPECT_GT(player.played(), first.frames.size());
        EXPECT_EQ(player.result().score, 0);
        while (player.step()) {
        }
        EXPECT_TRUE(tb::asClaimed(r, player.result()));
    }
}

}  // namespace

namespace {

// The first frame after which the score is above 0: the frame of the first cut.
size_t firstCut(const tb::Replay& r) {
    size_t lo = 0, hi = r.frames.size();
    while (lo + 1 < hi) {
        size_t mid = (lo + hi) / 2;
        tb::Replay part = r;
        part.frames.resize(mid);
        (replayed(part).highest > 0 ? hi : lo) = mid;
    }
    return hi - 1;
}

// The compressed frames open with zstd's mark, after the header.
size_t framesAt(const std::vector<uint8_t>& bytes) {
    const uint8_t mark[4] = {0x28, 0xb5, 0x2f, 0xfd};
    return size_t(std::search(bytes.begin(), bytes.end(), std::begin(mark), std::end(mark)) - bytes.begin());
}

// The frame count sits before the first song's key, the header's last field.
size_t frameCountAt(const std::vector<uint8_t>& bytes, const tb::Replay& r) {
    return framesAt(bytes) - 1 - r.firstSong.size() - 4;
}

void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The header of `bytes` over a zstd frame of 17 MiB of zeros.
void bomb(std::vector<uint8_t>& bytes) {
    bytes.resize(framesAt(bytes));
    std::vector<uint8_t> zeros((size_t(17) << 20), 0), packed(ZSTD_compressBound(zeros.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), zeros.data(), zeros.size(), 3));
    bytes.insert(bytes.end(), packed.begin(), packed.end());
}

struct Tamper {
    const char* what;
    std::function<void(tb::Replay&)> edit;             // re-encoded after
    std::function<void(std::vector<uint8_t>&)> bytes;  // or the file's bytes changed
    std::string refused;                               // empty: it reads, and re-plays to something else
};

TEST(Replay, ATamperedReplayIsRefusedOrReplaysToSomethingElse) {
    const tb::Replay honest = record(songScript(*şarkıBul("freakshow")));
    ASSERT_TRUE(tb::asClaimed(honest, replayed(honest)));
    const size_t cut = firstCut(honest);
    const Tamper cases[] = {
        // A small turn at a cut only cuts the block a frame later; the view
        // flipped over sweeps the blade through the lanes.
        {"one attitude changed",
         [&](tb::Replay& r) {
             r.frames[cut].attitude = r.frames[cut].attitude * tb::angleAxis(180, {1, 0, 0});
         },
         {},
         ""},
        {"a frame dropped",
         [](tb::Replay& r) { r.frames.erase(r.frames.begin() + long(r.frames.size() / 2)); },
         {},
         ""},
        {"the seed changed", [](tb::Replay& r) { r.seed[0] ^= 1; }, {}, ""},
        {"the score raised", [](tb::Replay& r) { r.score += 1; }, {}, ""},
        {"the highest raised", [](tb::Replay& r) { r.highest += 1; }, {}, ""},
        {"another song's key",
         [](tb::Replay& r) { r.song = "titan"; },
         {},
         "its last run is of freakshow, not of titan"},
        {"a first song of no game",
         [](tb::Replay& r) { r.firstSong = "silence"; },
         {},
         "the replay's first song is no song of this game"},
        {"an unknown control",
         [](tb::Replay& r) { r.frames[9].controls = tb::kLastControl + 1; },
         {},
         "frame 9 clicks an unknown control"},
        {"nine runs",
         [](tb::Replay& r) {
             for (size_t i = 1; i <= 8; ++i) r.frames[i * 100].controls = tb::kRestart;
         },
         {},
         "more than 8 runs in one replay"},
        {"more frames than its run allows",
         [](tb::Replay& r) { r.frames.resize(237001, r.frames.back()); },
         {},
         "237001 frames, more than its runs allow (237000)"},
        {"truncated", {}, [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, "the file is cut short"},
        {"truncated in the header",
         {},
         [](std::vector<uint8_t>& b) { b.resize(20); },
         "the file is cut short in its header"},
        {"a bomb", {}, bomb, "the frames decompress to more than 16 MiB"},
        {"a bad magic",
         {},
         [](std::vector<uint8_t>& b) { b[0] = 'X'; },
         "not a replay (its first bytes are not the replay's mark)"},
        {"an unknown version",
         {},
         [](std::vector<uint8_t>& b) { b[4] = 3; },
         "a replay of format 3, this game reads formats 1 and 2"},
        {"more frames than any replay holds",
         {},
         [&](std::vector<uint8_t>& b) { putU32(b, frameCountAt(b, honest), 8 * 315000 + 1); },
         "2520001 frames, more than a replay may hold (2520000)"},
        {"more frames than the file holds",
         {},
         [&](std::vector<uint8_t>& b) { putU32(b, frameCountAt(b, honest), 200000); },
         "the frames end early: the file is cut short or damaged"},
        {"fewer frames than the file holds",
         {},
         [&](std::vector<uint8_t>& b) { putU32(b, frameCountAt(b, honest), 100); },
         "bytes after the last frame"},
        {"a song of no game",
         [](tb::Replay& r) { r.song = "silence"; },
         {},
         "the replay names no song of this game"},
    };
    for (const Tamper& t : cases) {
        SCOPED_TRACE(t.what);
        tb::Replay changed = honest;
        if (t.edit) t.edit(changed);
        std::vector<uint8_t> bytes = tb::encodeReplay(changed);
        if (t.bytes) t.bytes(bytes);
        tb::Replay read;
        std::string why = tb::decodeReplay(bytes, read);
        EXPECT_EQ(why, t.refused);
        if (why.empty()) {
            EXPECT_FALSE(tb::asClaimed(read, replayed(read)));
        }
    }
}

}  // namespace

namespace {

// Waits for the keeper's writer; a test's own bound, not a timing check.
std::optional<tb::ReplayKeeper::Kept> keptBy(tb::ReplayKeeper& keeper) {
    for (int i = 0; i < 5000 && !keeper.idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return keeper.takeKept();
}

tb::Replay scored(int32_t highest) {
    tb::Replay r;
    r.gameVersion = "test";
    r.song = r.firstSong = "titan";
    r.score = r.highest = highest;
    tb::ReplayFrame f;
    f.dt = 1.0f / 60;
    r.frames.assign(3, f);
    return r;
}

int32_t highestIn(const std::string& path) {
    tb::Replay r;
    std::string why;
    return tb::readReplayFile(path, r, why) ? r.highest : -1;
}

}  // namespace

TEST(ReplayKeeper, KeepsOnlyAHigherRunAndAFailedWriteLeavesThePreviousBest) {
    TempDir dir;
    tb::ReplayKeeper keeper((dir.path / "replays").string());
    std::string file = keeper.path("titan");
    keeper.offer(scored(500));
    std::optional<tb::ReplayKeeper::Kept> kept = keptBy(keeper);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->song, "titan");
    EXPECT_EQ(kept->bytes, tb::encodeReplay(scored(500)));
    EXPECT_EQ(highestIn(file), 500);

    keeper.offer(scored(400));
    EXPECT_FALSE(keptBy(keeper)) << "a lower run leaves the best";
    EXPECT_EQ(highestIn(file), 500);

    // The temporary file cannot be made: the write fails, said on the caller's thread.
    fs::create_directory(file + ".tmp");
    std::vector<std::string> said;
    tb::DiagSink before = tb::setDiagSink([&](std::string_view l) { said.emplace_back(l); });
    keeper.offer(scored(900));
    EXPECT_FALSE(keptBy(keeper));
    tb::setDiagSink(std::move(before));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("replay: the best run of titan was not kept: cannot write"), std::string::npos) << said[0];
    EXPECT_EQ(highestIn(file), 500);

    fs::remove(file + ".tmp");
    keeper.offer(scored(900));
    EXPECT_TRUE(keptBy(keeper));
    EXPECT_EQ(highestIn(file), 900);
    EXPECT_FALSE(fs::exists(file + ".tmp"));
}
