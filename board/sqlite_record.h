// The record in an SQLite file: the default, embedded, needing nothing installed.
//
// WAL journal with synchronous=FULL: each commit is synced to the WAL before
// it returns, so an acknowledged submission survives a kill of the process and
// a loss of power alike; grouped commits pay that sync once for many.
#pragma once

#include <memory>
#include <string>

#include "board/record.h"

namespace board {

// Opens (or makes) `file` and migrates its schema; nullptr, said on standard
// error, when it cannot.
std::unique_ptr<Record> openSqlite(const std::string& file, size_t readers);

}  // namespace board
