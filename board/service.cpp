/*
 * Ranks submissions and run verdicts on boards held in memory and makes them last through the
 * record. A submission passes through batches_ to commitBatch, which tries it on the ranks in
 * trial, commits the outcome, then raises the ranks and answers. A run's id waits in toVerify_ for
 * a verifier thread, which replays it in a child process and passes the verdict to finishRun. Both
 * paths share ranksMutex_, the counter nextReached_ and the flag stale_, which has the ranks
 * reloaded after a failed commit.
 */
#include "board/service.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "board/verifier.h"

namespace board {

Service::Service(std::unique_ptr<Record> record, VerifyOptions verify)
    : Leaderboard(std::move(record), std::move(verify)), ranks_(kBoards.size()) {}

Service::~Service() { stop(); }

bool Service::start() {
    if (!load()) return false;
    std::vector<int64_t> left;
    if (verifies() && !record_->verifyingRuns(left)) return false;
    toVerify_.assign(left.begin(), left.end());
    batches_.start(record_->writers(),
                   [this](size_t w, std::vector<Pending>& batch) { commitBatch(w, batch); });
    if (verifies())
        for (size_t v = 0; v < verify_.children; ++v) verifiers_.emplace_back([this] { verifierLoop(); });
    return true;
}

void Service::stop() {
    {
        // Set under the mutex so that a verifier between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(verifyMutex_);
        verifyStopping_ = true;
        killChildren_ = true;
    }
    verifyReady_.notify_all();
    // Joined with the mutex released, since a waking verifier must take it before it can return.
    for (std::thread& v : verifiers_) v.join();
    verifiers_.clear();
    batches_.stop();
}

void Service::submit(int64_t device, int board, std::string id, int32_t score,
                     std::function<void(Submission)> done) {
    batches_.submit({device, std::move(id), board, score, std::move(done)});
}

void Service::queued(int64_t run) {
    std::lock_guard lock(verifyMutex_);
    toVerify_.push_back(run);
    verifyReady_.notify_one();
}

// Fills a separate set of ranks and swaps it in after a complete read, so a failed read leaves the
// old ones in place. A row with a run sets the device's verified best, one without sets the
// provisional best.
bool Service::load() {
    std::vector<Ranks> fresh(kBoards.size());
    int64_t last = 0;
    bool ok = record_->loadBests([&](const BestRow& row) {
        if (row.board < 0 || size_t(row.board) >= fresh.size()) return;
        Ranks& ranks = fresh[size_t(row.board)];
        if (row.run)
            ranks.setVerified(row.device, row.score, row.reached, row.run);
        else
            ranks.setProvisional(row.device, row.score, row.reached);
        if (row.reached > last) last = row.reached;
    });
    if (!ok) return false;
    std::unique_lock lock(ranksMutex_);
    ranks_ = std::move(fresh);
    // A batch in flight may have given later ones than the record holds yet.
    nextReached_ = std::max(nextReached_, last + 1);
    return true;
}

// The flag is cleared before the read, not after, so that a failure flagged while load runs is
// kept for the next call. A failed load sets it again.
bool Service::freshRanks() {
    if (!stale_.exchange(false) || load()) return true;
    stale_ = true;
    return false;
}

void Service::commitBatch(size_t writer, std::vector<Pending>& batch) {
    auto answerAll = [&](const std::vector<Submission>& results) {
        for (size_t i = 0; i < batch.size(); ++i) batch[i].done(results[i]);
    };
    std::vector<Submission> down(batch.size());
    if (!freshRanks()) return answerAll(down);
    // First as if every id were new, the usual case, which needs no lookup;
    // when one was sent before, the commit writes nothing and the batch is
    // tried again with the answers already kept.
    std::vector<std::optional<Answer>> known(batch.size());
    Trial t = trial(batch, known);
    Record::Commit outcome =
        t.answers.empty() ? Record::Commit::Done : record_->commit(writer, t.answers, t.rows);
    if (outcome == Record::Commit::Resent) {
        std::vector<std::pair<int64_t, std::string>> keys;
        for (const Pending& p : batch) keys.emplace_back(p.device, p.id);
        // The keys are in batch order, so known[i] belongs to batch[i] in the second trial.
        if (!record_->knownSubmissions(writer, keys, known)) return answerAll(down);
        t = trial(batch, known);
        outcome = t.answers.empty() ? Record::Commit::Done : record_->commit(writer, t.answers, t.rows);
    }
    if (outcome != Record::Commit::Done) {
        // A second Resent wrote nothing, so the ranks still match the record and need no reload.
        if (outcome == Record::Commit::Failed) stale_ = true;  // its outcome unknown
        return answerAll(down);
    }
    {
        std::unique_lock lock(ranksMutex_);
        for (const BestRow& r : t.rows) ranks_[size_t(r.board)].setProvisional(r.device, r.score, r.reached);
    }
    answerAll(t.results);
}

// Scores are applied first and answers read afterwards, so each new answer shows the board after
// the whole batch. With a provisional best of 500 and no verified one, scores of 700 and 600 in
// one batch both get 700 as their best, and one row of 700 is left to commit.
Service::Trial Service::trial(const std::vector<Pending>& batch,
                              const std::vector<std::optional<Answer>>& known) {
    Trial t;
    t.results.resize(batch.size());
    std::map<std::pair<int64_t, std::string>, size_t> firstOf;  // an id repeated within the batch
    std::vector<size_t> repeats;
    std::map<std::pair<int, int64_t>, std::optional<Best>> before;
    // Applied, answered and undone under the lock: the ranks change for good
    // only after the commit.
    std::unique_lock lock(ranksMutex_);
    for (size_t i = 0; i < batch.size(); ++i) {
        const Pending& p = batch[i];
        if (known[i]) {
            t.results[i] = resent(*known[i], p.board, p.score);
        } else if (!firstOf.emplace(std::make_pair(p.device, p.id), i).second) {
            // Answered last, because the first sending's answer is not filled in until the loop
            // over the fresh ones.
            repeats.push_back(i);
        } else {
            Ranks& ranks = ranks_[size_t(p.board)];
            std::optional<Best> now = ranks.get(p.device);
            // Keeps the first value stored, so a device with several scores on a board is put back
            // to its best from before the batch.
            before.try_emplace({p.board, p.device}, now);
            // An equal score does not count as a raise, so the device keeps its earlier reached
            // number.
            if (!now || !now->provisional() || p.score > now->score)
                ranks.setProvisional(p.device, p.score, nextReached_++);
            t.fresh.push_back(i);
        }
    }
    for (size_t i : t.fresh) {
        const Pending& p = batch[i];
        const Ranks& ranks = ranks_[size_t(p.board)];
        Answer a{p.board, p.score, ranks.get(p.device)->score, ranks.rankOf(p.device), ranks.total()};
        t.answers.push_back({p.device, p.id, a});
        t.results[i] = {200, a};
    }
    for (size_t i : repeats) {
        const Submission& first = t.results[firstOf.at({batch[i].device, batch[i].id})];
        t.results[i] = resent(first.answer, batch[i].board, batch[i].score);
    }
    for (const auto& [key, was] : before) {
        Ranks& ranks = ranks_[size_t(key.first)];
        Best now = *ranks.get(key.second);
        // A raise takes a new number from nextReached_, so a changed reached number marks a best
        // this batch raised. Numbers used by a trial that is not committed are not handed out
        // again.
        if (!was || now.reached != was->reached)
            t.rows.push_back({key.first, key.second, now.score, now.reached});
        ranks.set(key.second, was);
    }
    return t;
}

Listing Service::top(int board, int limit) {
    Listing out;
    std::vector<Placed> placed;
    {
        std::shared_lock lock(ranksMutex_);
        const Ranks& ranks = ranks_[size_t(board)];
        out.total = ranks.total();
        placed = ranks.range(1, limit);
    }
    // Done after the lock is released, so that writers need not wait for the names.
    out.status = withNames(placed, out) ? 200 : 503;
    return out;
}

Listing Service::around(int board, int64_t device, int around) {
    Listing out;
    std::vector<Placed> placed;
    {
        std::shared_lock lock(ranksMutex_);
        const Ranks& ranks = ranks_[size_t(board)];
        out.total = ranks.total();
        int64_t rank = ranks.rankOf(device);
        if (rank == 0) {
            out.status = 404;
            return out;
        }
        out.own = {*ranks.get(device), rank};
        // Rank 10 with around 2 asks for 5 places from 8, thus 8 to 12. Near the top the start can
        // fall below 1: rank 2 with around 3 asks from -1.
        placed = ranks.range(rank - around, 2 * int64_t(around) + 1);
    }
    out.status = withNames(placed, out) ? 200 : 503;
    return out;
}

// True just for the run behind the device's present verified best; a higher verified run takes its
// place.
bool Service::ranked(const RunRow& run) {
    if (run.state != RunState::verified || run.board < 0 || size_t(run.board) >= kBoards.size()) return false;
    std::shared_lock lock(ranksMutex_);
    std::optional<Best> best = ranks_[size_t(run.board)].get(run.device);
    return best && best->run == run.id;
}

void Service::verifierLoop() {
    std::unique_lock lock(verifyMutex_);
    for (;;) {
        verifyReady_.wait(lock, [&] { return verifyStopping_ || !toVerify_.empty(); });
        if (verifyStopping_) return;
        int64_t run = toVerify_.front();
        toVerify_.pop_front();
        // Released while the child runs, so that new runs can be queued and other verifiers can
        // take theirs.
        lock.unlock();
        bool settled = verifyOne(run);
        lock.lock();
        if (!settled) {
            // Queued again behind the others, after a pause that a stop cuts short.
            toVerify_.push_back(run);
            verifyReady_.wait_for(lock, std::chrono::seconds(1), [&] { return verifyStopping_; });
        }
    }
}

bool Service::verifyOne(int64_t id) {
    RunRow run;
    std::string bytes;
    int status = findRun(id, run, &bytes);
    // A run that is gone or already has its verdict counts as settled, which keeps it from being
    // queued again.
    if (status == 404 || (status == 200 && run.state != RunState::verifying)) return true;
    if (status != 200) return false;
    Verdict v = runVerifier(verify_.program, bytes, verify_.timeout, killChildren_);
    if (v.state == RunState::verifying) return false;
    run.state = v.state;
    run.score = v.score;
    run.reason = v.reason;
    return finishRun(run);
}

bool Service::finishRun(const RunRow& run) {
    // Held from reading the bests to raising them. Otherwise runs of 800 and 700 by one device
    // could both be compared with an old best of 500, and the 700, committed last, would replace
    // the 800.
    std::lock_guard finishing(finishMutex_);
    if (!freshRanks()) return false;
    std::vector<BestRow> raised;
    if (run.state == RunState::verified) {
        std::unique_lock lock(ranksMutex_);
        for (int board : {run.board, kHighScoreBoard}) {
            std::optional<Best> now = ranks_[size_t(board)].get(run.device);
            if (!now || !now->verified() || run.score > now->verifiedScore)
                raised.push_back({board, run.device, run.score, nextReached_++, run.id});
        }
    }
    if (!record_->finishRun(run, raised)) {
        stale_ = true;  // its outcome unknown
        return false;
    }
    std::unique_lock lock(ranksMutex_);
    for (const BestRow& r : raised) ranks_[size_t(r.board)].setVerified(r.device, r.score, r.reached, r.run);
    return true;
}

}  // namespace board
