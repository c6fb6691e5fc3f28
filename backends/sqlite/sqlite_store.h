// The settings store on disk: one SQLite file in the player's data folder,
// shared with the game's other tables (the leaderboard) on one connection.
//
// Writes are queued and committed once a frame, at its end (endOfFrame), in
// one transaction with the other tables' writes; reads see them at once. Keys
// named as rising (the song bests) only go up: a lower value written, by this
// process or another one on the same file, leaves the higher one.
//
// A disk problem never stops the game and never hides what the file holds: a
// file that can only be read is read, and changes are kept in memory on top
// until it can be written again; a write that fails is kept in memory and saved
// by the next commit that works; a file that is not this game's is never
// written to. Each problem is reported once via tb::diag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/service.h"
#include "backends/sqlite/sqlite_checkpoint.h"
#include "platform/settings.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tb {

// $XDG_DATA_HOME/tembrilo when that is set and absolute, else ~/.local/share/tembrilo.
std::string defaultDataDir();

class SqliteStore final : public SettingsStore, public FrameService {
public:
    enum class Mode {
        File,      // read and written
        ReadOnly,  // read; changes kept in memory until the file can be written
        Memory,    // nothing readable; changes kept in memory
    };

    // Another table of this file, whose queued writes join the store's commit.
    class Table {
    public:
        // From now on statements go to `db`; null when nothing can be read.
        virtual void attach(sqlite3* db) = 0;
        // Writes were queued since the last commit.
        virtual bool hasQueued() const = 0;
        // Earlier commits left writes unsaved.
        virtual bool hasUnsaved() const = 0;
        // Runs every write not yet saved, inside the open transaction; an SQLite
        // result code. Reads, if any, come after a write: the first statement
        // of a commit is what takes the file's write lock.
        virtual int writeQueued() = 0;
        // After a commit: `saved`, or kept in memory because of `error` (empty
        // when there is no file to take them, which the store has already said).
        virtual void settled(bool saved, std::string_view error) = 0;

    protected:
        ~Table() = default;
    };

    // Opens (or creates) settings.sqlite3 in dataDir, creating the folder too.
    // Never null. Open once per process; other tables join this connection.
    static std::unique_ptr<SqliteStore> open(const std::string& dataDir,
                                             std::vector<std::string> risingKeys = {});
    // Commits what is still queued or unsaved, patiently.
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    int32_t getInt(std::string_view key, int32_t fallback = 0) override;
    void setInt(std::string_view key, int32_t value) override;
    bool hasKey(std::string_view key) override;
    std::vector<std::pair<std::string, int32_t>> all() override;
    void setWriteListener(WriteListener listener) override { listener_ = std::move(listener); }

    // Commits the writes queued this frame, by the store or a table, if any, and
    // now and then what earlier commits could not save. Never waits for a lock.
    void endOfFrame() override;
    // Commits now what is queued and what earlier commits could not save, if
    // anything. `patient`, as at exit: waits a few seconds for a file another
    // program holds locked.
    void commit(bool patient = false);

    void join(Table& table);
    void leave(Table& table);

    // The open connection, null when nothing can be read.
    sqlite3* handle() { return conn_.db; }
    // The database file, also when it could not be used.
    const std::string& path() const { return path_; }
    Mode mode() const { return mode_; }
    bool inMemory() const { return mode_ == Mode::Memory; }
    // Checkpoints of the WAL done off the game's thread so far (tests).
    int checkpoints() const { return checkpointer_ ? checkpointer_->done() : 0; }

private:
    enum class Connect { Ready, ReadOnly, Busy, Damaged, Newer, Foreign, CannotOpen };
    struct Connection {
        sqlite3* db = nullptr;
        sqlite3_stmt *get = nullptr, *list = nullptr;
        sqlite3_stmt *update = nullptr, *put = nullptr, *raise = nullptr, *insertNew = nullptr;
        sqlite3_stmt *updateAt = nullptr, *raiseAt = nullptr, *rowidOf = nullptr;
        sqlite3_stmt *begin = nullptr, *commit = nullptr, *rollback = nullptr;
        void close();
    };

    explicit SqliteStore(std::vector<std::string> risingKeys) : writes_(std::move(risingKeys), 4) {
        rowids_.reserve(writes_.entries().capacity());
    }
    Connect connect(Connection& c, int busyMs, std::string& why) const;
    Connect connectWaiting(Connection& c, std::string& why) const;
    void use(Connection& c, Mode mode);
    void reconnect(bool patient);
    int transact();
    bool checkpoint();
    void settle(bool saved);
    bool read(std::string_view key, int32_t& value);
    void reportInvalid(std::string_view key, sqlite3_stmt* stmt, int column);
    int writeEntry(const PendingWrites::Entry& e, int64_t& rowid);

    Connection conn_;
    std::unique_ptr<WalCheckpointer> checkpointer_;
    Mode mode_ = Mode::Memory;
    // The file may take writes later (it was read-only, locked or full at open).
    bool canRetry_ = false;
    std::string path_;
    PendingWrites writes_;
    // Beside each entry, the rowid its key's row had when last written; 0 when not known.
    std::vector<int64_t> rowids_;
    // Saving fails now; reported once, and once more when it works again.
    bool failing_ = false;
    // Frames until unsaved writes are committed again without a new one; 0: none waiting.
    int retryIn_ = 0;
    std::string error_;
    std::string failedKey_;
    std::vector<Table*> tables_;
    std::vector<std::string> reported_;
    WriteListener listener_;
};

}  // namespace tb
