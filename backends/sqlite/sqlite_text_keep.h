// Text by key in the settings file's table `texts`: the online board's
// identity, name and outbox.
//
// A change is queued and written by the store's commit at the end of the
// frame, in the same transaction as the settings; one the file cannot take (a
// lock, a full disk) stays queued and is written by a later commit that works.
// Reads see every change at once. The store outlives the keep.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "backends/sqlite/sqlite_store.h"
#include "platform/online_board.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tb {

class SqliteTextKeep final : public TextKeep, private SqliteStore::Table {
public:
    explicit SqliteTextKeep(SqliteStore& store);
    // Commits what is still queued, patiently.
    ~SqliteTextKeep();
    SqliteTextKeep(const SqliteTextKeep&) = delete;
    SqliteTextKeep& operator=(const SqliteTextKeep&) = delete;

    std::optional<std::string> get(std::string_view key) override;
    void set(std::string_view key, std::string_view value) override;
    void erase(std::string_view key) override;

private:
    void attach(sqlite3* db) override;
    bool hasQueued() const override { return queued_; }
    bool hasUnsaved() const override { return !changes_.empty(); }
    int writeQueued() override;
    void settled(bool saved, std::string_view error) override;
    void finalize();

    SqliteStore& store_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* get_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    // Every change not yet in the file; nullopt: erased.
    std::map<std::string, std::optional<std::string>, std::less<>> changes_;
    bool queued_ = false;  // changed since the last commit
    bool failing_ = false;
};

}  // namespace tb
