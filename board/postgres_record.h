// The record in PostgreSQL 15, through libpq: a small pool of connections
// for the readers, one for each writer, and one holding the database's
// writer lock (an advisory lock), so one server writes to one database.
//
// Every connection has a connect time-out, a statement time-out and TCP
// time-outs: a database that is down or stops answering fails a call within
// seconds, and after a failed connect the pool refuses at once for a second.
// Each commit returns after PostgreSQL has flushed it (synchronous_commit on).
#pragma once

#include <memory>
#include <string>

#include "board/record.h"

namespace board {

// Connects to `url` (a libpq connection string or postgresql:// address) and
// migrates the schema; nullptr, said on standard error, when it cannot.
std::unique_ptr<Record> openPostgres(const std::string& url, size_t readers);

}  // namespace board
