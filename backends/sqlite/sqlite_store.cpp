#include "backends/sqlite/sqlite_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>

#include "backends/sqlite/sqlite_memory.h"
#include "platform/diag.h"
#include "platform/format.h"

namespace fs = std::filesystem;

namespace tb {

namespace {

constexpr std::string_view kArea = "settings";
constexpr const char* kFileName = "settings.sqlite3";
constexpr int kSchemaVersion = 1;
// At open, before any frame: long enough to ride out the sqlite3 shell or a
// backup holding the lock. In play no commit waits for a lock at all.
constexpr int kBusyTimeoutMs = 1000;
// Frames until a commit that could not save tries again on its own: a full disk
// or a read-only file is looked at every couple of seconds.
constexpr int kRetryFrames = 120;
// At open, another copy of the game setting the file up can hold it longer, or
// make SQLite give up at once to break a deadlock: try again for this long.
constexpr auto kOpenWait = std::chrono::seconds(5);
constexpr auto kOpenRetryPause = std::chrono::milliseconds(50);
constexpr std::string_view kInMemory = "; settings are kept in memory this session";
constexpr std::string_view kUntilWritable = "; changes are kept in memory until it can be written";

// The file's whole schema, the leaderboard's table included, so that it is
// checked and made in one place before anything is written.
constexpr const char* kPrefsColumns = "key TEXT 0 1, value INTEGER 1 0";
constexpr const char* kBoardColumns =
    "board TEXT 0 1, best INTEGER 1 0, submissions INTEGER 1 0, updated_at TEXT 1 0";
constexpr const char* kTextsColumns = "key TEXT 0 1, value TEXT 1 0";
constexpr const char* kCreateSql =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS prefs(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS leaderboard(board TEXT PRIMARY KEY, best INTEGER NOT NULL,"
    " submissions INTEGER NOT NULL, updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS texts(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "PRAGMA user_version = 1;"
    "COMMIT;";

constexpr const char* kGetSql = "SELECT value FROM prefs WHERE key = ?1";
constexpr const char* kListSql = "SELECT key, value FROM prefs WHERE key IS NOT NULL";
// A key already there takes the plain update, the cheaper statement for SQLite
// to run: most writes in play raise a best that exists.
constexpr const char* kUpdateSql = "UPDATE prefs SET value = ?2 WHERE key = ?1";
constexpr const char* kPutSql =
    "INSERT INTO prefs(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
// A rising key takes a value only above the one in the file, read inside the
// same transaction, so two processes on one file cannot lower it. What is no
// number at all (text, a blob) is no best and gives way to one. The usual
// case, a lower number, is tested first: the type is looked at only when
// that fails (an OR's result does not hang on its order, nulls included).
constexpr const char* kRaiseSql =
    "UPDATE prefs SET value = ?2 WHERE key = ?1 AND (value < ?2 OR typeof(value) NOT IN ('integer', 'real'))";
constexpr const char* kInsertNewSql = "INSERT OR IGNORE INTO prefs(key, value) VALUES(?1, ?2)";
// The same two updates of a row written before, found by the rowid it had
// then: the table's own seek, cheaper than the key's index. The key is
// checked too, so a row gone or moved since matches nothing and the write
// takes the keyed way above.
constexpr const char* kUpdateAtSql = "UPDATE prefs SET value = ?2 WHERE rowid = ?3 AND key = ?1";
constexpr const char* kRaiseAtSql =
    "UPDATE prefs SET value = ?2 WHERE rowid = ?3 AND key = ?1"
    " AND (value < ?2 OR typeof(value) NOT IN ('integer', 'real'))";
constexpr const char* kRowidSql = "SELECT rowid FROM prefs WHERE key = ?1";

bool isDamage(int rc) {
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

bool isBusy(int rc) {
    rc &= 0xff;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// Runs one statement and hands back the first column of its first row as text.
int firstRow(sqlite3* db, const char* sql, std::string& out) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            out = text ? text : "";
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            out.clear();
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

// Leaves a shared statement ready for the next call, and drops the borrowed key.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

void bindKey(sqlite3_stmt* stmt, std::string_view key) {
    // A null pointer would bind SQL NULL, so an empty view still needs a real one.
    sqlite3_bind_text64(stmt, 1, key.empty() ? "" : key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// One run of a statement that returns no rows: SQLITE_OK or the error.
int run(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// A write binds every parameter its statement has before each step (the
// rowid for the two that take one), and nothing reads a binding after the
// reset: the key it borrowed need not be dropped.
int run(sqlite3_stmt* stmt, std::string_view key, int32_t value, int64_t rowid = 0) {
    bindKey(stmt, key);
    sqlite3_bind_int(stmt, 2, value);
    if (rowid) sqlite3_bind_int64(stmt, 3, rowid);
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The rowid of `key`'s row, 0 when there is none.
int64_t rowidOf(sqlite3_stmt* stmt, std::string_view key) {
    ResetOnExit reset{stmt};
    bindKey(stmt, key);
    return sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
}

// A stored value the game can use: an integer within int32.
bool asInt32(sqlite3_stmt* stmt, int column, int32_t& out) {
    if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return false;
    sqlite3_int64 v = sqlite3_column_int64(stmt, column);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

// A stored value as a message shows it: short, and printable whatever the file holds.
std::string describe(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(stmt, column));
        case SQLITE_FLOAT: {
            std::string out;
            appendShortest(out, sqlite3_column_double(stmt, column));
            return out;
        }
        case SQLITE_TEXT: {
            constexpr int kShown = 40;
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            int n = sqlite3_column_bytes(stmt, column);
            std::string out = "the text '";
            appendEscaped(out, std::string_view(p, size_t(std::min(n, kShown))));
            return out + (n > kShown ? "'..." : "'");
        }
        case SQLITE_BLOB: return "a blob of " + std::to_string(sqlite3_column_bytes(stmt, column)) + " bytes";
        default: return "null";
    }
}

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// False only for a file with content that is not SQLite's: an empty or missing
// file is a new store, and one we cannot read is left for SQLite to report.
bool looksLikeDatabase(const std::string& path) {
    static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    char head[sizeof kMagic] = {};
    in.read(head, sizeof head);
    return in.gcount() == 0 || std::equal(head, head + sizeof head, kMagic);
}

// The file keeps the online board's token: its owner's alone. SQLite gives its
// -wal and -shm the file's own mode, so a file made here first makes them so too.
void ownerOnly(const std::string& path) {
    for (const char* part : {"", "-wal", "-shm"}) {
        std::string name = path + part;
        if (*part == '\0') {
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                continue;
            }
        }
        // Made by an earlier build: others lose their access, the owner keeps theirs (a
        // file made read-only stays so).
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(name.c_str(), st.st_mode & 0600);
    }
}

bool present(const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(name, ec));
}

// Moves the file and its -wal and -shm to a name no earlier broken file holds.
// The companions go first: a stale -wal next to a fresh file would be replayed into it.
bool moveAside(const std::string& path, std::string& aside, std::string& why) {
    static constexpr const char* kParts[] = {"-wal", "-shm", ""};
    const std::string base = path + ".broken-" + utcStamp();
    aside.clear();
    for (int n = 1; n < 1000 && aside.empty(); ++n) {
        std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        bool taken = false;
        for (const char* part : kParts) taken = taken || present(name + part);
        if (!taken) aside = name;
    }
    if (aside.empty()) {
        why = "every name for it is taken";
        return false;
    }
    for (const char* part : kParts) {
        if (!present(path + part)) continue;
        std::error_code ec;
        fs::rename(path + part, aside + part, ec);
        if (ec) {
            why = ec.message();
            return false;
        }
    }
    return true;
}

// A URI for SQLite that opens `path` as a file nobody writes to: no -shm is
// needed, which a folder that cannot be written does not let SQLite make.
std::string immutableUri(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            uri += char(c);
        } else {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            uri += esc;
        }
    }
    return uri + "?immutable=1";
}

// What a look at the file found, before anything is written to it.
struct Shape {
    long long version = 0;
    bool wal = false;
    bool prefs = false;
    bool board = false;
    bool texts = false;
};

enum class Look { Ours, Busy, Damaged, Newer, Foreign, Unreadable };

// Reads the file's version, its tables' columns and its integrity; writes nothing.
Look inspect(sqlite3* db, Shape& shape, std::string& why) {
    auto failed = [&](int rc) {
        why = sqlite3_errmsg(db);
        if (isBusy(rc)) return Look::Busy;
        return isDamage(rc) ? Look::Damaged : Look::Unreadable;
    };
    std::string text;
    int rc;
    if ((rc = firstRow(db, "PRAGMA user_version", text)) != SQLITE_OK) return failed(rc);
    std::from_chars(text.data(), text.data() + text.size(), shape.version);
    if (shape.version > kSchemaVersion) {
        why = "has schema version " + text + ", newer than this game's " + std::to_string(kSchemaVersion);
        return Look::Newer;
    }

    struct Table {
        const char* name;
        const char* columns;
        bool* found;
    };
    for (const Table& t : {Table{"prefs", kPrefsColumns, &shape.prefs}, Table{"leaderboard", kBoardColumns, &shape.board},
                           Table{"texts", kTextsColumns, &shape.texts}}) {
        std::string sql =
            "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || pk, ', ')"
            " FROM pragma_table_info('" + std::string(t.name) + "')";
        if ((rc = firstRow(db, sql.c_str(), text)) != SQLITE_OK) return failed(rc);
        *t.found = !text.empty();
        if (*t.found && text != t.columns) {
            why = std::string("its table ") + t.name + " has the columns (" + text + "), not this game's";
            return Look::Foreign;
        }
    }
    if (shape.version == 0) {
        // Every file of ours has its version set: tables without one are another program's.
        if ((rc = firstRow(db,
                           "SELECT group_concat(name, ', ') FROM sqlite_schema WHERE type = 'table'"
                           " AND name NOT IN ('prefs', 'leaderboard', 'texts') AND name NOT LIKE 'sqlite!_%' ESCAPE '!'",
                           text)) != SQLITE_OK)
            return failed(rc);
        if (!text.empty()) {
            why = "it holds another program's tables (" + text + ")";
            return Look::Foreign;
        }
    }

    if ((rc = firstRow(db, "PRAGMA quick_check", text)) != SQLITE_OK) return failed(rc);
    if (text != "ok") {
        for (char& c : text)
            if (c == '\n') c = ' ';
        why = text;
        return Look::Damaged;
    }
    if ((rc = firstRow(db, "PRAGMA journal_mode", text)) != SQLITE_OK) return failed(rc);
    shape.wal = text == "wal";
    return Look::Ours;
}

// Makes what the look found missing, and nothing else: a file that is already
// set up is not written to at open, so a full disk still lets it be read.
int setUp(sqlite3* db, const Shape& shape, std::string& why) {
    std::string text;
    int rc;
    // A new file takes the smallest pages: it holds a handful of rows, and
    // each commit writes whole pages to the log, checksummed. Set before the
    // log is, which fixes the size; a file made before keeps its own.
    if (!shape.wal && !shape.prefs && !shape.board && !shape.texts && shape.version == 0)
        sqlite3_exec(db, "PRAGMA page_size = 512", nullptr, nullptr, nullptr);
    // WAL lets the sqlite3 shell read while the game writes; NORMAL is still
    // crash-safe in WAL mode, and only a power cut can lose the last writes.
    if (!shape.wal) {
        if ((rc = firstRow(db, "PRAGMA journal_mode = WAL", text)) != SQLITE_OK) {
            why = sqlite3_errmsg(db);
            return rc;
        }
        if (text != "wal") {
            why = "cannot switch to write-ahead logging";
            return SQLITE_READONLY;
        }
    }
    if ((rc = sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr)) != SQLITE_OK) {
        why = sqlite3_errmsg(db);
        return rc;
    }
    if (shape.prefs && shape.board && shape.texts && shape.version == kSchemaVersion) return SQLITE_OK;
    if ((rc = sqlite3_exec(db, kCreateSql, nullptr, nullptr, nullptr)) != SQLITE_OK) {
        why = sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return rc;
}

bool prepare(sqlite3* db, std::initializer_list<std::pair<const char*, sqlite3_stmt**>> list) {
    for (auto [sql, stmt] : list)
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) return false;
    return true;
}

}  // namespace

std::string defaultDataDir() {
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return (fs::path(xdg) / "tembrilo").string();
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    if (home.empty()) return {};
    return (fs::path(home) / ".local" / "share" / "tembrilo").string();
}

std::unique_ptr<SqliteStore> SqliteStore::open(const std::string& dataDir, std::vector<std::string> risingKeys) {
    // Before SQLite first starts, so that none of its memory comes from the heap
    // in play. Too late when something else started it: it keeps its own.
    sqlitememory::install();
    std::unique_ptr<SqliteStore> store(new SqliteStore(std::move(risingKeys)));
    if (dataDir.empty()) {
        diag(kArea, std::string("no data folder to keep settings in").append(kInMemory));
        return store;
    }
    store->path_ = (fs::path(dataDir) / kFileName).string();
    const std::string& path = store->path_;

    std::error_code ec;
    fs::create_directories(dataDir, ec);
    if (ec) {
        diag(kArea, "cannot create data folder " + dataDir + ": " + ec.message() + std::string(kInMemory));
        return store;
    }

    Connection c;
    std::string why;
    Connect result = store->connectWaiting(c, why);
    if (result == Connect::Damaged) {
        std::string aside, moveWhy;
        if (!moveAside(path, aside, moveWhy)) {
            diag(kArea, path + " is damaged (" + why + ") and cannot be moved aside: " + moveWhy +
                            std::string(kInMemory));
            return store;
        }
        diag(kArea, path + " is damaged (" + why + "); moved it to " + aside + " and started fresh settings");
        result = store->connectWaiting(c, why);
    }

    switch (result) {
        case Connect::Ready: store->use(c, Mode::File); break;
        case Connect::ReadOnly:
            store->use(c, Mode::ReadOnly);
            diag(kArea, "cannot write " + path + " (" + why + "); its settings are read" + std::string(kUntilWritable));
            break;
        case Connect::Busy:
            diag(kArea, path + " stays locked by another program (" + why + ")" + std::string(kUntilWritable));
            break;
        case Connect::CannotOpen:
            diag(kArea, "cannot open " + path + ": " + why + std::string(kUntilWritable));
            break;
        case Connect::Newer:
            diag(kArea, path + " " + why + ", left untouched" + std::string(kInMemory));
            return store;
        case Connect::Foreign:
            diag(kArea, "cannot use " + path + ": " + why + "; left untouched" + std::string(kInMemory));
            return store;
        case Connect::Damaged:
            diag(kArea, "cannot use " + path + ": " + why + std::string(kInMemory));
            return store;
    }
    // Read-only, locked or not openable now: a later commit tries the file again.
    store->canRetry_ = result != Connect::Ready;
    store->failing_ = store->canRetry_;
    return store;
}

SqliteStore::Connect SqliteStore::connectWaiting(Connection& c, std::string& why) const {
    const auto deadline = std::chrono::steady_clock::now() + kOpenWait;
    for (;;) {
        Connect result = connect(c, kBusyTimeoutMs, why);
        if (result != Connect::Busy || std::chrono::steady_clock::now() >= deadline) return result;
        std::this_thread::sleep_for(kOpenRetryPause);
    }
}

namespace {

// Opens the file and looks at it. When it cannot be read for writing (a folder
// that cannot be written keeps SQLite from making the -shm it reads a WAL file
// with), it is read as a file that nobody writes.
Look openAndLook(const std::string& path, sqlite3*& db, int busyMs, Shape& shape, std::string& why) {
    // The connection is the game thread's alone (the checkpointer has its
    // own), so SQLite need not lock it around every call.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        return isBusy(rc) ? Look::Busy : Look::Unreadable;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyMs);
    Look look = inspect(db, shape, why);
    if (look != Look::Unreadable) return look;

    const std::string unreadable = why;
    sqlite3_close_v2(db);
    rc = sqlite3_open_v2(immutableUri(path).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                         nullptr);
    look = rc == SQLITE_OK ? inspect(db, shape, why) : Look::Unreadable;
    if (look == Look::Ours || look == Look::Unreadable) why = unreadable;
    return look;
}

}  // namespace

// Leaves `c` open for Ready and ReadOnly, closed otherwise.
SqliteStore::Connect SqliteStore::connect(Connection& c, int busyMs, std::string& why) const {
    why.clear();
    // SQLite deletes the -wal beside a file too short to be a database, so junk
    // is caught before SQLite looks; the -wal may tell what wrote the junk.
    if (!looksLikeDatabase(path_)) {
        why = "file is not a database";
        return Connect::Damaged;
    }
    ownerOnly(path_);
    auto fail = [&](Connect result) {
        c.close();
        return result;
    };
    Shape shape;
    auto readOnly = [&] {
        // Nothing to read without the table: as good as no file.
        if (shape.prefs && prepare(c.db, {{kGetSql, &c.get}, {kListSql, &c.list}})) return Connect::ReadOnly;
        if (why.empty()) why = "it holds no settings yet";
        return fail(Connect::CannotOpen);
    };
    switch (openAndLook(path_, c.db, busyMs, shape, why)) {
        case Look::Ours: break;
        case Look::Busy: return fail(Connect::Busy);
        case Look::Damaged: return fail(Connect::Damaged);
        case Look::Newer: return fail(Connect::Newer);
        case Look::Foreign: return fail(Connect::Foreign);
        case Look::Unreadable: return fail(Connect::CannotOpen);
    }
    if (sqlite3_db_readonly(c.db, "main") != 0) {
        if (why.empty()) why = "the file is read-only";
        return readOnly();
    }
    int rc = setUp(c.db, shape, why);
    if (isBusy(rc)) return fail(Connect::Busy);
    if (isDamage(rc)) return fail(Connect::Damaged);
    // Say, a full disk: what was already there can still be read.
    if (rc != SQLITE_OK) return readOnly();
    if (!prepare(c.db, {{kGetSql, &c.get},
                        {kListSql, &c.list},
                        {kUpdateSql, &c.update},
                        {kPutSql, &c.put},
                        {kRaiseSql, &c.raise},
                        {kInsertNewSql, &c.insertNew},
                        {kUpdateAtSql, &c.updateAt},
                        {kRaiseAtSql, &c.raiseAt},
                        {kRowidSql, &c.rowidOf},
                        // Deferred: a commit's first statement always writes, and takes
                        // the write lock as IMMEDIATE would.
                        {"BEGIN", &c.begin},
                        {"COMMIT", &c.commit},
                        {"ROLLBACK", &c.rollback}})) {
        why = sqlite3_errmsg(c.db);
        return fail(Connect::CannotOpen);
    }
    // A lock held elsewhere fails the commit at once; it is tried again next frame.
    sqlite3_busy_timeout(c.db, 0);
    return Connect::Ready;
}

void SqliteStore::Connection::close() {
    for (sqlite3_stmt** stmt :
         {&get, &list, &update, &put, &raise, &insertNew, &updateAt, &raiseAt, &rowidOf, &begin, &commit, &rollback}) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    // close_v2 waits for statements other tables still hold on this connection.
    sqlite3_close_v2(db);
    db = nullptr;
}

void SqliteStore::use(Connection& c, Mode mode) {
    Connection old = conn_;
    conn_ = c;
    c = Connection{};
    mode_ = mode;
    // Checkpoints happen off the game's thread: a commit never syncs the disk.
    if (mode == Mode::File) {
        sqlite3_wal_autocheckpoint(conn_.db, 0);
        if (!checkpointer_) checkpointer_ = std::make_unique<WalCheckpointer>(path_);
    }
    for (Table* t : tables_) t->attach(conn_.db);
    old.close();
}

void SqliteStore::reconnect(bool patient) {
    Connection c;
    std::string why;
    // In play one quick try: a lock is waited out by trying at a later commit.
    Connect result = patient ? connectWaiting(c, why) : connect(c, 0, why);
    if (result != Connect::Ready) {
        c.close();
        return;
    }
    use(c, Mode::File);
    canRetry_ = false;
}

SqliteStore::~SqliteStore() {
    commit(true);
    // Its connection goes first: the last one closed folds the WAL in.
    checkpointer_.reset();
    for (Table* t : tables_) t->attach(nullptr);
    conn_.close();
}

void SqliteStore::join(Table& table) {
    tables_.push_back(&table);
    table.attach(conn_.db);
}

void SqliteStore::leave(Table& table) {
    tables_.erase(std::remove(tables_.begin(), tables_.end(), &table), tables_.end());
    table.attach(nullptr);
}

void SqliteStore::endOfFrame() {
    bool any = writes_.queued();
    for (const Table* t : tables_) any = any || t->hasQueued();
    // What a commit could not save is tried again on its own, so that a kill
    // after the lock or the disk frees up loses nothing.
    if (retryIn_ > 0 && --retryIn_ == 0) any = true;
    if (any) commit();
}

void SqliteStore::commit(bool patient) {
    bool pending = writes_.queued() || writes_.unsaved();
    for (Table* t : tables_) pending = pending || t->hasQueued() || t->hasUnsaved();
    if (!pending) return;
    if (mode_ != Mode::File && canRetry_) reconnect(patient);
    bool saved = false, busy = false;
    if (mode_ == Mode::File) {
        // Only a patient commit waits: the clock is read for it alone.
        const auto deadline = patient ? std::chrono::steady_clock::now() + kOpenWait
                                      : std::chrono::steady_clock::time_point();
        int rc = transact();
        // A WAL that could not be reset may be what filled the disk: fold it
        // into the file and give the space back, then try once more.
        if ((rc & 0xff) == SQLITE_FULL && checkpoint()) rc = transact();
        while (patient && isBusy(rc) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kOpenRetryPause);
            rc = transact();
        }
        saved = rc == SQLITE_OK;
        busy = isBusy(rc);
        if (saved && checkpointer_) checkpointer_->wrote();
    }
    settle(saved);
    // Asking for a lock again costs nothing; writing to a full disk does.
    retryIn_ = saved ? 0 : busy ? 1 : kRetryFrames;
}

int SqliteStore::transact() {
    int rc = run(conn_.begin);
    const std::vector<PendingWrites::Entry>& entries = writes_.entries();
    if (rowids_.size() < entries.size()) rowids_.resize(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i)
        if (rc == SQLITE_OK && entries[i].state != PendingWrites::State::Clean) rc = writeEntry(entries[i], rowids_[i]);
    for (Table* t : tables_)
        if (rc == SQLITE_OK) rc = t->writeQueued();
    if (rc == SQLITE_OK) rc = run(conn_.commit);
    if (rc != SQLITE_OK) {
        error_ = sqlite3_errmsg(conn_.db);
        if (!sqlite3_get_autocommit(conn_.db)) run(conn_.rollback);
    }
    return rc;
}

int SqliteStore::writeEntry(const PendingWrites::Entry& e, int64_t& rowid) {
    int rc;
    if (rowid) {
        rc = run(e.rising ? conn_.raiseAt : conn_.updateAt, e.key, e.value, rowid);
        if (rc != SQLITE_OK || sqlite3_changes(conn_.db) > 0) return rc;
    }
    rc = run(e.rising ? conn_.raise : conn_.update, e.key, e.value);
    if (rc == SQLITE_OK && sqlite3_changes(conn_.db) == 0) rc = run(e.rising ? conn_.insertNew : conn_.put, e.key, e.value);
    if (rc == SQLITE_OK) rowid = rowidOf(conn_.rowidOf, e.key);
    return rc;
}

bool SqliteStore::checkpoint() {
    return sqlite3_wal_checkpoint_v2(conn_.db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

void SqliteStore::settle(bool saved) {
    const PendingWrites::Entry* first = nullptr;
    for (PendingWrites::Entry& e : writes_.entries()) {
        if (e.state == PendingWrites::State::Clean) continue;
        if (!first) first = &e;
        writes_.settle(e, saved, listener_);
    }
    writes_.committed();
    if (saved && failing_) {
        failing_ = false;
        diag(kArea, "saving to " + path_ + " works again; unsaved changes are saved");
    } else if (!saved && first && !failing_ && mode_ == Mode::File) {
        // One line per run of failures: a full disk would otherwise report every frame.
        failing_ = true;
        diag(kArea, "cannot save \"" + first->key + "\" to " + path_ + ": " + error_ +
                        "; keeping unsaved changes in memory");
    }
    std::string_view error = !saved && mode_ == Mode::File ? std::string_view(error_) : std::string_view();
    for (Table* t : tables_) t->settled(saved, error);
}

bool SqliteStore::read(std::string_view key, int32_t& value) {
    if (!conn_.get) return false;
    ResetOnExit reset{conn_.get};
    bindKey(conn_.get, key);
    int rc = sqlite3_step(conn_.get);
    if (rc == SQLITE_ROW) {
        if (asInt32(conn_.get, 0, value)) return true;
        reportInvalid(key, conn_.get, 0);
        return false;
    }
    if (rc != SQLITE_DONE)
        diag(kArea, "cannot read \"" + std::string(key) + "\" from " + path_ + ": " + sqlite3_errmsg(conn_.db));
    return false;
}

// Written by hand or by something else: said once, and left for a write to replace.
void SqliteStore::reportInvalid(std::string_view key, sqlite3_stmt* stmt, int column) {
    if (std::find(reported_.begin(), reported_.end(), key) != reported_.end()) return;
    reported_.emplace_back(key);
    diag(kArea, "\"" + std::string(key) + "\" in " + path_ + " holds " + describe(stmt, column) +
                    ", not a 32-bit integer; read as missing and kept until " +
                    (writes_.rising(key) ? "a higher best replaces it" : "it is written"));
}

int32_t SqliteStore::getInt(std::string_view key, int32_t fallback) {
    return writes_.get(key, fallback, [this](std::string_view k, int32_t& v) { return read(k, v); });
}

void SqliteStore::setInt(std::string_view key, int32_t value) { writes_.set(key, value); }

bool SqliteStore::hasKey(std::string_view key) {
    return writes_.has(key, [this](std::string_view k, int32_t& v) { return read(k, v); });
}

std::vector<std::pair<std::string, int32_t>> SqliteStore::all() {
    std::map<std::string, int32_t, std::less<>> merged;
    if (conn_.list) {
        ResetOnExit reset{conn_.list};
        int rc;
        while ((rc = sqlite3_step(conn_.list)) == SQLITE_ROW) {
            auto* key = static_cast<const char*>(sqlite3_column_blob(conn_.list, 0));
            std::string k(key ? key : "", static_cast<size_t>(sqlite3_column_bytes(conn_.list, 0)));
            int32_t value = 0;
            if (asInt32(conn_.list, 1, value))
                merged.insert_or_assign(std::move(k), value);
            else
                reportInvalid(k, conn_.list, 1);
        }
        if (rc != SQLITE_DONE) diag(kArea, "cannot list settings in " + path_ + ": " + sqlite3_errmsg(conn_.db));
    }
    return writes_.over(std::move(merged));
}

}  // namespace tb
