// The load generator's two uses of PostgreSQL, through libpq: reading what the
// board keeps for the devices it played, and putting many owners on a board
// at once for the rank-query figure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/tembrilo-load/check.h"

namespace load {

// The bests, verified bests, kept answers and runs of these devices; false with
// the reason in `why` when the database does not answer.
bool readStored(const std::string& url, const std::vector<int64_t>& devices, StoredState& out,
                std::string& why);

// Adds `owners` devices, each with a name and a provisional best on `board`, as
// the server would keep them (a token hash no token has, so none can sign in),
// in one transaction. The schema must be there: a server has started on it.
bool bulkLoad(const std::string& url, int64_t owners, const std::string& board, std::string& why);

}  // namespace load
