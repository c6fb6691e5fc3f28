// The browser's settings store, leaderboard and keep on a storage in memory that can
// refuse or fill up as a browser's does: the desktop database's meanings (the
// end-of-frame commit, bests that only rise, also against another tab's, junk
// read as missing and said once), and nothing lost when the storage says no.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/web/web_store.h"
#include "platform/diag.h"
#include "platform/engine.h"
#include "tests/said.h"

using namespace tb;

namespace {

struct Write {
    std::string key;
    int32_t value;
    bool saved;
};

const std::vector<std::string> kBests = {"cradles", "titan"};

}  // namespace

TEST(WebStore, WritesAreReadAtOnceAndStoredAtTheFramesEnd) {
    Said said;
    MemoryStorage storage;
    WebStore store(storage, kBests);
    std::vector<Write> heard;
    store.setWriteListener([&](std::string_view k, int32_t v, bool saved) {
        heard.push_back({std::string(k), v, saved});
    });
    store.setInt("musicVolume", 40);
    store.setInt("titan", 1200);
    EXPECT_EQ(store.getInt("musicVolume", 80), 40);
    EXPECT_TRUE(store.hasKey("titan"));
    EXPECT_TRUE(storage.entries.empty()) << "written before the frame's end";
    EXPECT_TRUE(heard.empty());
    store.endOfFrame();
    EXPECT_EQ(storage.entries.at("tembrilo.prefs.musicVolume"), "40");
    EXPECT_EQ(storage.entries.at("tembrilo.prefs.titan"), "1200");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0].saved && heard[1].saved);

    // The next visit reads them back, and lists them with what it wrote itself.
    WebStore again(storage, kBests);
    EXPECT_EQ(again.getInt("titan"), 1200);
    EXPECT_EQ(again.getInt("missing", 7), 7);
    again.setInt("mute", 1);
    using All = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(again.all(), (All{{"musicVolume", 40}, {"mute", 1}, {"titan", 1200}}));
    EXPECT_TRUE(said.lines.empty());
}

namespace {
// Writes the frame's count as a best in its update, as the blade does in a contact.
struct Scorer : Component {
    void update() override { settings().setInt("titan", int32_t(engine().time().frameCount)); }
};
}  // namespace

// Provided alone, the store is stored by the frame's own walk of its services,
// also after frames without a write.
TEST(WebStore, AFramesWriteIsStoredByTheFramesEnd) {
    MemoryStorage storage;
    WebStore store(storage, kBests);
    Services services;
    services.provide<SettingsStore>(&store);
    Engine engine(services);
    Scorer& scorer = engine.create("g").add<Scorer>();
    engine.frame(0.1f);
    EXPECT_EQ(storage.entries.at("tembrilo.prefs.titan"), "1");
    scorer.setEnabled(false);
    engine.frame(0.1f);
    engine.frame(0.1f);
    scorer.setEnabled(true);
    engine.frame(0.1f);
    EXPECT_EQ(storage.entries.at("tembrilo.prefs.titan"), "4");
}

TEST(WebStore, BestsOnlyRiseAlsoAgainstAnotherTab) {
    MemoryStorage storage;
    WebStore store(storage, kBests);
    store.setInt("titan", 900);
    store.endOfFrame();
    store.setInt("titan", 300);
    EXPECT_EQ(store.getInt("titan"), 900);
    store.endOfFrame();
    EXPECT_EQ(storage.entries.at("tembrilo.prefs.titan"), "900");

    // Another tab stored a higher best meanwhile: a lower one from here leaves it.
    store.setInt("titan", 1000);
    storage.entries["tembrilo.prefs.titan"] = "5000";
    EXPECT_EQ(store.getInt("titan"), 5000);
    store.endOfFrame();
    EXPECT_EQ(storage.entries.at("tembrilo.prefs.titan"), "5000");

    // A setting that is no best takes whatever is written last.
    store.setInt("musicVolume", 90);
    store.endOfFrame();
    store.setInt("musicVolume", 10);
    store.endOfFrame();
    EXPECT_EQ(storage.entries.at("tembrilo.prefs.musicVolume"), "10");
}

