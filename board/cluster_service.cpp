/*
 * Runs the leaderboard over two stores: the record behind pg_ is the durable truth, and Redis
 * sorted sets give places quickly. Writers commit a batch to the record, raise the bests in Redis,
 * read the places back and answer. Verifier threads claim runs, judge them in a child process and
 * raise what the verdict changes. A raise that fails marks its board in dirty_, and the keeper
 * thread refills such boards, and those without a ready key, from the record. Reads go to Redis,
 * with run ids from the record.
 */
#include "board/cluster_service.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "board/redis_ranks.h"
#include "board/tokens.h"
#include "board/verifier.h"

namespace board {

namespace {

constexpr auto kKeeperPause = std::chrono::milliseconds(500);
constexpr auto kVerifierPoll = std::chrono::milliseconds(250);
constexpr auto kRetryPause = std::chrono::seconds(1);
// Longer than a large board's refill takes; a holder that died frees it by then.
constexpr const char* kLeaseMs = "30000";
// A full ZADD carries 512 score and member pairs, so a large board is refilled by several commands
// rather than one huge one.
constexpr size_t kMembersPerAdd = 512;
constexpr const char* kRebuilding = "the board is being rebuilt from the record; try again shortly";

RedisCommand command(std::initializer_list<std::string> args) { return {std::vector<std::string>(args)}; }

// Decimal text, which placesOf turns back into the device id with atoll.
std::string member(int64_t device) { return std::to_string(device); }

double scoreOf(const BestRow& row) { return rankScore(row.run != 0, row.score, row.reached); }

// The best into its board's set, only if it ranks the owner higher.
RedisCommand raising(const BestRow& row) {
    return command(
        {"ZADD", ranksKey(kBoards[size_t(row.board)]), "GT", scoreText(scoreOf(row)), member(row.device)});
}

// The test for a ZADD that worked: with GT it replies 0 when the member was there already, raised
// or not, so the number itself says nothing about failure.
bool isInteger(const RedisReply& r) { return r.type == RedisReply::Type::Integer; }

}  // namespace

// The cast to ClusterRecord holds because this constructor accepts nothing else. Members
// initialise in declaration order, so options_ must be declared before redis_, whose size and
// opener read it.
ClusterService::ClusterService(std::unique_ptr<ClusterRecord> record, RedisOptions redis,
                               VerifyOptions verify)
    : Leaderboard(std::move(record), std::move(verify)),
      pg_(static_cast<ClusterRecord&>(*record_)),
      options_(std::move(redis)),
      redis_(options_.clients, [this] { return RedisCluster::open(options_.seeds, options_.timeout); }),
      id_(newToken().substr(0, 16)) {}

ClusterService::~ClusterService() { stop(); }

bool ClusterService::start() {
    // One pass before any thread starts, so boards without a ready key are refilled, where Redis
    // and the record allow it, before submissions are committed. A failed pass does not fail the
    // start; the keeper tries again.
    keep();
    batches_.start(pg_.writers(), [this](size_t w, std::vector<Pending>& batch) { commitBatch(w, batch); });
    if (verifies())
        for (size_t v = 0; v < pg_.claimers(); ++v) verifiers_.emplace_back([this, v] { verifierLoop(v); });
    keeper_ = std::thread([this] { keeperLoop(); });
    return true;
}

// May be called again, as the destructor does: joined threads are cleared or no longer joinable.
// The verifiers and the keeper end first, then the batches drain, which still uses both stores.
void ClusterService::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ so that a thread in pause cannot check it, miss the notify and sleep
        // its whole wait.
        stopping_ = true;
        killChildren_ = true;
    }
    wake_.notify_all();
    for (std::thread& v : verifiers_) v.join();
    verifiers_.clear();
    if (keeper_.joinable()) keeper_.join();
    batches_.stop();
}

// Sleeps for the wait or until stop, and returns false once stopping, which ends the keeper's
// loop.
bool ClusterService::pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, wait, [&] { return stopping_; });
    return !stopping_;
}

bool ClusterService::redis(const std::vector<RedisCommand>& commands, std::vector<RedisReply>& replies) {
    auto c = redis_.acquire();
    if (!c) return false;
    if (c->run(commands, replies)) return true;
    // A connection that failed a run is dropped instead of going back to the pool for the next
    // caller.
    c.discard();
    return false;
}

