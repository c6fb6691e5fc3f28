/*
 * Keeps devices, runs, bests and answered submissions in one SQLite file. openSqlite opens the
 * writer's connection, brings the schema up to date on it and builds the record, whose pool opens
 * further connections to the same file. Changes that span several statements, and the reads that
 * go with them, use the writer's connection under writerMutex_; single inserts, updates and
 * lookups borrow a pooled one. Statements are prepared once per connection and lent out as Stmt,
 * which resets them at the end of its scope.
 */
#include "board/sqlite_record.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "board/boards.h"
#include "board/pool.h"

namespace board {

namespace {

// Each entry takes the schema from the version before it to its own (1-based).
const char* const kMigrations[] = {
    "CREATE TABLE devices (id INTEGER PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE, name TEXT,"
    " created_at INTEGER NOT NULL);"
    "CREATE TABLE bests (board TEXT NOT NULL, device INTEGER NOT NULL, score INTEGER NOT NULL,"
    " reached INTEGER NOT NULL, PRIMARY KEY (board, device)) WITHOUT ROWID;"
    "CREATE TABLE submissions (device INTEGER NOT NULL, id TEXT NOT NULL, board TEXT NOT NULL,"
    " score INTEGER NOT NULL, best INTEGER NOT NULL, rank INTEGER NOT NULL, total INTEGER NOT NULL,"
    " PRIMARY KEY (device, id)) WITHOUT ROWID;",
    "CREATE TABLE runs (id INTEGER PRIMARY KEY, device INTEGER NOT NULL, board TEXT NOT NULL,"
    " client_id TEXT NOT NULL, digest TEXT NOT NULL, bytes BLOB NOT NULL, state TEXT NOT NULL,"
    " score INTEGER NOT NULL DEFAULT 0, reason TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL,"
    " UNIQUE (device, client_id));"
    "CREATE INDEX runs_verifying ON runs (id) WHERE state = 'verifying';"
    "CREATE TABLE verified (board TEXT NOT NULL, device INTEGER NOT NULL, score INTEGER NOT NULL,"
    " reached INTEGER NOT NULL, run INTEGER NOT NULL, PRIMARY KEY (board, device)) WITHOUT ROWID;",
};
// The number of entries is the schema version, so appending one raises it. An entry a file has
// already passed is not run on it again, so a schema change needs a new entry.
constexpr int kVersion = int(std::size(kMigrations));

// sqlite3_errmsg tells of the connection's latest call, so this must run before a rollback or any
// other call on it. The handle is null when SQLite could not allocate one.
void say(const char* what, sqlite3* db) {
    std::fprintf(stderr, "board: sqlite: %s failed: %s\n", what, db ? sqlite3_errmsg(db) : "out of memory");
}

// A prepared statement in use: reset when done, so no idle connection holds
// a read snapshot open.
class Stmt {
public:
    // An empty Stmt tests as false; it stands for a failed prepare or, in the callers, for having
    // no connection.
    Stmt() = default;
    explicit Stmt(sqlite3_stmt* s) : s_(s) {}
    // A copy's destructor would reset the statement while the other was still stepping through it.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() {
        // Resets without finalizing, since the statement belongs to the connection's cache.
        if (s_) sqlite3_reset(s_);
    }
    operator sqlite3_stmt*() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
};

// One connection and its statements, prepared once.
class Conn {
public:
    ~Conn() {
        // Finalized first, because sqlite3_close refuses to close a connection that still has
        // statements. Null entries, left by a failed prepare, are harmless to finalize.
        for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    static std::unique_ptr<Conn> open(const std::string& file) {
        auto conn = std::make_unique<Conn>();
        // NOMUTEX turns off SQLite's own locking of the connection, so one thread at a time may
        // use it: whoever borrowed it from the pool, or the holder of writerMutex_.
        int rc = sqlite3_open_v2(file.c_str(), &conn->db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open usually still yields a handle, which carries the message and is closed
            // by the destructor.
            say("open", conn->db_);
            return nullptr;
        }
        // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(conn->db_, 5000);
        // WAL lets readers go on while a write is under way. FULL syncs the log at each commit, so
        // that a committed answer outlasts a power cut; it is a setting of the connection, hence
        // made at each open.
        if (!conn->exec("PRAGMA journal_mode=WAL") || !conn->exec("PRAGMA synchronous=FULL")) return nullptr;
        return conn;
    }

    sqlite3* db() const { return db_; }

    bool exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        say(sql, db_);
        return false;
    }