TEST(WebStore, WhatIsNoWholeNumberReadsAsMissingAndIsSaidOnce) {
    for (const char* junk : {"12.5", " 5", "+5", "5000000000", "abc", "", "7\x01"}) {
        SCOPED_TRACE(junk);
        Said said;
        MemoryStorage storage;
        storage.entries["tembrilo.prefs.musicVolume"] = junk;
        storage.entries["tembrilo.prefs.cradles"] = junk;
        WebStore store(storage, kBests);
        EXPECT_EQ(store.getInt("musicVolume", 80), 80);
        EXPECT_FALSE(store.hasKey("musicVolume"));
        EXPECT_TRUE(store.all().empty());
        EXPECT_EQ(said.count("\"musicVolume\""), 1u);
        EXPECT_EQ(said.count("until it is written"), 1u);
        EXPECT_EQ(said.count("until a higher best replaces it"), 1u);
        // Left as it is until written; a best, of any height, replaces it.
        store.setInt("cradles", 1);
        store.endOfFrame();
        EXPECT_EQ(storage.entries.at("tembrilo.prefs.musicVolume"), junk);
        EXPECT_EQ(storage.entries.at("tembrilo.prefs.cradles"), "1");
    }
}

TEST(WebStore, ARefusedStorageKeepsTheVisitInMemory) {
    Said said;
    MemoryStorage storage;
    storage.refused = true;
    WebStore store(storage, kBests);
    EXPECT_FALSE(store.persistent());
    ASSERT_EQ(said.lines.size(), 1u);
    EXPECT_NE(said.lines[0].find("no local storage for this page (SecurityError)"), std::string::npos)
        << said.lines[0];
    std::vector<Write> heard;
    store.setWriteListener([&](std::string_view k, int32_t v, bool saved) {
        heard.push_back({std::string(k), v, saved});
    });
    store.setInt("cradles", 500);
    store.endOfFrame();
    store.endOfFrame();
    EXPECT_EQ(store.getInt("cradles"), 500);
    ASSERT_EQ(heard.size(), 1u) << "heard of once, as kept in memory";
    EXPECT_FALSE(heard[0].saved);
    EXPECT_EQ(said.lines.size(), 1u);
}

TEST(WebStore, AFullStorageKeepsWritesUntilTheyFit) {
    Said said;
    MemoryStorage storage;
    WebStore store(storage, kBests);
    std::vector<Write> heard;
    store.setWriteListener([&](std::string_view k, int32_t v, bool saved) {
        heard.push_back({std::string(k), v, saved});
    });
    storage.full = true;
    store.setInt("cradles", 500);
    store.endOfFrame();
    store.setInt("mute", 1);
    store.endOfFrame();
    EXPECT_EQ(store.getInt("cradles"), 500);
    EXPECT_EQ(said.count("cannot save \"cradles\" to the browser's storage: QuotaExceededError"), 1u);
    EXPECT_EQ(said.lines.size(), 1u) << "once for the run of failures";
    storage.full = false;
    store.endOfFrame();
    EXPECT_EQ(storage.entries.at("tembrilo.prefs.cradles"), "500");
    EXPECT_EQ(storage.entries.at("tembrilo.prefs.mute"), "1");
    EXPECT_EQ(said.count("works again"), 1u);
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_FALSE(heard[0].saved || heard[1].saved);
    EXPECT_TRUE(heard[2].saved && heard[3].saved);
}

TEST(WebLeaderboard, KeepsTheBestAndCountsEverySubmission) {
    Said said;
    MemoryStorage storage;
    const std::map<std::string, std::string, std::less<>> boards{{"HighScore", "tembrilo-highscore"}};
    {
        WebLeaderboard board(storage, boards);
        std::vector<std::pair<int64_t, bool>> heard;
        board.setSubmitListener([&](std::string_view, int64_t s, bool saved) {
            heard.push_back({s, saved});
        });
        board.submit("HighScore", 300);
        board.submit("HighScore", 100);
        EXPECT_EQ(board.best("HighScore"), 300);
        board.endOfFrame();
        EXPECT_EQ(heard.size(), 2u);
        board.submit("Other", 5);
        EXPECT_EQ(said.count("no board named \"Other\""), 1u);
    }
    WebLeaderboard again(storage, boards);
    EXPECT_EQ(again.best("HighScore"), 300);
    EXPECT_EQ(again.submissions("HighScore"), 2);
    storage.full = true;
    again.submit("HighScore", 900);
    again.endOfFrame();
    EXPECT_EQ(again.best("HighScore"), 900) << "kept in memory";
    storage.full = false;
    again.endOfFrame();
    WebLeaderboard third(storage, boards);
    EXPECT_EQ(third.best("HighScore"), 900);
    EXPECT_EQ(third.submissions("HighScore"), 3);
    EXPECT_EQ(said.count("kept in memory until it works again"), 1u);
    EXPECT_EQ(said.count("works again; those kept"), 1u);

    // A row that is not this game's reads as empty, said once, and the next submission replaces it.
    storage.entries["tembrilo.leaderboard.HighScore"] = "garbage";
    WebLeaderboard fourth(storage, boards);
    EXPECT_EQ(fourth.best("HighScore"), 0);
    EXPECT_EQ(fourth.best("HighScore"), 0);
    EXPECT_EQ(said.count("not a best and a count"), 1u);
    fourth.submit("HighScore", 40);
    fourth.endOfFrame();
    EXPECT_EQ(fourth.submissions("HighScore"), 1);
}