bool ClusterService::healthy() {
    if (!record_->ping()) return false;
    std::vector<RedisCommand> commands;
    // One key per board, so the check touches wherever each board lives. The replies are not read:
    // a board still being rebuilt does not make the service unhealthy.
    for (std::string_view b : kBoards) commands.push_back(command({"EXISTS", readyKey(b)}));
    std::vector<RedisReply> replies;
    return redis(commands, replies);
}

bool ClusterService::raise(const std::vector<BestRow>& rows) {
    if (rows.empty()) return true;
    std::vector<RedisCommand> commands;
    for (const BestRow& r : rows) commands.push_back(raising(r));
    std::vector<RedisReply> replies;
    bool ok = redis(commands, replies);
    // When the run failed, every board in rows is marked without reading replies, which may be
    // short. The caller need not retry, since the keeper refills marked boards.
    for (size_t i = 0; i < rows.size(); ++i)
        if (!ok || !isInteger(replies[i])) dirty_[size_t(rows[i].board)] = true;
    return ok;
}

void ClusterService::submit(int64_t device, int board, std::string id, int32_t score,
                            std::function<void(Submission)> done) {
    batches_.submit({device, std::move(id), board, score, std::move(done)});
}

void ClusterService::commitBatch(size_t writer, std::vector<Pending>& batch) {
    // Each (device, id) once; a repeat within the batch is its first's resend.
    std::vector<Sent> sent;
    // placeOf maps each batch entry to its place in sent. Ids a, b, a from one device give sent
    // {a, b} and placeOf {0, 1, 0}.
    std::vector<size_t> placeOf(batch.size());
    std::map<std::pair<int64_t, std::string>, size_t> first;
    for (size_t i = 0; i < batch.size(); ++i) {
        auto [it, fresh] = first.try_emplace({batch[i].device, batch[i].id}, sent.size());
        if (fresh) sent.push_back({batch[i].device, batch[i].id, batch[i].board, batch[i].score});
        placeOf[i] = it->second;
    }
    std::vector<Submission> results(sent.size());
    auto answerAll = [&] {
        std::vector<bool> answered(sent.size());
        for (size_t i = 0; i < batch.size(); ++i) {
            size_t n = placeOf[i];
            const Submission& r = results[n];
            // The first entry of an id gets the result as it stands; later ones go through resent
            // with their own board and score, which may differ from the first's. A result other
            // than 200 goes to all of them unchanged.
            batch[i].done(answered[n] && r.status == 200 ? resent(r.answer, batch[i].board, batch[i].score)
                                                         : r);
            answered[n] = true;
        }
    };
    std::vector<SentOutcome> outcomes;
    std::vector<BestRow> raised;
    // On failure the results are still default ones, so every submission gets the 503 that a
    // default Submission stands for.
    if (!pg_.submitAll(writer, sent, outcomes, raised)) return answerAll();

    // Committed: now the ranks, then each one's place after them.
    std::vector<RedisCommand> commands;
    // The raises go ahead of the rank reads, so the places read already count this batch's own
    // bests.
    for (const BestRow& r : raised) commands.push_back(raising(r));
    for (const Sent& s : sent) {
        std::string key = ranksKey(kBoards[size_t(s.board)]);
        commands.push_back(command({"EXISTS", readyKey(kBoards[size_t(s.board)])}));
        commands.push_back(command({"ZREVRANK", key, member(s.device)}));
        commands.push_back(command({"ZCARD", key}));
    }
    // A node that cannot be reached (a master failing over) fails only its
    // boards' submissions: durable but unanswered, a resend gets the kept answer
    // once it is back.
    std::vector<RedisReply> replies;
    redis(commands, replies);
    // Short replies are replaced by blank ones, which keeps the indexing below in range.
    if (replies.size() != commands.size()) replies.assign(commands.size(), {});
    std::set<std::pair<int, int64_t>> unraised;
    for (size_t i = 0; i < raised.size(); ++i)
        if (!isInteger(replies[i])) {
            dirty_[size_t(raised[i].board)] = true;
            unraised.insert({raised[i].board, raised[i].device});
        }
    std::vector<Submitted> ranked;
    for (size_t n = 0; n < sent.size(); ++n) {
        // Three replies per submission follow the raises: with 2 raises, submission 1 has EXISTS
        // at 5, ZREVRANK at 6 and ZCARD at 7.
        const RedisReply* at = &replies[raised.size() + 3 * n];
        // Without its raise the set would give the owner's old place, so the submission keeps its
        // default 503.
        if (unraised.count({sent[n].board, sent[n].device})) continue;
        // Not ready (rebuilding) or not reached: 503.
        if (!isInteger(at[0]) || at[0].integer == 0 || !isInteger(at[1]) || !isInteger(at[2])) continue;
        Answer a = outcomes[n].answer;
        // A resend keeps the place it was first answered with. Rank 0 means none was kept, so it
        // takes the current one.
        if (outcomes[n].fresh || a.rank == 0) {
            // ZREVRANK counts from 0, so the leader's 0 becomes rank 1.
            a.rank = at[1].integer + 1;
            a.total = at[2].integer;
        }
        if (outcomes[n].fresh) {
            results[n] = {200, a};
            ranked.push_back({sent[n].device, sent[n].id, a});
        } else {
            results[n] = resent(a, sent[n].board, sent[n].score);
        }
    }
    answerAll();
    // After the answers, so that no client waits for this write. It stores the places a later
    // resend will be given.
    pg_.keepRanks(writer, ranked);
}

