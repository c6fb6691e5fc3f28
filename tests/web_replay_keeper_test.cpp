// Each song's best run in the browser's storage, on a storage in memory that
// can refuse or fill up as a browser's does: stored as base64 at the frame's
// end, one entry a song, only a higher run kept, nothing lost while the storage
// says no, and a stored text that does not read taken as no run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/common/replay.h"
#include "apps/common/web_replay_keeper.h"
#include "platform/diag.h"
#include "tests/said.h"

using namespace tb;

namespace {

// Builds small runs with known scores and drives a keeper over a storage in memory, then reads
// back what was stored as a later visit would. A run goes in through offer, comes out once through
// takeKept for the board, and reaches the storage at endOfFrame. A second keeper on the same
// storage plays the next visit, so what it knows can only have come from the stored text. Said
// collects the messages, which the tests count as strictly as the stored entries.
Replay scored(std::string song, int32_t highest) {
    Replay r;
    r.gameVersion = "test";
    // Copied before the move on the next line; the other way round firstSong would take a
    // moved-from string.
    r.firstSong = song;
    r.song = std::move(song);
    r.score = r.highest = highest;
    ReplayFrame f;
    f.dt = 1.0f / 60;
    r.frames.assign(3, f);
    return r;
}

// The highest of the run stored for `song`, -1 when none reads.
int32_t storedHighest(MemoryStorage& storage, const std::string& song) {
    auto it = storage.entries.find("tembrilo.replays." + song);
    std::vector<uint8_t> bytes;
    Replay r;
    // The order matters: the entry must exist before it is read, and bytes must be filled before
    // they are decoded. An empty text from decodeReplay means it read well.
    if (it == storage.entries.end() || !fromBase64(it->second, bytes) || !decodeReplay(bytes, r).empty()) return -1;
    return r.highest;
}

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Base64, EncodesAndRefusesWhatIsNot) {
    struct Case {
        std::string_view bytes, text;
    };
    // The lengths cover both paddings and none. The last case gives its length because a plain
    // literal would end at the zero byte: ff fe 00 splits into the digits 63, 63, 56, 0, which are
    // "//4A".
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{std::string_view("\xff\xfe\x00", 3), "//4A"}}) {
        EXPECT_EQ(toBase64(bytesOf(c.bytes)), c.text);
        std::vector<uint8_t> back;
        EXPECT_TRUE(fromBase64(c.text, back)) << c.text;
        EXPECT_EQ(back, bytesOf(c.bytes)) << c.text;
    }
    // In turn: a length that is no multiple of four, one digit (6 bits, less than a byte), padding
    // before the end, a character outside the alphabet, padding first, and a space, which is not
    // skipped.
    for (std::string_view bad : {"Zg=", "Z===", "Zg==Zm8=", "Zm9v!AAA", "=Zm9", "Zm 9"}) {
        std::vector<uint8_t> back;
        EXPECT_FALSE(fromBase64(bad, back)) << bad;
    }
}

TEST(WebReplayKeeper, KeepsOnlyAHigherRunStoredAtTheFramesEndAndSentOnce) {
    Said said;
    MemoryStorage storage;
    WebReplayKeeper keeper(storage);
    keeper.offer(scored("titan", 500));
    EXPECT_TRUE(storage.entries.empty()) << "stored before the frame's end";
    std::optional<RunKeeper::Kept> kept = keeper.takeKept();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->song, "titan");
    // Two calls of scored with the same arguments encode to the same bytes, so a fresh run can
    // stand for the one offered.
    EXPECT_EQ(kept->bytes, encodeReplay(scored("titan", 500)));
    EXPECT_FALSE(keeper.takeKept());
    keeper.endOfFrame();
    EXPECT_EQ(storage.entries.at("tembrilo.replays.titan"), toBase64(kept->bytes));

    // An equal score does not replace the best either: 500 against 500 is no higher.
    keeper.offer(scored("titan", 500));
    keeper.offer(scored("titan", 400));
    EXPECT_FALSE(keeper.takeKept()) << "a run no higher leaves the best";
    keeper.offer(scored("cradles", 100));
    EXPECT_EQ(keeper.takeKept()->song, "cradles");
    keeper.endOfFrame();

    // The next visit reads them back, with the file's checks, and compares with them.
    WebReplayKeeper again(storage);
    EXPECT_EQ(again.keptBytes("titan"), std::string(kept->bytes.begin(), kept->bytes.end()));
    EXPECT_EQ(again.keptBytes("you"), "");
    // This keeper has been offered nothing yet, so 450 can only lose to the 500 read from the
    // storage.
    again.offer(scored("titan", 450));
    EXPECT_FALSE(again.takeKept());
    again.offer(scored("titan", 900));
    EXPECT_TRUE(again.takeKept());
    again.endOfFrame();
    EXPECT_EQ(storedHighest(storage, "titan"), 900);
    EXPECT_EQ(storedHighest(storage, "cradles"), 100);
    EXPECT_EQ(storage.entries.size(), 2u) << "one entry a song";
    EXPECT_TRUE(said.lines.empty());
}

