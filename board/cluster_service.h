// The leaderboard of one server of a cluster: any number of them side by
// side on one PostgreSQL (the record, ClusterRecord) and one Redis Cluster
// (the ranks, redis_ranks.h). The server keeps no state of its own.
//
// Submissions: batched as a single server's are (Batches), committed to
// PostgreSQL, then written to Redis with ZADD GT (an owner's entry only
// rises, so writes may arrive in any order) and answered with the rank and
// total Redis gives after the write. Board queries read only Redis; names and
// the runs behind verified bests come from PostgreSQL by primary key.
//
// Convergence: a keeper thread, every half second, rebuilds from PostgreSQL
// any board whose ready key is missing (a node came back empty), one server
// at a time under a lease, and re-adds PostgreSQL's bests to every board when
// the slot map changed (a failover may have lost acknowledged writes) or a
// write to Redis failed after its commit. While a board's ready key is
// missing its queries and submissions answer 503.
//
// Runs: each verifier thread claims the oldest run left verifying
// (FOR UPDATE SKIP LOCKED) and holds it while its child re-plays it; a server
// that dies mid-verification leaves the run to another.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/batches.h"
#include "board/boards.h"
#include "board/leaderboard.h"
#include "board/pool.h"
#include "board/postgres_record.h"
#include "board/redis_cluster.h"

namespace board {

struct RedisOptions {
    std::vector<std::string> seeds;  // host:port of some of the cluster's nodes
    std::chrono::milliseconds timeout{500};
    size_t clients = 16;  // connections to each node, at most
};

class ClusterService final : public Leaderboard {
public:
    ClusterService(std::unique_ptr<ClusterRecord> record, RedisOptions redis, VerifyOptions verify = {});
    ~ClusterService() override;

    // Starts the writers, the verifiers and the keeper, after one keeper pass.
    bool start() override;
    void stop() override;

    const char* kind() const override { return "postgres+redis"; }
    // Both PostgreSQL and the nodes holding the boards answer.
    bool healthy() override;

    void submit(int64_t device, int board, std::string id, int32_t score,
                std::function<void(Submission)> done) override;
    Listing top(int board, int limit) override;
    Listing around(int board, int64_t device, int around) override;
    bool ranked(const RunRow& run) override;

private:
    void queued(int64_t run) override;
    void commitBatch(size_t writer, std::vector<Pending>& batch);
    bool redis(const std::vector<RedisCommand>& commands, std::vector<RedisReply>& replies);
    // ZADD GT of these bests; a board whose write failed is marked to refill.
    bool raise(const std::vector<BestRow>& rows);
    // The board's size into `out` and `then`'s reply, in one round trip; false,
    // `out` left a 503 (with its reason while the board is rebuilt), when the board cannot be read.
    bool readBoard(int board, RedisCommand then, RedisReply& reply, Listing& out);
    // Places from a ZREVRANGE ... WITHSCORES reply, the first at rank `first`, with their runs.
    bool placesOf(int board, const RedisReply& range, int64_t first, std::vector<Placed>& out);
    void verifierLoop(size_t slot);
    void keeperLoop();
    void keep();
    // Every PostgreSQL best of the board added to its set, under the lease; then marked ready.
    bool refill(int board);
    // Waits up to `pause`; false once stopping.
    bool pause(std::chrono::milliseconds pause);

    ClusterRecord& pg_;
    const RedisOptions options_;
    Pool<RedisCluster> redis_;
    Batches batches_;
    const std::string id_;  // the lease holder's name

    std::array<std::atomic<bool>, kBoards.size()> dirty_{};  // refill at the keeper's next pass
    std::string layout_;                                     // the keeper's: the slot map last seen

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;                   // guarded by mutex_
    std::atomic<bool> killChildren_ = false;  // set with stopping_, read by the children's waits
    std::vector<std::thread> verifiers_;
    std::thread keeper_;
};

}  // namespace board
