#include "backends/sqlite/sqlite_leaderboard.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>

#include "backends/sqlite/sqlite_store.h"
#include "platform/diag.h"

namespace tb {

SqliteLeaderboard::SqliteLeaderboard(SqliteStore& store,
                                     std::map<std::string, std::string, std::less<>> boards)
    : db_(store.handle()), boards_(std::move(boards)) {
    if (db_ && !prepare()) {
        diag("leaderboard", std::string("cannot use the leaderboard table: ") + sqlite3_errmsg(db_) +
                                "; scores are kept in memory");
        db_ = nullptr;
    }
}

namespace {
// "2026-12-22T20:31:05.123Z", without touching the heap.
void utcNow(char (&out)[64]) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(ts.tv_nsec / 1000000));
}
}  // namespace

SqliteLeaderboard::~SqliteLeaderboard() {
    sqlite3_finalize(update_);
    sqlite3_finalize(upsert_);
    sqlite3_finalize(select_);
}

bool SqliteLeaderboard::prepare() {
    const char* schema =
        "CREATE TABLE IF NOT EXISTS leaderboard(board TEXT PRIMARY KEY, best INTEGER NOT NULL,"
        " submissions INTEGER NOT NULL, updated_at TEXT NOT NULL)";
    if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    // Each submission counts one and keeps the better score, in one statement
    // that commits before submit returns. The plain update serves every
    // submission but a board's first, and is the cheaper one for SQLite.
    const char* update =
        "UPDATE leaderboard SET best = max(best, ?2), submissions = submissions + 1, updated_at = ?3"
        " WHERE board = ?1";
    const char* upsert =
        "INSERT INTO leaderboard(board, best, submissions, updated_at) VALUES(?1, ?2, 1, ?3)"
        " ON CONFLICT(board) DO UPDATE SET best = max(best, excluded.best),"
        " submissions = submissions + 1, updated_at = excluded.updated_at";
    const char* select = "SELECT best, submissions FROM leaderboard WHERE board = ?1";
    return sqlite3_prepare_v3(db_, update, -1, SQLITE_PREPARE_PERSISTENT, &update_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v3(db_, upsert, -1, SQLITE_PREPARE_PERSISTENT, &upsert_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v3(db_, select, -1, SQLITE_PREPARE_PERSISTENT, &select_, nullptr) == SQLITE_OK;
}

void SqliteLeaderboard::submit(std::string_view board, int64_t score) {
    if (!boards_.count(board)) {
        diag("leaderboard",
             "no board named \"" + std::string(board) + "\" is registered; submission dropped");
        return;
    }
    if (db_) {
        char when[64];
        utcNow(when);
        int rc = SQLITE_DONE;
        for (sqlite3_stmt* st : {update_, upsert_}) {
            sqlite3_bind_text(st, 1, board.data(), int(board.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 2, score);
            sqlite3_bind_text(st, 3, when, -1, SQLITE_STATIC);
            rc = sqlite3_step(st);
            bool done = rc == SQLITE_DONE && (st == upsert_ || sqlite3_changes(db_) == 1);
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            if (done) return;
            if (rc != SQLITE_DONE) break;
        }
        diag("leaderboard", std::string("cannot store a submission: ") + sqlite3_errmsg(db_) +
                                "; kept in memory for this run");
    }
    auto it = memory_.find(board);
    if (it == memory_.end()) it = memory_.emplace(std::string(board), Row{score, 0}).first;
    it->second.best = std::max(it->second.best, score);
    ++it->second.submissions;
}

namespace {
template <class F>
void readRow(sqlite3_stmt* st, std::string_view board, F&& f) {
    sqlite3_bind_text(st, 1, board.data(), int(board.size()), SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) f(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
}
}  // namespace

int64_t SqliteLeaderboard::best(std::string_view board) {
    int64_t best = 0;
    if (db_) readRow(select_, board, [&](int64_t b, int64_t) { best = b; });
    if (auto it = memory_.find(board); it != memory_.end()) best = std::max(best, it->second.best);
    return best;
}

int64_t SqliteLeaderboard::submissions(std::string_view board) {
    int64_t n = 0;
    if (db_) readRow(select_, board, [&](int64_t, int64_t s) { n = s; });
    if (auto it = memory_.find(board); it != memory_.end()) n += it->second.submissions;
    return n;
}

}  // namespace tb
