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

// The frame count sits just before the compressed frames, which open with zstd's mark.
size_t frameCountAt(const std::vector<uint8_t>& bytes) {
    const uint8_t mark[4] = {0x28, 0xb5, 0x2f, 0xfd};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(mark), std::end(mark));
    return size_t(at - bytes.begin()) - 4;
}

void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The header of `bytes` over a zstd frame of 17 MiB of zeros.
void bomb(std::vector<uint8_t>& bytes) {
    bytes.resize(frameCountAt(bytes) + 4);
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
        {"another song's key", [](tb::Replay& r) { r.song = "titan"; }, {}, ""},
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
         [](std::vector<uint8_t>& b) { b[4] = 2; },
         "a replay of format 2, this game reads format 1"},
        {"more frames than the song allows",
         {},
         [](std::vector<uint8_t>& b) { putU32(b, frameCountAt(b), 237001); },
         "237001 frames, more than freakshow allows (237000)"},
        {"fewer frames than the file holds",
         {},
         [](std::vector<uint8_t>& b) { putU32(b, frameCountAt(b), 100); },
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
    r.song = "titan";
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