    // The statement for `sql` (a literal), reset, with its bindings cleared.
    Stmt stmt(const char* sql) {
        // The key is the pointer, not the text, so a temporary string would be unsound: its
        // address could come back with other SQL. Two live Stmt from the same literal on one
        // connection would share a single statement. A failed prepare leaves null here, and the
        // next call tries again.
        sqlite3_stmt*& s = stmts_[sql];
        if (!s && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
            say("prepare", db_);
            return Stmt();
        }
        // A reset keeps the old bindings, so they are cleared separately.
        sqlite3_clear_bindings(s);
        return Stmt(s);
    }

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> stmts_;
};

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void bindText(sqlite3_stmt* s, int i, std::string_view text) {
    // TRANSIENT makes SQLite copy the text, so the caller's string need not outlive the call.
    sqlite3_bind_text(s, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* s, int i) {
    const unsigned char* text = sqlite3_column_text(s, i);
    // The length is asked for after the text, so it counts the bytes of the form just returned.
    // NULL becomes an empty string.
    return text ? std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(s, i))) : "";
}

// A run from the columns id, device, board, client_id, digest, state, score, reason.
RunRow runRow(sqlite3_stmt* s) {
    // Read by position, so the SELECTs in addRun and findRun must keep this column order; findRun
    // puts bytes after them, as column 8.
    return {sqlite3_column_int64(s, 0),
            sqlite3_column_int64(s, 1),
            boardIndex(columnText(s, 2)),
            columnText(s, 3),
            columnText(s, 4),
            runStateOf(columnText(s, 5)),
            sqlite3_column_int(s, 6),
            columnText(s, 7)};
}

bool migrate(Conn& conn) {
    // Takes the write lock before the version is read, so that two servers starting on one file
    // cannot both apply the same entry.
    if (!conn.exec("BEGIN IMMEDIATE")) return false;
    int version = -1;
    // The statement's scope ends with this if, so the read is over before the schema changes.
    if (Stmt s = conn.stmt("PRAGMA user_version"); s && sqlite3_step(s) == SQLITE_ROW)
        version = sqlite3_column_int(s, 0);
    if (version < 0 || version > kVersion) {
        std::fprintf(stderr, "board: sqlite: schema version %d is not one this server knows (1 to %d)\n",
                     version, kVersion);
        conn.exec("ROLLBACK");
        return false;
    }
    // A new file reads 0 and runs both entries; one at version 1 starts with kMigrations[1], the
    // second; one at version 2 runs none.
    for (int v = version; v < kVersion; ++v) {
        if (!conn.exec(kMigrations[v])) {
            conn.exec("ROLLBACK");
            return false;
        }
    }
    std::string set = "PRAGMA user_version=" + std::to_string(kVersion);
    if (!conn.exec(set.c_str()) || !conn.exec("COMMIT")) {
        conn.exec("ROLLBACK");
        return false;
    }
    return true;
}

class SqliteRecord final : public Record {
public:
    SqliteRecord(std::string file, std::unique_ptr<Conn> writer, size_t readers)
        : file_(std::move(file)),
          writer_(std::move(writer)),
          pool_(readers, [this] { return Conn::open(file_); }) {}

    const char* kind() const override { return "sqlite"; }

    bool ping() override {
        // Declared before the statement here and in the other methods that borrow a connection, so
        // that the statement is reset before the connection goes back to the pool.
        auto c = pool_.acquire();
        Stmt s = c ? c->stmt("SELECT count(*) FROM sqlite_schema") : Stmt();
        return s && sqlite3_step(s) == SQLITE_ROW;
    }

