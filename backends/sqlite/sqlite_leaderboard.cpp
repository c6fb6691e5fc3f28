#include "backends/sqlite/sqlite_leaderboard.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/diag.h"

namespace tb {

namespace {

constexpr std::string_view kArea = "leaderboard";
// "2026-12-22T20:31:05.123Z": given to SQLite, which need not measure it.
constexpr int kStampLength = 24;

// Each submission counts one and keeps the better score. The plain update
// serves every submission but a board's first, and is the cheaper one for SQLite.
constexpr const char* kUpdateSql =
    "UPDATE leaderboard SET best = max(best, ?2), submissions = submissions + 1, updated_at = ?3"
    " WHERE board = ?1";
constexpr const char* kUpsertSql =
    "INSERT INTO leaderboard(board, best, submissions, updated_at) VALUES(?1, ?2, 1, ?3)"
    " ON CONFLICT(board) DO UPDATE SET best = max(best, excluded.best),"
    " submissions = submissions + 1, updated_at = excluded.updated_at";
constexpr const char* kSelectSql = "SELECT best, submissions FROM leaderboard WHERE board = ?1";
// The plain update of a row written before, found by the rowid it had then:
// the table's own seek, cheaper than the board's index. The board is checked
// too, so a row gone or moved since matches nothing and takes the keyed way.
constexpr const char* kUpdateAtSql =
    "UPDATE leaderboard SET best = max(best, ?2), submissions = submissions + 1, updated_at = ?3"
    " WHERE rowid = ?4 AND board = ?1";
constexpr const char* kRowidSql = "SELECT rowid FROM leaderboard WHERE board = ?1";

// "2026-12-22T20:31:05.123Z", without touching the heap, and written digit by
// digit: it is made in every frame that submits. The date and time up to the
// second are made again only once the second has changed.
void utcNow(SqliteLeaderboard::Stamp& stamp) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    char* p = stamp.text;
    auto digits = [&p](int v, int n) {
        for (int i = n - 1; i >= 0; --i, v /= 10) p[i] = char('0' + v % 10);
        p += n;
    };
    auto put = [&p](char c) { *p++ = c; };
    if (ts.tv_sec != stamp.second) {
        stamp.second = ts.tv_sec;
        tm t{};
        gmtime_r(&ts.tv_sec, &t);
        int year = std::clamp(t.tm_year + 1900, 0, 9999);
        digits(year, 4);
        put('-');
        digits(t.tm_mon + 1, 2);
        put('-');
        digits(t.tm_mday, 2);
        put('T');
        digits(t.tm_hour, 2);
        put(':');
        digits(t.tm_min, 2);
        put(':');
        digits(t.tm_sec, 2);
        put('.');
    }
    p = stamp.text + 20;
    digits(int(ts.tv_nsec / 1000000), 3);
    put('Z');
    *p = '\0';
}

void bindBoard(sqlite3_stmt* st, std::string_view board) {
    sqlite3_bind_text(st, 1, board.empty() ? "" : board.data(), int(board.size()), SQLITE_STATIC);
}

template <class F>
void readRow(sqlite3_stmt* st, std::string_view board, F&& f) {
    if (!st) return;
    bindBoard(st, board);
    if (sqlite3_step(st) == SQLITE_ROW) f(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
}

}  // namespace

SqliteLeaderboard::SqliteLeaderboard(SqliteStore& store,
                                     std::map<std::string, std::string, std::less<>> boards)
    : store_(store), boards_(std::move(boards)) {
    rowids_.reserve(boards_.size());
    store_.join(*this);
}

SqliteLeaderboard::~SqliteLeaderboard() {
    store_.commit(true);
    store_.leave(*this);
}

void SqliteLeaderboard::finalize() {
    for (sqlite3_stmt** st : {&update_, &upsert_, &select_, &updateAt_, &rowidOf_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    db_ = nullptr;
}

void SqliteLeaderboard::attach(sqlite3* db) {
    finalize();
    if (!db) return;
    for (auto [sql, st] : {std::pair{kUpdateSql, &update_}, std::pair{kUpsertSql, &upsert_},
                           std::pair{kSelectSql, &select_}, std::pair{kUpdateAtSql, &updateAt_},
                           std::pair{kRowidSql, &rowidOf_}}) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr) == SQLITE_OK) continue;
        diag(kArea, "cannot use the leaderboard table in " + store_.path() + ": " + sqlite3_errmsg(db) +
                        "; scores are kept in memory");
        finalize();
        return;
    }
    db_ = db;
}

