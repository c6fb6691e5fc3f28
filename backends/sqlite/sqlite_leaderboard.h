// The leaderboard kept in the settings database: one row per board with its
// best score and how many submissions it has had.
//
// Submissions are queued and written by the store's commit at the end of the
// frame, in the same transaction as the settings; one the file cannot take is
// kept in memory and written by a later commit that works. The store outlives
// the board.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/sqlite/sqlite_store.h"
#include "platform/leaderboard.h"
#include "platform/service.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tb {

class SqliteLeaderboard final : public Leaderboard, public FrameService, private SqliteStore::Table {
public:
    // `boards` maps the game's internal board names to the service's
    // identifiers; a submission to any other name is refused with a message.
    SqliteLeaderboard(SqliteStore& store, std::map<std::string, std::string, std::less<>> boards);
    // Commits what is still queued or unsaved, patiently.
    ~SqliteLeaderboard() override;
    SqliteLeaderboard(const SqliteLeaderboard&) = delete;
    SqliteLeaderboard& operator=(const SqliteLeaderboard&) = delete;

    void submit(std::string_view board, int64_t score) override;
    int64_t best(std::string_view board) override;
    int64_t submissions(std::string_view board);
    void setSubmitListener(SubmitListener listener) override { listener_ = std::move(listener); }

    // The time a row was last written, as UTC text, with the second it was made for.
    struct Stamp {
        int64_t second = -1;
        char text[32] = {};
    };
    // The store's commit, which carries this board's submissions.
    void endOfFrame() override { store_.endOfFrame(); }

private:
    void attach(sqlite3* db) override;
    bool hasQueued() const override { return pending_.queued(); }
    bool hasUnsaved() const override { return pending_.unsaved(); }
    int writeQueued() override;
    void settled(bool saved, std::string_view error) override;
    void finalize();
    int write(const PendingSubmissions::Submission& s, const char* when);
    int writeKeyed(const PendingSubmissions::Submission& s, const char* when);

    SqliteStore& store_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* updateAt_ = nullptr;
    sqlite3_stmt* rowidOf_ = nullptr;
    std::map<std::string, std::string, std::less<>> boards_;
    PendingSubmissions pending_;
    // Each board's row's rowid when last written; 0 when not known.
    std::vector<std::pair<const std::string*, int64_t>> rowids_;
    bool failing_ = false;
    Stamp stamp_;
    SubmitListener listener_;
};

}  // namespace tb
