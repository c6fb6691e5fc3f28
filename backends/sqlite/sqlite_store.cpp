#include "backends/sqlite/sqlite_store.h"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/diag.h"

namespace fs = std::filesystem;

namespace tb {

namespace {

constexpr std::string_view kArea = "settings";
constexpr const char* kFileName = "settings.sqlite3";
constexpr int kSchemaVersion = 1;
// Long enough to ride out the sqlite3 shell or a backup holding the lock,
// short enough that a stuck lock does not freeze the game for long.
constexpr int kBusyTimeoutMs = 1000;
constexpr std::string_view kInMemory = "; settings are kept in memory this session";

// Values outside int32 or of another type (written by hand, say) count as absent.
constexpr const char* kGetSql =
    "SELECT value FROM prefs WHERE key = ?1"
    " AND typeof(value) = 'integer' AND value BETWEEN -2147483648 AND 2147483647";
constexpr const char* kListSql =
    "SELECT key, value FROM prefs WHERE key IS NOT NULL"
    " AND typeof(value) = 'integer' AND value BETWEEN -2147483648 AND 2147483647";
// A key already there takes the plain update, the cheaper statement for SQLite
// to run: most writes in play raise a best that exists.
constexpr const char* kUpdateSql = "UPDATE prefs SET value = ?2 WHERE key = ?1";
constexpr const char* kPutSql =
    "INSERT INTO prefs(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

bool isDamage(int rc) {
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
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

std::unique_ptr<SqliteStore> SqliteStore::open(const std::string& dataDir) {
    std::unique_ptr<SqliteStore> store(new SqliteStore);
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

    std::string why;
    switch (store->connect(why)) {
        case Connect::Ready: return store;
        case Connect::Newer:
            diag(kArea, path + " " + why + ", left untouched" + std::string(kInMemory));
            return store;
        case Connect::Unusable:
            diag(kArea, "cannot use " + path + ": " + why + std::string(kInMemory));
            return store;
        case Connect::Damaged: break;
    }

    std::string aside, moveWhy;
    if (!moveAside(path, aside, moveWhy)) {
        diag(kArea, path + " is damaged (" + why + ") and cannot be moved aside: " + moveWhy +
                        std::string(kInMemory));
        return store;
    }
    diag(kArea, path + " is damaged (" + why + "); moved it to " + aside + " and started fresh settings");
    if (store->connect(why) != Connect::Ready)
        diag(kArea, "cannot use " + path + ": " + why + std::string(kInMemory));
    return store;
}

SqliteStore::~SqliteStore() { disconnect(); }

SqliteStore::Connect SqliteStore::connect(std::string& why) {
    // On failure: the reason in `why`, and no connection left behind.
    auto fail = [&](Connect result, std::string reason) {
        why = std::move(reason);
        disconnect();
        return result;
    };
    auto failRc = [&](int rc) {
        return fail(isDamage(rc) ? Connect::Damaged : Connect::Unusable, sqlite3_errmsg(db_));
    };

    // SQLite deletes the -wal beside a file too short to be a database, so junk
    // is caught before SQLite looks; the -wal may tell what wrote the junk.
    if (!looksLikeDatabase(path_)) return fail(Connect::Damaged, "file is not a database");

    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) return fail(Connect::Unusable, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);

    // Everything before the journal switch only reads: a newer file must stay as it is.
    std::string text;
    if ((rc = firstRow(db_, "PRAGMA user_version", text)) != SQLITE_OK) return failRc(rc);
    long long version = 0;
    std::from_chars(text.data(), text.data() + text.size(), version);
    if (version > kSchemaVersion)
        return fail(Connect::Newer, "has schema version " + text + ", newer than this game's " +
                                        std::to_string(kSchemaVersion));

    if ((rc = firstRow(db_, "PRAGMA quick_check", text)) != SQLITE_OK) return failRc(rc);
    if (text != "ok") {
        for (char& c : text)
            if (c == '\n') c = ' ';
        return fail(Connect::Damaged, text);
    }

    // WAL lets the sqlite3 shell read while the game writes; NORMAL is still
    // crash-safe in WAL mode, and only a power cut can lose the last writes.
    if ((rc = firstRow(db_, "PRAGMA journal_mode = WAL", text)) != SQLITE_OK) return failRc(rc);
    if (text != "wal") return fail(Connect::Unusable, "cannot switch to write-ahead logging");
    if ((rc = sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return failRc(rc);

    rc = sqlite3_exec(db_,
                      "BEGIN IMMEDIATE;"
                      "CREATE TABLE IF NOT EXISTS prefs(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
                      "PRAGMA user_version = 1;"
                      "COMMIT;",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        std::string reason = sqlite3_errmsg(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail(isDamage(rc) ? Connect::Damaged : Connect::Unusable, reason);
    }

    for (auto [sql, stmt] : {std::pair{kGetSql, &get_}, std::pair{kPutSql, &put_},
                             std::pair{kListSql, &list_}, std::pair{kUpdateSql, &update_}}) {
        rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
        if (rc != SQLITE_OK) return failRc(rc);
    }
    return Connect::Ready;
}

void SqliteStore::disconnect() {
    for (sqlite3_stmt** stmt : {&get_, &put_, &list_, &update_}) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    // close_v2 waits for statements other tables still hold on this connection.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteStore::read(std::string_view key, int32_t& value) {
    ResetOnExit reset{get_};
    bindKey(get_, key);
    int rc = sqlite3_step(get_);
    if (rc == SQLITE_ROW) {
        value = sqlite3_column_int(get_, 0);
        return true;
    }
    if (rc != SQLITE_DONE)
        diag(kArea, "cannot read \"" + std::string(key) + "\" from " + path_ + ": " + sqlite3_errmsg(db_));
    return false;
}

bool SqliteStore::write(std::string_view key, int32_t value) {
    {
        ResetOnExit reset{update_};
        bindKey(update_, key);
        sqlite3_bind_int(update_, 2, value);
        if (sqlite3_step(update_) == SQLITE_DONE && sqlite3_changes(db_) == 1) return true;
    }
    ResetOnExit reset{put_};
    bindKey(put_, key);
    sqlite3_bind_int(put_, 2, value);
    if (sqlite3_step(put_) == SQLITE_DONE) return true;
    // One line per run of failures: a full disk would otherwise report every frame.
    if (!writeFailing_)
        diag(kArea, "cannot save \"" + std::string(key) + "\" to " + path_ + ": " + sqlite3_errmsg(db_) +
                        "; keeping unsaved changes in memory");
    writeFailing_ = true;
    return false;
}

void SqliteStore::flushPending() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (!write(it->first, it->second)) return;
        it = pending_.erase(it);
    }
    if (writeFailing_) {
        writeFailing_ = false;
        diag(kArea, "saving to " + path_ + " works again; unsaved changes are saved");
    }
}

int32_t SqliteStore::getInt(std::string_view key, int32_t fallback) {
    if (auto it = pending_.find(key); it != pending_.end()) return it->second;
    int32_t value = 0;
    return db_ && read(key, value) ? value : fallback;
}

void SqliteStore::setInt(std::string_view key, int32_t value) {
    if (!db_ || !write(key, value)) {
        pending_.insert_or_assign(std::string(key), value);
        return;
    }
    if (auto it = pending_.find(key); it != pending_.end()) pending_.erase(it);
    if (!pending_.empty() || writeFailing_) flushPending();
}

bool SqliteStore::hasKey(std::string_view key) {
    int32_t value = 0;
    return pending_.find(key) != pending_.end() || (db_ && read(key, value));
}

std::vector<std::pair<std::string, int32_t>> SqliteStore::all() {
    std::map<std::string, int32_t, std::less<>> merged;
    if (db_) {
        ResetOnExit reset{list_};
        int rc;
        while ((rc = sqlite3_step(list_)) == SQLITE_ROW) {
            auto* key = static_cast<const char*>(sqlite3_column_blob(list_, 0));
            std::string k(key ? key : "", static_cast<size_t>(sqlite3_column_bytes(list_, 0)));
            merged.insert_or_assign(std::move(k), sqlite3_column_int(list_, 1));
        }
        if (rc != SQLITE_DONE) diag(kArea, "cannot list settings in " + path_ + ": " + sqlite3_errmsg(db_));
    }
    for (const auto& [key, value] : pending_) merged.insert_or_assign(key, value);
    return {merged.begin(), merged.end()};
}

}  // namespace tb
