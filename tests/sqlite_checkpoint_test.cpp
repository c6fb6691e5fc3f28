// The settings file's WAL is folded back off the game's thread: a frame's
// commit never syncs the disk, however many frames commit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "backends/sqlite/sqlite_store.h"
#include "backends/sqlite/sqlite_syncs.h"

namespace fs = std::filesystem;

TEST(Checkpoints, ManyCommitsSyncNothingOnTheGameThreadAndTheWalIsFoldedBack) {
    tb::sqlitesyncs::install();  // this thread is the game's
    fs::path dir = fs::path(::testing::TempDir()) / "tembrilo-checkpoints";
    fs::remove_all(dir);
    {
        auto store = tb::SqliteStore::open(dir.string(), {"cradles"});
        ASSERT_FALSE(store->inMemory());
        const uint64_t atOpen = tb::sqlitesyncs::onGameThread();  // making the file syncs it, before play
        // Far past the thousand pages at which SQLite itself would checkpoint
        // inside a commit, and sync the file there.
        for (int32_t i = 1; i <= 3000; ++i) {
            store->setInt("cradles", i);
            store->setInt("other" + std::to_string(i % 50), i);
            store->endOfFrame();
        }
        EXPECT_EQ(tb::sqlitesyncs::onGameThread() - atOpen, 0u) << "a commit synced the disk on the game's thread";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (store->checkpoints() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GT(store->checkpoints(), 0) << "the WAL was never folded back";
    }
    auto again = tb::SqliteStore::open(dir.string(), {"cradles"});
    EXPECT_EQ(again->getInt("cradles"), 3000);
    EXPECT_EQ(again->getInt("other0"), 3000);
    fs::remove_all(dir);
}
