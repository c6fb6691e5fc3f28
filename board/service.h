// The leaderboard service over one Record: devices and their tokens, names,
// submissions with grouped commits, runs verified by child processes, and
// the boards read in rank order.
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
//
// Runs: kept at once, then re-played off the request threads by a bounded
// pool of verifier children (VerifyOptions), oldest first; a run left
// verifying by a stop is queued again at the next start. Verdicts commit one
// at a time, each with the verified bests it raised (its song's and
// HighScore's, only ever higher), and change the ranks after their commit as
// the writers' batches do. Per-hit submissions touch only provisional bests,
// verdicts only verified ones, so the two never undo each other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
    bool verified = false;
    int64_t run = 0;  // the run that verified it; 0 for none
};

struct Listing {
    int status = 503;
    int64_t total = 0;
    Placed own;  // around(): the owner's place
    std::vector<Entry> entries;
};

// 202 kept (new, or resent with the same bytes), 409 another replay under the
// same client id, 503 the database is unavailable or no verifier is set.
struct RunUpload {
    int status = 503;
    RunRow run;
};

struct VerifyOptions {
    std::string program;  // empty: runs are not taken
    size_t children = 1;
    std::chrono::milliseconds timeout{10000};
};

struct NewDevice {
    int status = 503;
    int64_t id = 0;
    std::string token;
};

class Service {
public:
    explicit Service(std::unique_ptr<Record> record, VerifyOptions verify = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Loads the ranks, starts the writers and the verifiers (with the runs
    // left verifying); false when the record cannot be read.
    bool start();
    // Ends the verifiers, killing their children (the runs they had, and
    // those still queued, stay verifying for the next start), then commits and answers every queued
    // submission and ends the writers; later submissions are answered 503.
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

    bool verifies() const { return !verify_.program.empty(); }
    // Keeps the replay `bytes` as the owner's run `clientId` on a song's
    // board and queues it for a verifier.
    RunUpload putRun(int64_t device, int board, std::string clientId, const std::string& bytes);
    // 200 with the run (and its bytes, when asked for), 404 for none, 503.
    int findRun(int64_t id, RunRow& out, std::string* bytes = nullptr);
    // Whether the run is its owner's verified best on its board (and so can be watched).
    bool ranked(const RunRow& run);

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
    bool freshRanks();  // reloaded first when a commit's outcome was unknown
    void writerLoop(size_t writer);
    void verifierLoop();
    // False when it could not be settled now (the database, no child): try later.
    bool verifyOne(int64_t run);
    bool finishRun(const RunRow& run);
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

    const VerifyOptions verify_;
    std::mutex verifyMutex_;
    std::condition_variable verifyReady_;
    std::deque<int64_t> toVerify_;            // guarded by verifyMutex_
    bool verifyStopping_ = false;             // guarded by verifyMutex_
    std::atomic<bool> killChildren_ = false;  // set with verifyStopping_, read by the children's waits
    std::vector<std::thread> verifiers_;
    std::mutex finishMutex_;  // one verdict at a time: its raises read and written together
};

}  // namespace board