// Turns a WITHSCORES reply, members and scores in turn, into places. With first 5, the pair at
// items 4 and 5 gets place 7. Returns false only when the record cannot give the verified runs.
bool ClusterService::placesOf(int board, const RedisReply& range, int64_t first, std::vector<Placed>& out) {
    std::vector<int64_t> verified;
    for (size_t i = 0; i + 1 < range.items.size(); i += 2) {
        Decoded d = decodeRankScore(std::strtod(range.items[i + 1].text.c_str(), nullptr));
        Best b;
        b.device = std::atoll(range.items[i].text.c_str());
        if (d.verified) {
            b.verifiedScore = d.score;
            b.verifiedReached = d.reached;
            verified.push_back(b.device);
        }
        b.score = d.score;
        b.reached = d.reached;
        out.push_back({b, first + int64_t(i / 2)});
    }
    std::unordered_map<int64_t, int64_t> runs;
    if (!verified.empty() && !pg_.verifiedRuns(board, verified, runs)) return false;
    // The set holds no run ids, so they come from the record, and only for entries whose decoded
    // score is marked verified.
    for (Placed& p : out)
        if (auto it = runs.find(p.best.device); it != runs.end() && p.best.verifiedScore)
            p.best.run = it->second;
    return true;
}

bool ClusterService::readBoard(int board, RedisCommand then, RedisReply& reply, Listing& out) {
    std::string name(kBoards[size_t(board)]);
    std::vector<RedisReply> r;
    if (!redis({command({"EXISTS", readyKey(name)}), command({"ZCARD", ranksKey(name)}), std::move(then)}, r))
        return false;
    if (r[0].integer == 0) {
        out.reason = kRebuilding;
        return false;
    }
    out.total = r[1].integer;
    reply = std::move(r[2]);
    return true;
}

// ZREVRANGE includes its end, so limit 10 asks for 0 to 9. The limit must be at least 1, as an end
// of -1 means the whole set. The status becomes 200 only if every step succeeds.
Listing ClusterService::top(int board, int limit) {
    Listing out;
    RedisReply range;
    std::vector<Placed> placed;
    if (readBoard(board,
                  command({"ZREVRANGE", ranksKey(kBoards[size_t(board)]), "0", std::to_string(limit - 1),
                           "WITHSCORES"}),
                  range, out) &&
        placesOf(board, range, 1, placed) && withNames(placed, out))
        out.status = 200;
    return out;
}

Listing ClusterService::around(int board, int64_t device, int around) {
    Listing out;
    std::string key = ranksKey(kBoards[size_t(board)]);
    RedisReply rank;
    if (!readBoard(board, command({"ZREVRANK", key, member(device)}), rank, out)) return out;
    // No rank means the device is not in the set; the total is already filled in by then.
    if (!isInteger(rank)) {
        out.status = 404;
        return out;
    }
    // Indexes from 0, clamped at the top: own 2 with around 5 reads 0 to 7, and own 10 with around
    // 3 reads 7 to 13, shown as places 8 to 14.
    int64_t own = rank.integer, from = std::max<int64_t>(0, own - around);
    std::vector<RedisReply> range;
    if (!redis(
            {command({"ZREVRANGE", key, std::to_string(from), std::to_string(own + around), "WITHSCORES"})},
            range))
        return out;
    std::vector<Placed> placed;
    if (!placesOf(board, range[0], from + 1, placed) || !withNames(placed, out)) return out;
    for (const Placed& p : placed)
        if (p.best.device == device) out.own = p;
    // The range is a second read and the set may have moved since the first, so the rank reported
    // is the first read's.
    out.own.rank = own + 1;
    out.status = 200;
    return out;
}

