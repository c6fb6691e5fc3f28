// Submissions queued for writer threads and committed in batches.
//
// A writer takes every queued submission of the owners no other writer has
// in hand and commits them together; so an owner's submissions are committed
// one batch after another, in the order they came.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "board/leaderboard.h"

namespace board {

struct Pending {
    int64_t device;
    std::string id;
    int board;
    int32_t score;
    std::function<void(Submission)> done;
};

class Batches {
public:
    // `commit` commits a batch and answers each of its submissions.
    using Commit = std::function<void(size_t writer, std::vector<Pending>& batch)>;

    ~Batches() { stop(); }
    void start(size_t writers, Commit commit);
    // Queued, or answered 503 at once after stop.
    void submit(Pending p);
    // Commits and answers every queued submission, then ends the writers.
    void stop();

private:
    void writerLoop(size_t writer);
    std::vector<Pending> takeBatch();  // under mutex_

    Commit commit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Pending> queue_;          // guarded by mutex_
    std::unordered_set<int64_t> inHand_;  // guarded by mutex_: owners in a batch being committed
    bool stopping_ = false;               // guarded by mutex_
    std::vector<std::thread> writers_;
};

}  // namespace board
