// A best as the file holds it, read as the sqlite3 shell would: past any file
// system a test put in front (through SQLite's own "unix" one), -1 when absent.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>

inline int64_t storedBest(const std::filesystem::path& file, const char* key) {
    sqlite3* db = nullptr;
    int64_t best = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, "unix") == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key = ?1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW) best = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return best;
}
