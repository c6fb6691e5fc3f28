// The settings file in a data folder and the leaderboard kept in it: what the
// window, the runner and the bench play on. Traced, the store and the
// leaderboard report their writes as trace lines. With a board to reach, the
// leaderboard also submits to it, its outbox and identity kept in the file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/online_board.h"

namespace tb {

class SettingsStore;
class Leaderboard;
class SqliteStore;
class SqliteLeaderboard;
class TracingStore;
class TracingLeaderboard;
class SqliteTextKeep;

// The online board the leaderboard submits to, and the network it goes by.
struct BoardLink {
    Http* http = nullptr;
    OnlineBoard::Setup setup{};
};

class DiskServices {
public:
    // `board`'s network outlives these services.
    DiskServices(const std::string& dataDir, bool traced, std::optional<BoardLink> board = std::nullopt);
    ~DiskServices();
    DiskServices(const DiskServices&) = delete;
    DiskServices& operator=(const DiskServices&) = delete;

    // What the game reads and writes: the file's, or the tracing ones in front.
    SettingsStore& store() { return *store_; }
    Leaderboard& leaderboard() { return *board_; }
    SqliteStore& file() { return *file_; }
    // The online board, null without a link.
    OnlineBoard* online() { return online_.get(); }

private:
    std::unique_ptr<SqliteStore> file_;
    std::unique_ptr<SqliteLeaderboard> fileBoard_;
    std::unique_ptr<SqliteTextKeep> keep_;
    std::unique_ptr<OnlineBoard> online_;
    std::unique_ptr<TracingStore> tracedStore_;
    std::unique_ptr<TracingLeaderboard> tracedBoard_;
    SettingsStore* store_ = nullptr;
    Leaderboard* board_ = nullptr;
};

}  // namespace tb