// Only the run the record holds as the device's verified one on that board counts as ranked. The
// board is range-checked first, and a failed lookup also gives false.
bool ClusterService::ranked(const RunRow& run) {
    if (run.state != RunState::verified || run.board < 0 || size_t(run.board) >= kBoards.size()) return false;
    std::unordered_map<int64_t, int64_t> runs;
    if (!pg_.verifiedRuns(run.board, {run.device}, runs)) return false;
    auto it = runs.find(run.device);
    return it != runs.end() && it->second == run.id;
}

void ClusterService::queued(int64_t) { wake_.notify_all(); }

void ClusterService::verifierLoop(size_t slot) {
    while (!killChildren_) {
        RunRow run;
        std::string bytes;
        bool found = false;
        if (!pg_.claimRun(slot, run, bytes, found)) {
            pause(kRetryPause);
            continue;
        }
        if (!found) {
            pause(kVerifierPoll);
            continue;
        }
        // The slot's claim is held while the child runs and ends in releaseClaim or finishClaim.
        // Passing killChildren_ lets stop cut the check short.
        Verdict v = runVerifier(verify_.program, bytes, verify_.timeout, killChildren_);
        if (v.state == RunState::verifying) {
            // Not tried (no child, or stopping): left for whoever comes next.
            pg_.releaseClaim(slot);
            pause(kRetryPause);
            continue;
        }
        run.state = v.state;
        run.score = v.score;
        run.reason = v.reason;
        std::vector<BestRow> raised;
        // The verdict is committed before Redis is raised; should the raise fail, the board is
        // marked for the keeper.
        if (pg_.finishClaim(slot, run, raised))
            raise(raised);
        else
            pause(kRetryPause);
    }
}

void ClusterService::keeperLoop() {
    while (pause(kKeeperPause)) keep();
}

void ClusterService::keep() {
    auto c = redis_.acquire();
    if (!c) return;
    if (!c->refresh()) return c.discard();
    // The first pass has no earlier layout to compare with, so it marks nothing and relies on the
    // ready keys alone.
    if (c->layout() != layout_) {
        // A failover may have lost writes its old master acknowledged.
        if (!layout_.empty())
            for (auto& d : dirty_) d = true;
        layout_ = c->layout();
    }
    std::vector<RedisCommand> commands;
    for (std::string_view b : kBoards) commands.push_back(command({"EXISTS", readyKey(b)}));
    std::vector<RedisReply> ready;
    if (!c->run(commands, ready)) return c.discard();
    // Gives the connection back before the refills, which acquire their own from the same pool.
    c = {};
    for (size_t b = 0; b < kBoards.size(); ++b)
        if (ready[b].integer == 0 || dirty_[b].exchange(false))
            if (!refill(int(b))) dirty_[b] = true;
}

bool ClusterService::refill(int board) {
    std::string name(kBoards[size_t(board)]), key = ranksKey(name);
    std::vector<RedisReply> r;
    // NX lets one server at a time take the lease, and PX frees it if that server dies.
    if (!redis({command({"SET", leaseKey(name), id_, "NX", "PX", kLeaseMs})}, r)) return false;
    if (r[0].type == RedisReply::Type::Nil) return true;  // another server's: it brings the set back
    std::vector<RedisCommand> adds;
    bool ok = pg_.boardBests(board, [&](const BestRow& row) {
        // A new command starts once the last has 3 + 2 * 512 = 1027 arguments, so 1300 bests make
        // three ZADDs of 512, 512 and 276. GT keeps a higher best that a writer raises during the
        // refill.
        if (adds.empty() || adds.back().args.size() >= 3 + 2 * kMembersPerAdd)
            adds.push_back(command({"ZADD", key, "GT"}));
        adds.back().args.push_back(scoreText(scoreOf(row)));
        adds.back().args.push_back(member(row.device));
    });
    ok = ok && redis(adds, r) && std::all_of(r.begin(), r.end(), isInteger);
    // Set last, and only when every ZADD worked, so a board without the key is not read while
    // partly filled.
    if (ok) ok = redis({command({"SET", readyKey(name), "1"})}, r);
    // Deleted after a failure too, so a retry need not wait out the lease.
    redis({command({"DEL", leaseKey(name)})}, r);
    return ok;
}

}  // namespace board
