// The leaderboard service over one Record: devices and their tokens, names,
// submissions with grouped commits, and the boards read in rank order.
//
// Ranks live in memory (Ranks, one per board), loaded from the record at
// start. Invariant: outside a writer's trial of a batch, they hold exactly
// the committed bests, since only this service's writers change bests and
// they change the ranks only after their commit. After a failed commit, whose
// outcome is unknown, they are reloaded from the record before the next batch.
//
// Threads: every call but start and stop may come from any thread at once.
// Submissions queue for the writer threads (the record's writers()). A writer
// takes every queued submission of the owners no other writer has in hand,
// commits them in one transaction and only then answers them; so an owner's
// submissions are committed one batch after another, and each answer's rank
// is exact on the board as committed when its batch was tried.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "board/boards.h"
#include "board/ranks.h"
#include "board/record.h"

namespace board {

// A status of the API: 200 and 201 done; 401, 404, 409 refused; 503 the
// database is unavailable.
struct Submission {
    int status = 503;
    Answer answer;
};

struct Entry {
    int64_t rank = 0;
    std::string name;
    int32_t score = 0;
};

struct Listing {
    int status = 503;
    int64_t total = 0;
    Placed own;  // around(): the owner's place
    std::vector<Entry> entries;
};

struct NewDevice {
    int status = 503;
    int64_t id = 0;
    std::string token;
};

class Service {
public:
    explicit Service(std::unique_ptr<Record> record);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Loads the ranks and starts the writer; false when the record cannot be read.
    bool start();
    // Commits and answers every queued submission, then ends the writer;
    // later submissions are answered 503.
    void stop();

    const char* kind() const { return record_->kind(); }
    bool healthy() { return record_->ping(); }

    NewDevice registerDevice();
    // 200 with `device` set, 401 for a token no device holds, 503.
    int authenticate(std::string_view token, int64_t& device);
    int setName(int64_t device, const std::string& name);
    // `done` runs on the writer thread (or at once, after stop), after the commit.
    void submit(int64_t device, int board, std::string id, int32_t score,
                std::function<void(Submission)> done);
    Listing top(int board, int limit);
    // The owner's place and up to `around` places either side; 404 when the
    // owner has no best on the board.
    Listing around(int board, int64_t device, int around);

private:
    struct Pending {
        int64_t device;
        std::string id;
        int board;
        int32_t score;
        std::function<void(Submission)> done;
    };

    // A batch applied to the ranks in order and answered from the result.
    struct Trial {
        std::vector<Submission> results;
        std::vector<Submitted> answers;  // the new ones, to keep
        std::vector<BestRow> rows;       // the bests they raised, final state
        std::vector<size_t> fresh;       // batch places of the new ones
    };

    bool load();
    void writerLoop(size_t writer);
    std::vector<Pending> takeBatch();  // under queueMutex_
    void commitBatch(size_t writer, std::vector<Pending>& batch);
    Trial trial(const std::vector<Pending>& batch, const std::vector<std::optional<Answer>>& known);
    bool withNames(const std::vector<Placed>& placed, Listing& out);

    std::unique_ptr<Record> record_;

    std::shared_mutex ranksMutex_;
    std::vector<Ranks> ranks_;         // by board index; guarded by ranksMutex_
    int64_t nextReached_ = 1;          // guarded by ranksMutex_
    std::atomic<bool> stale_ = false;  // reload before the next batch

    // Token hash to device. A token's device never changes, so a hash once found stays true.
    std::shared_mutex tokensMutex_;
    std::unordered_map<std::string, int64_t> tokens_;

    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::vector<Pending> queue_;          // guarded by queueMutex_
    std::unordered_set<int64_t> inHand_;  // guarded by queueMutex_: owners in a batch being committed
    bool stopping_ = false;               // guarded by queueMutex_
    std::vector<std::thread> writers_;
};

}  // namespace board
