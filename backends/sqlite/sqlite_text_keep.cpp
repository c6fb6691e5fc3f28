#include "backends/sqlite/sqlite_text_keep.h"

#include <sqlite3.h>

#include <utility>

#include "platform/diag.h"

namespace tb {

namespace {

constexpr std::string_view kArea = "settings";
constexpr const char* kGetSql = "SELECT value FROM texts WHERE key = ?1";
constexpr const char* kPutSql =
    "INSERT INTO texts(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kDeleteSql = "DELETE FROM texts WHERE key = ?1";

void bindText(sqlite3_stmt* st, int at, std::string_view text) {
    sqlite3_bind_text(st, at, text.empty() ? "" : text.data(), int(text.size()), SQLITE_STATIC);
}

int run(sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

SqliteTextKeep::SqliteTextKeep(SqliteStore& store) : store_(store) { store_.join(*this); }

SqliteTextKeep::~SqliteTextKeep() {
    store_.commit(true);
    store_.leave(*this);
}

void SqliteTextKeep::finalize() {
    for (sqlite3_stmt** st : {&get_, &put_, &delete_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    db_ = nullptr;
}

void SqliteTextKeep::attach(sqlite3* db) {
    finalize();
    if (!db) return;
    // A file that can only be read has no statements to write with: reads still work.
    if (sqlite3_prepare_v3(db, kGetSql, -1, SQLITE_PREPARE_PERSISTENT, &get_, nullptr) != SQLITE_OK) {
        diag(kArea, "cannot use the texts table in " + store_.path() + ": " + sqlite3_errmsg(db) +
                        "; the online board's data is kept in memory");
        finalize();
        return;
    }
    db_ = db;
    if (sqlite3_prepare_v3(db, kPutSql, -1, SQLITE_PREPARE_PERSISTENT, &put_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(db, kDeleteSql, -1, SQLITE_PREPARE_PERSISTENT, &delete_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(put_);
        sqlite3_finalize(delete_);
        put_ = delete_ = nullptr;
    }
}

std::optional<std::string> SqliteTextKeep::get(std::string_view key) {
    if (auto it = changes_.find(key); it != changes_.end()) return it->second;
    if (!get_) return std::nullopt;
    bindText(get_, 1, key);
    std::optional<std::string> value;
    if (sqlite3_step(get_) == SQLITE_ROW && sqlite3_column_type(get_, 0) == SQLITE_TEXT) {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(get_, 0));
        value = std::string(text, size_t(sqlite3_column_bytes(get_, 0)));
    }
    sqlite3_reset(get_);
    sqlite3_clear_bindings(get_);
    return value;
}

void SqliteTextKeep::set(std::string_view key, std::string_view value) {
    changes_.insert_or_assign(std::string(key), std::string(value));
    queued_ = true;
}

void SqliteTextKeep::erase(std::string_view key) {
    changes_.insert_or_assign(std::string(key), std::nullopt);
    queued_ = true;
}

int SqliteTextKeep::writeQueued() {
    if (!put_ || !delete_) return SQLITE_OK;
    for (const auto& [key, value] : changes_) {
        sqlite3_stmt* st = value ? put_ : delete_;
        bindText(st, 1, key);
        if (value) bindText(st, 2, *value);
        if (int rc = run(st); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

void SqliteTextKeep::settled(bool saved, std::string_view error) {
    queued_ = false;
    // Without its statements the table took nothing, whatever the store saved.
    if (!saved || !put_ || !delete_) {
        if (!error.empty() && !failing_) {
            failing_ = true;
            diag(kArea, "cannot store the online board's data in " + store_.path() + ": " +
                            std::string(error) + "; it is kept in memory until it works again");
        }
        return;
    }
    changes_.clear();
    if (failing_) {
        failing_ = false;
        diag(kArea, "storing the online board's data in " + store_.path() + " works again");
    }
}

}  // namespace tb