    // token_hash is unique, so a hash already stored makes the insert fail and gives nullopt.
    std::optional<int64_t> addDevice(const std::string& hash) override {
        auto c = pool_.acquire();
        Stmt s = c ? c->stmt("INSERT INTO devices (token_hash, created_at) VALUES (?1, ?2)") : Stmt();
        if (!s) return std::nullopt;
        bindText(s, 1, hash);
        sqlite3_bind_int64(s, 2, nowSeconds());
        if (sqlite3_step(s) != SQLITE_DONE) {
            say("adding a device", c->db());
            return std::nullopt;
        }
        // The last row id is kept per connection, so inserts on other connections cannot change it
        // while this one is held.
        return sqlite3_last_insert_rowid(c->db());
    }

    // False means the lookup failed. An unknown hash is a success with device set to 0.
    bool findDevice(const std::string& hash, int64_t& device) override {
        auto c = pool_.acquire();
        Stmt s = c ? c->stmt("SELECT id FROM devices WHERE token_hash = ?1") : Stmt();
        if (!s) return false;
        bindText(s, 1, hash);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            say("finding a device", c->db());
            return false;
        }
        device = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        return true;
    }

    // An unknown device matches no row, which still counts as success.
    bool setName(int64_t device, const std::string& name) override {
        auto c = pool_.acquire();
        Stmt s = c ? c->stmt("UPDATE devices SET name = ?2 WHERE id = ?1") : Stmt();
        if (!s) return false;
        sqlite3_bind_int64(s, 1, device);
        bindText(s, 2, name);
        if (sqlite3_step(s) == SQLITE_DONE) return true;
        say("setting a name", c->db());
        return false;
    }

    // Devices without a name get no entry in out. After a failure, out may hold the names read so
    // far.
    bool names(const std::vector<int64_t>& devices, std::unordered_map<int64_t, std::string>& out) override {
        auto c = pool_.acquire();
        if (!c) return false;
        for (int64_t d : devices) {
            Stmt s = c->stmt("SELECT name FROM devices WHERE id = ?1 AND name IS NOT NULL");
            if (!s) return false;
            sqlite3_bind_int64(s, 1, d);
            int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW)
                out[d] = columnText(s, 0);
            else if (rc != SQLITE_DONE)
                return say("reading names", c->db()), false;
        }
        return true;
    }

    // Holds writerMutex_ across both reads, so no commit of this record falls between them. The
    // callback runs under that lock and must not call back into a method that takes it.
    bool loadBests(const std::function<void(const BestRow&)>& each) override {
        std::lock_guard lock(writerMutex_);
        Stmt s = writer_->stmt("SELECT board, device, score, reached FROM bests");
        if (!s) return false;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            int board = boardIndex(columnText(s, 0));
            // Rows whose board name is not known are passed over.
            if (board >= 0)
                each({board, sqlite3_column_int64(s, 1), sqlite3_column_int(s, 2),
                      sqlite3_column_int64(s, 3)});
        }
        if (rc != SQLITE_DONE) return say("reading the bests", writer_->db()), false;
        Stmt v = writer_->stmt("SELECT board, device, score, reached, run FROM verified");
        if (!v) return false;
        while ((rc = sqlite3_step(v)) == SQLITE_ROW) {
            int board = boardIndex(columnText(v, 0));
            if (board >= 0)
                each({board, sqlite3_column_int64(v, 1), sqlite3_column_int(v, 2), sqlite3_column_int64(v, 3),
                      sqlite3_column_int64(v, 4)});
        }
        if (rc == SQLITE_DONE) return true;
        say("reading the verified bests", writer_->db());
        return false;
    }

    // Stores the run unless the device has already sent this client_id, then reads back the row
    // that is kept. Sent twice, the first call gives added true, the second false with the first
    // run's id, digest and state in out.
    bool addRun(const RunRow& run, const std::string& bytes, RunRow& out, bool& added) override {
        auto c = pool_.acquire();
        if (!c) return false;
        {
            Stmt s = c->stmt(
                "INSERT INTO runs (device, board, client_id, digest, bytes, state, created_at)"
                " VALUES (?1, ?2, ?3, ?4, ?5, 'verifying', ?6) ON CONFLICT (device, client_id) DO NOTHING");
            if (!s) return false;
            sqlite3_bind_int64(s, 1, run.device);
            bindText(s, 2, kBoards[size_t(run.board)]);
            bindText(s, 3, run.clientId);
            bindText(s, 4, run.digest);
            // STATIC avoids copying the replay; bytes must stay alive until the step below is
            // done.
            sqlite3_bind_blob(s, 5, bytes.data(), int(bytes.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 6, nowSeconds());
            if (sqlite3_step(s) != SQLITE_DONE) return say("storing a run", c->db()), false;
            // The insert changes one row when the run is new and none on a conflict.
            added = sqlite3_changes(c->db()) == 1;
        }
        Stmt s = c->stmt(
            "SELECT id, device, board, client_id, digest, state, score, reason FROM runs"
            " WHERE device = ?1 AND client_id = ?2");
        if (!s) return false;
        sqlite3_bind_int64(s, 1, run.device);
        bindText(s, 2, run.clientId);
        if (sqlite3_step(s) != SQLITE_ROW) return say("reading a run", c->db()), false;
        out = runRow(s);
        return true;
    }

    // The result tells whether the read worked, found whether there is such a run. When there is
    // none, out and bytes are left as they were.
    bool findRun(int64_t id, RunRow& out, bool& found, std::string* bytes) override {
        auto c = pool_.acquire();
        Stmt s = c ? c->stmt(
                         "SELECT id, device, board, client_id, digest, state, score, reason, bytes FROM runs"
                         " WHERE id = ?1")
                   : Stmt();
        if (!s) return false;
        sqlite3_bind_int64(s, 1, id);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return say("reading a run", c->db()), false;
        found = rc == SQLITE_ROW;
        if (!found) return true;
        out = runRow(s);
        if (bytes) {
            // An empty blob comes back as a null pointer, so its length is taken as 0.
            const void* blob = sqlite3_column_blob(s, 8);
            bytes->assign(static_cast<const char*>(blob), blob ? size_t(sqlite3_column_bytes(s, 8)) : 0);
        }
        return true;
    }

    bool verifyingRuns(std::vector<int64_t>& out) override {
        auto c = pool_.acquire();
        // The lowest id comes first, and start queues the runs in this order.
        Stmt s = c ? c->stmt("SELECT id FROM runs WHERE state = 'verifying' ORDER BY id") : Stmt();
        if (!s) return false;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s, 0));
        if (rc == SQLITE_DONE) return true;
        say("reading the runs verifying", c->db());
        return false;
    }

    // The verdict and the bests it raised go into one transaction, so a crash cannot leave one
    // without the other.
    bool finishRun(const RunRow& run, const std::vector<BestRow>& raised) override {
        std::lock_guard lock(writerMutex_);
        Conn& c = *writer_;
        if (!c.exec("BEGIN IMMEDIATE")) return false;
        // The state condition leaves a run that already has its verdict as it was.
        Stmt s = c.stmt(
            "UPDATE runs SET state = ?2, score = ?3, reason = ?4 WHERE id = ?1 AND state = 'verifying'");
        if (!s) return rollback(), false;
        sqlite3_bind_int64(s, 1, run.id);
        bindText(s, 2, runStateName(run.state));
        sqlite3_bind_int(s, 3, run.score);
        bindText(s, 4, run.reason);
        if (sqlite3_step(s) != SQLITE_DONE) return say("storing a verdict", c.db()), rollback(), false;
        for (const BestRow& b : raised) {
            // Overwrites the old best without comparing; the caller passes just the rows that
            // raise it.
            Stmt v = c.stmt(
                "INSERT INTO verified (board, device, score, reached, run) VALUES (?1, ?2, ?3, ?4, ?5)"
                " ON CONFLICT (board, device) DO UPDATE SET score = excluded.score, reached = "
                "excluded.reached,"
                " run = excluded.run");
            if (!v) return rollback(), false;
            bindText(v, 1, kBoards[size_t(b.board)]);
            sqlite3_bind_int64(v, 2, b.device);
            sqlite3_bind_int(v, 3, b.score);
            sqlite3_bind_int64(v, 4, b.reached);
            sqlite3_bind_int64(v, 5, b.run);
            if (sqlite3_step(v) != SQLITE_DONE)
                return say("storing a verified best", c.db()), rollback(), false;
        }
        // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail, so
        // it is rolled back.
        return c.exec("COMMIT") || (rollback(), false);
    }

    bool knownSubmissions(size_t, const std::vector<std::pair<int64_t, std::string>>& keys,
                          std::vector<std::optional<Answer>>& out) override {
        std::lock_guard lock(writerMutex_);
        // One place per key, in the same order; a key not found stays nullopt.
        out.assign(keys.size(), std::nullopt);
        for (size_t i = 0; i < keys.size(); ++i) {
            Stmt s = writer_->stmt(
                "SELECT board, score, best, rank, total FROM submissions WHERE device = ?1 AND id = ?2");
            if (!s) return false;
            sqlite3_bind_int64(s, 1, keys[i].first);
            bindText(s, 2, keys[i].second);
            int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW)
                out[i] =
                    Answer{boardIndex(columnText(s, 0)), sqlite3_column_int(s, 1), sqlite3_column_int(s, 2),
                           sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 4)};
            else if (rc != SQLITE_DONE)
                return say("reading submissions", writer_->db()), false;
        }
        return true;
    }

    Commit commit(size_t, const std::vector<Submitted>& answers, const std::vector<BestRow>& bests) override {
        std::lock_guard lock(writerMutex_);
        Conn& c = *writer_;
        // Taking the write lock here puts the wait for writes on pooled connections before the
        // first insert, not in the middle of the transaction.
        if (!c.exec("BEGIN IMMEDIATE")) return Commit::Failed;
        for (const Submitted& a : answers) {
            Stmt s = c.stmt(
                "INSERT INTO submissions (device, id, board, score, best, rank, total)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            if (!s) return rollback();
            sqlite3_bind_int64(s, 1, a.device);
            bindText(s, 2, a.id);
            bindText(s, 3, kBoards[size_t(a.answer.board)]);
            sqlite3_bind_int(s, 4, a.answer.score);
            sqlite3_bind_int(s, 5, a.answer.best);
            sqlite3_bind_int64(s, 6, a.answer.rank);
            sqlite3_bind_int64(s, 7, a.answer.total);
            int rc = sqlite3_step(s);
            // The pair (device, id) is the primary key, so an id kept before stops the insert.
            // Inserts made earlier in the loop are undone too: with three answers and the second
            // already known, the first is not kept either. The comma drops rollback's Failed and
            // returns Resent.
            if (rc == SQLITE_CONSTRAINT) return rollback(), Commit::Resent;
            if (rc != SQLITE_DONE) return say("storing a submission", c.db()), rollback();
        }
        for (const BestRow& b : bests) {
            Stmt s = c.stmt(
                "INSERT INTO bests (board, device, score, reached) VALUES (?1, ?2, ?3, ?4)"
                " ON CONFLICT (board, device) DO UPDATE SET score = excluded.score, reached = "
                "excluded.reached");
            if (!s) return rollback();
            bindText(s, 1, kBoards[size_t(b.board)]);
            sqlite3_bind_int64(s, 2, b.device);
            sqlite3_bind_int(s, 3, b.score);
            sqlite3_bind_int64(s, 4, b.reached);
            if (sqlite3_step(s) != SQLITE_DONE) return say("storing a best", c.db()), rollback();
        }
        return c.exec("COMMIT") ? Commit::Done : rollback();
    }

private:
    // Returns Failed so that callers can undo and return in one step. The result of ROLLBACK is
    // ignored, as SQLite ends the transaction by itself after some errors and the statement then
    // has nothing to undo.
    Commit rollback() {
        sqlite3_exec(writer_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
        return Commit::Failed;
    }

    // Declared before pool_, whose function for opening connections reads it.
    std::string file_;
    std::mutex writerMutex_;  // the writer's connection: the writer thread, and start's load
    std::unique_ptr<Conn> writer_;
    Pool<Conn> pool_;
};

}  // namespace

std::unique_ptr<Record> openSqlite(const std::string& file, size_t readers) {
    std::unique_ptr<Conn> writer = Conn::open(file);
    // The schema is brought up to date before the record and its pool exist, so pooled connections
    // meet the finished tables.
    if (!writer || !migrate(*writer)) return nullptr;
    return std::make_unique<SqliteRecord>(file, std::move(writer), readers);
}

}  // namespace board