void SqliteLeaderboard::submit(std::string_view board, int64_t score) {
    auto it = boards_.find(board);
    if (it == boards_.end()) {
        diag(kArea, "no board named \"" + std::string(board) + "\" is registered; submission dropped");
        return;
    }
    pending_.add(it->first, score);
}

int SqliteLeaderboard::write(const PendingSubmissions::Submission& s, const char* when) {
    auto known = std::find_if(rowids_.begin(), rowids_.end(), [&](const auto& r) { return r.first == s.board; });
    if (known == rowids_.end()) known = rowids_.insert(rowids_.end(), {s.board, 0});
    if (known->second) {
        // Every parameter is bound again before each step, and what is bound
        // (a key of boards_, the stamp) lives as long as the statement: the
        // bindings need no clearing.
        bindBoard(updateAt_, *s.board);
        sqlite3_bind_int64(updateAt_, 2, s.score);
        sqlite3_bind_text(updateAt_, 3, when, kStampLength, SQLITE_STATIC);
        sqlite3_bind_int64(updateAt_, 4, known->second);
        int rc = sqlite3_step(updateAt_);
        bool updated = sqlite3_changes(db_) == 1;
        sqlite3_reset(updateAt_);
        if (rc != SQLITE_DONE) return rc;
        if (updated) return SQLITE_OK;
    }
    int rc = writeKeyed(s, when);
    if (rc != SQLITE_OK) return rc;
    bindBoard(rowidOf_, *s.board);
    known->second = sqlite3_step(rowidOf_) == SQLITE_ROW ? sqlite3_column_int64(rowidOf_, 0) : 0;
    sqlite3_reset(rowidOf_);
    sqlite3_clear_bindings(rowidOf_);
    return SQLITE_OK;
}

int SqliteLeaderboard::writeKeyed(const PendingSubmissions::Submission& s, const char* when) {
    for (sqlite3_stmt* st : {update_, upsert_}) {
        bindBoard(st, *s.board);
        sqlite3_bind_int64(st, 2, s.score);
        sqlite3_bind_text(st, 3, when, kStampLength, SQLITE_STATIC);
        int rc = sqlite3_step(st);
        bool updated = sqlite3_changes(db_) == 1;
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE) return rc;
        if (st == upsert_ || updated) break;
    }
    return SQLITE_OK;
}

int SqliteLeaderboard::writeQueued() {
    if (!db_) return SQLITE_OK;
    utcNow(stamp_);
    const char* when = stamp_.text;
    int rc = SQLITE_OK;
    pending_.forEach([&](const PendingSubmissions::Submission& s) {
        if (rc == SQLITE_OK) rc = write(s, when);
    });
    return rc;
}

void SqliteLeaderboard::settled(bool saved, std::string_view error) {
    // Without its statements the table took nothing, whatever the store saved.
    saved = saved && db_;
    pending_.settle(saved, listener_);
    if (saved && failing_) {
        failing_ = false;
        diag(kArea, "storing submissions in " + store_.path() + " works again; those kept in memory are stored");
    } else if (!saved && !error.empty() && !failing_) {
        // Once for the whole run of failures, not once a submission.
        failing_ = true;
        diag(kArea, "cannot store submissions in " + store_.path() + ": " + std::string(error) +
                        "; they are kept in memory until it works again");
    }
}

int64_t SqliteLeaderboard::best(std::string_view board) {
    int64_t best = 0;
    readRow(select_, board, [&](int64_t b, int64_t) { best = b; });
    return pending_.best(board, best);
}

int64_t SqliteLeaderboard::submissions(std::string_view board) {
    int64_t n = 0;
    readRow(select_, board, [&](int64_t, int64_t s) { n = s; });
    return pending_.count(board, n);
}

}  // namespace tb
