// The settings store on disk: one SQLite file in the player's data folder.
//
// A disk problem never stops the game: a file that cannot be used leaves the
// store in memory for the session, and a write that fails is kept in memory
// and saved with the next write that works. Each problem is reported via tb::diag.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/settings.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tb {

// $XDG_DATA_HOME/tembrilo when that is set and absolute, else ~/.local/share/tembrilo.
std::string defaultDataDir();

class SqliteStore final : public SettingsStore {
public:
    // Opens (or creates) settings.sqlite3 in dataDir, creating the folder too.
    // Never null: when the file cannot be used the store lives in memory.
    // Open once per process; other tables share this connection via handle().
    static std::unique_ptr<SqliteStore> open(const std::string& dataDir);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    int32_t getInt(std::string_view key, int32_t fallback = 0) override;
    void setInt(std::string_view key, int32_t value) override;
    bool hasKey(std::string_view key) override;
    std::vector<std::pair<std::string, int32_t>> all() override;

    // The open connection, null when the store is in memory.
    sqlite3* handle() { return db_; }
    // The database file, also when it could not be used.
    const std::string& path() const { return path_; }
    bool inMemory() const { return db_ == nullptr; }

private:
    enum class Connect { Ready, Damaged, Newer, Unusable };

    SqliteStore() = default;
    Connect connect(std::string& why);
    void disconnect();
    bool read(std::string_view key, int32_t& value);
    bool write(std::string_view key, int32_t value);
    void flushPending();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* get_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* list_ = nullptr;
    std::string path_;
    // Values not on disk: everything when in memory, else writes that failed.
    std::map<std::string, int32_t, std::less<>> pending_;
    bool writeFailing_ = false;
};

}  // namespace tb