TEST(WebKeep, ChangesAreReadAtOnceAndStoredAtTheFramesEnd) {
    Said said;
    MemoryStorage storage;
    storage.entries["tembrilo.keep.outbox"] = "old";
    storage.entries["tembrilo.prefs.outbox"] = "7";
    {
        WebKeep keep(storage);
        EXPECT_EQ(keep.get("outbox"), "old");
        keep.set("identity", "{\"token\":\"t\"}");
        keep.erase("outbox");
        keep.set("name", "first");
        keep.set("name", "second");
        EXPECT_EQ(keep.get("identity"), "{\"token\":\"t\"}");
        EXPECT_EQ(keep.get("outbox"), std::nullopt);
        EXPECT_EQ(keep.get("name"), "second");
        EXPECT_EQ(storage.entries.count("tembrilo.keep.identity"), 0u) << "stored before the frame's end";
        keep.endOfFrame();
        EXPECT_FALSE(keep.pending());
    }
    const std::map<std::string, std::string, std::less<>> stored{
        {"tembrilo.keep.identity", "{\"token\":\"t\"}"},
        {"tembrilo.keep.name", "second"},
        {"tembrilo.prefs.outbox", "7"}};
    EXPECT_EQ(storage.entries, stored);
    WebKeep again(storage);
    EXPECT_EQ(again.get("name"), "second");
    EXPECT_EQ(again.get("outbox"), std::nullopt);
    EXPECT_TRUE(said.lines.empty());
}

// Full: the removals still go, the writes wait, each commit tries them again,
// and the messages name the key, never the text (it may be a token).
TEST(WebKeep, AFullStorageKeepsChangesUntilTheyFit) {
    Said said;
    MemoryStorage storage;
    storage.entries["tembrilo.keep.outbox"] = "sent";
    WebKeep keep(storage);
    storage.full = true;
    keep.set("identity", "secret-token");
    keep.erase("outbox");
    for (int frame = 0; frame < 3; ++frame) keep.endOfFrame();
    EXPECT_EQ(storage.entries.count("tembrilo.keep.outbox"), 0u);
    EXPECT_EQ(storage.entries.count("tembrilo.keep.identity"), 0u);
    EXPECT_EQ(keep.get("identity"), "secret-token");
    EXPECT_TRUE(keep.pending());
    ASSERT_EQ(said.lines.size(), 1u) << "once for the run of failures";
    EXPECT_EQ(said.count("cannot store \"identity\" in the browser's storage: QuotaExceededError"), 1u);
    storage.full = false;
    keep.endOfFrame();
    EXPECT_EQ(storage.entries.at("tembrilo.keep.identity"), "secret-token");
    EXPECT_FALSE(keep.pending());
    EXPECT_EQ(said.count("works again"), 1u);
    EXPECT_EQ(said.count("secret-token"), 0u);
}

TEST(WebKeep, ARefusedStorageKeepsTheVisitInMemory) {
    Said said;
    MemoryStorage storage;
    storage.refused = true;
    WebKeep keep(storage);
    keep.set("identity", "secret-token");
    keep.endOfFrame();
    keep.set("outbox", "x");
    keep.erase("outbox");
    keep.endOfFrame();
    EXPECT_EQ(keep.get("identity"), "secret-token");
    EXPECT_EQ(keep.get("outbox"), std::nullopt);
    ASSERT_EQ(said.lines.size(), 1u);
    EXPECT_EQ(said.count("no local storage for this page (SecurityError)"), 1u);
}
