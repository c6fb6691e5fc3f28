// The leaderboard kept in the settings database: one row per board with its
// best score and how many submissions it has had.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/leaderboard.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tb {

class SqliteStore;

class SqliteLeaderboard final : public Leaderboard {
public:
    // `boards` maps the game's internal board names to the service's
    // identifiers; a submission to any other name is refused with a message.
    SqliteLeaderboard(SqliteStore& store, std::map<std::string, std::string, std::less<>> boards);
    ~SqliteLeaderboard() override;
    SqliteLeaderboard(const SqliteLeaderboard&) = delete;
    SqliteLeaderboard& operator=(const SqliteLeaderboard&) = delete;

    void submit(std::string_view board, int64_t score) override;
    int64_t best(std::string_view board) override;
    int64_t submissions(std::string_view board);

private:
    struct Row {
        int64_t best = 0, submissions = 0;
    };
    bool prepare();
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    std::map<std::string, std::string, std::less<>> boards_;
    // Used when there is no database, or a write failed.
    std::map<std::string, Row, std::less<>> memory_;
};

}  // namespace tb
