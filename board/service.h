// The leaderboard of one server over one Record: submissions with grouped
// commits, runs verified by child processes, and the boards read in rank
// order (devices, tokens and names are Leaderboard's).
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

#include "board/batches.h"
#include "board/boards.h"
#include "board/leaderboard.h"
#include "board/ranks.h"
#include "board/record.h"

namespace board {

class Service final : public Leaderboard {
public:
    explicit Service(std::unique_ptr<Record> record, VerifyOptions verify = {});
    ~Service() override;

    // Loads the ranks, starts the writers and the verifiers (with the runs
    // left verifying); false when the record cannot be read.
    bool start() override;
    // Ends the verifiers, killing their children (the runs they had, and
    // those still queued, stay verifying for the next start), then commits and answers every queued
    // submission and ends the writers; later submissions are answered 503.
    void stop() override;

    void submit(int64_t device, int board, std::string id, int32_t score,
                std::function<void(Submission)> done) override;
    Listing top(int board, int limit) override;
    Listing around(int board, int64_t device, int around) override;
    bool ranked(const RunRow& run) override;

private:
    // A batch applied to the ranks in order and answered from the result.
    struct Trial {
        std::vector<Submission> results;
        std::vector<Submitted> answers;  // the new ones, to keep
        std::vector<BestRow> rows;       // the bests they raised, final state
        std::vector<size_t> fresh;       // batch places of the new ones
    };

    void queued(int64_t run) override;
    bool load();
    bool freshRanks();  // reloaded first when a commit's outcome was unknown
    void verifierLoop();
    // False when it could not be settled now (the database, no child): try later.
    bool verifyOne(int64_t run);
    bool finishRun(const RunRow& run);
    void commitBatch(size_t writer, std::vector<Pending>& batch);
    Trial trial(const std::vector<Pending>& batch, const std::vector<std::optional<Answer>>& known);

    std::shared_mutex ranksMutex_;
    std::vector<Ranks> ranks_;         // by board index; guarded by ranksMutex_
    int64_t nextReached_ = 1;          // guarded by ranksMutex_
    std::atomic<bool> stale_ = false;  // reload before the next batch

    Batches batches_;

    std::mutex verifyMutex_;
    std::condition_variable verifyReady_;
    std::deque<int64_t> toVerify_;            // guarded by verifyMutex_
    bool verifyStopping_ = false;             // guarded by verifyMutex_
    std::atomic<bool> killChildren_ = false;  // set with verifyStopping_, read by the children's waits
    std::vector<std::thread> verifiers_;
    std::mutex finishMutex_;  // one verdict at a time: its raises read and written together
};

}  // namespace board