TEST(WebReplayKeeper, AFullStorageKeepsTheBestRunUntilItFitsSaidOnce) {
    Said said;
    MemoryStorage storage;
    WebReplayKeeper keeper(storage);
    storage.full = true;
    keeper.offer(scored("titan", 500));
    // Each frame's end meets the full storage again, yet the message count below stays at one.
    for (int frame = 0; frame < 3; ++frame) keeper.endOfFrame();
    // A better run meanwhile replaces the one waiting, and is the one read.
    keeper.offer(scored("titan", 700));
    keeper.endOfFrame();
    EXPECT_TRUE(keeper.pending());
    ASSERT_EQ(said.lines.size(), 1u);
    EXPECT_EQ(said.lines[0].find("replay: cannot store the best run of titan in the browser's storage: "), 0u)
        << said.lines[0];
    // What is read is the replay's own bytes, not the base64 text, so it decodes directly.
    std::string waiting = keeper.keptBytes("titan");
    Replay r;
    ASSERT_EQ(decodeReplay(bytesOf(waiting), r), "");
    EXPECT_EQ(r.highest, 700);

    storage.full = false;
    // No new offer is needed: the waiting run is tried again at the next frame's end.
    keeper.endOfFrame();
    EXPECT_FALSE(keeper.pending());
    EXPECT_EQ(storedHighest(storage, "titan"), 700);
    ASSERT_EQ(said.lines.size(), 2u);
    EXPECT_EQ(said.lines[1].find("replay: storing the best runs in the browser's storage works again"), 0u)
        << said.lines[1];
}

TEST(WebReplayKeeper, ARefusedStorageKeepsTheRunsInMemory) {
    Said said;
    MemoryStorage storage;
    storage.refused = true;
    WebReplayKeeper keeper(storage);
    keeper.offer(scored("titan", 500));
    keeper.endOfFrame();
    EXPECT_TRUE(storage.entries.empty());
    // Taken after the frame's end here, so a failed store does not drop the run meant for the
    // board.
    EXPECT_TRUE(keeper.takeKept()) << "sent to the board all the same";
    EXPECT_EQ(keeper.keptBytes("titan"), [] {
        std::vector<uint8_t> b = encodeReplay(scored("titan", 500));
        return std::string(b.begin(), b.end());
    }());
    ASSERT_EQ(said.lines.size(), 1u);
    EXPECT_NE(said.lines[0].find("the best runs are kept in memory this visit"), std::string::npos) << said.lines[0];
}

// Outside input: a stored text that is no base64, no replay, or another song's run.
TEST(WebReplayKeeper, AStoredRunThatDoesNotReadIsSaidOnceAndReplaced) {
    // A sound replay far above the 10 offered later: were it taken as titan's, that offer would
    // lose and the test would fail.
    std::vector<uint8_t> cradles = encodeReplay(scored("cradles", 5000));
    struct Case {
        std::string text, why;
    };
    for (const Case& c : {Case{"not base64!", "it is not base64"}, Case{toBase64(bytesOf("TBRP junk")), "("},
                          Case{toBase64(cradles), "it holds a run of cradles"}}) {
        Said said;
        MemoryStorage storage;
        storage.entries["tembrilo.replays.titan"] = c.text;
        WebReplayKeeper keeper(storage);
        // Read before the offer, so the bad text is met first here; comparing the offer with it
        // must not add a second message.
        EXPECT_EQ(keeper.keptBytes("titan"), "") << c.text;
        keeper.offer(scored("titan", 10));
        EXPECT_TRUE(keeper.takeKept()) << c.text << ": any run replaces what does not read";
        keeper.endOfFrame();
        EXPECT_EQ(storedHighest(storage, "titan"), 10) << c.text;
        ASSERT_EQ(said.lines.size(), 1u) << c.text;
        EXPECT_EQ(said.lines[0].find("replay: the kept run of titan in the browser's storage does not read ("), 0u)
            << said.lines[0];
        EXPECT_NE(said.lines[0].find(c.why), std::string::npos) << said.lines[0];
    }
}
