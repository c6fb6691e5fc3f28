// The record in PostgreSQL 15, through libpq: a small pool of connections
// for the readers, one for each writer, and, for a single server, one
// holding the database's writer lock (an advisory lock), so one server
// writes to one database.
//
// Every connection has a connect time-out, a statement time-out and TCP
// time-outs: a database that is down or stops answering fails a call within
// seconds, and after a failed connect the pool refuses at once for a second.
// Each commit returns after PostgreSQL has flushed it (synchronous_commit on).
//
// Cluster mode (ClusterRecord) takes no lock: any number of servers write at
// once, every write safe beside the others' (a best only rises, in SQL; an
// answered (device, id) is kept once; `reached` comes from one sequence), and
// a connect, and every answer, is awaited on the socket at most a second.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/record.h"

namespace board {

// Connects to `url` (a libpq connection string or postgresql:// address) and
// migrates the schema; nullptr, said on standard error, when it cannot.
std::unique_ptr<Record> openPostgres(const std::string& url, size_t readers);

// A submission as a cluster's writer commits it.
struct Sent {
    int64_t device = 0;
    std::string id;
    int board = 0;
    int32_t score = 0;
};

// What became of it: new (its answer's best the owner's after the commit;
// rank and total still to come), or the answer kept from its first sending.
struct SentOutcome {
    bool fresh = false;
    Answer answer;
};

class ClusterRecord : public Record {
public:
    // One transaction: keeps each new (device, id) of `sent` (every pair
    // given once) and raises the provisional bests they beat, each with a
    // fresh `reached`; `out` in the order of `sent`, `raised` the bests changed.
    virtual bool submitAll(size_t writer, const std::vector<Sent>& sent, std::vector<SentOutcome>& out,
                           std::vector<BestRow>& raised) = 0;
    // The (device, id) answers' ranks, once known; kept with the next commit's flush at the latest.
    virtual bool keepRanks(size_t writer, const std::vector<Submitted>& answers) = 0;
    // Every best of one board, provisional and verified.
    virtual bool boardBests(int board, const std::function<void(const BestRow&)>& each) = 0;
    // The run behind each of these owners' verified best on a board (by primary key).
    virtual bool verifiedRuns(int board, const std::vector<int64_t>& devices,
                              std::unordered_map<int64_t, int64_t>& out) = 0;

    // Verification slots, 0 to claimers() - 1, each on a connection of its own.
    virtual size_t claimers() const = 0;
    // Takes the oldest run left verifying that no one else holds, and holds it
    // (a row lock) until finishClaim or releaseClaim; `found` false for none.
    virtual bool claimRun(size_t slot, RunRow& run, std::string& bytes, bool& found) = 0;
    // The held run's verdict and the verified bests it raised (only ever
    // higher), committed together; `raised` the bests changed.
    virtual bool finishClaim(size_t slot, const RunRow& verdict, std::vector<BestRow>& raised) = 0;
    virtual void releaseClaim(size_t slot) = 0;
};

std::unique_ptr<ClusterRecord> openPostgresCluster(const std::string& url, size_t readers, size_t claimers);

}  // namespace board
