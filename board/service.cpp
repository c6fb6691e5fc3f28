#include "board/service.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "board/tokens.h"

namespace board {

namespace {

// Enough for every device of a large board; past it the cache starts over.
constexpr size_t kTokensCached = size_t(1) << 20;

}  // namespace

Service::Service(std::unique_ptr<Record> record) : record_(std::move(record)), ranks_(kBoards.size()) {}

Service::~Service() { stop(); }

bool Service::start() {
    if (!load()) return false;
    for (size_t w = 0; w < record_->writers(); ++w) writers_.emplace_back([this, w] { writerLoop(w); });
    return true;
}

void Service::stop() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueReady_.notify_all();
    for (std::thread& w : writers_) w.join();
    writers_.clear();
}

bool Service::load() {
    std::vector<Ranks> fresh(kBoards.size());
    int64_t last = 0;
    bool ok = record_->loadBests([&](const BestRow& row) {
        if (row.board < 0 || size_t(row.board) >= fresh.size()) return;
        fresh[size_t(row.board)].set(row.device, Best{row.device, row.score, row.reached});
        if (row.reached > last) last = row.reached;
    });
    if (!ok) return false;
    std::unique_lock lock(ranksMutex_);
    ranks_ = std::move(fresh);
    // A batch in flight may have given later ones than the record holds yet.
    nextReached_ = std::max(nextReached_, last + 1);
    return true;
}

NewDevice Service::registerDevice() {
    NewDevice out;
    out.token = newToken();
    std::string hash = tokenHash(out.token);
    if (out.token.empty() || hash.empty()) {
        std::fputs("board: no random bytes or hash from OpenSSL\n", stderr);
        return {};
    }
    std::optional<int64_t> id = record_->addDevice(hash);
    if (!id) return {};
    out.status = 201;
    out.id = *id;
    return out;
}

int Service::authenticate(std::string_view token, int64_t& device) {
    if (!tokenShaped(token)) return 401;
    std::string hash = tokenHash(token);
    {
        std::shared_lock lock(tokensMutex_);
        if (auto it = tokens_.find(hash); it != tokens_.end()) {
            device = it->second;
            return 200;
        }
    }
    int64_t found = 0;
    if (!record_->findDevice(hash, found)) return 503;
    if (found == 0) return 401;
    std::unique_lock lock(tokensMutex_);
    if (tokens_.size() >= kTokensCached) tokens_.clear();
    tokens_.emplace(std::move(hash), found);
    device = found;
    return 200;
}

int Service::setName(int64_t device, const std::string& name) {
    return record_->setName(device, name) ? 200 : 503;
}

void Service::submit(int64_t device, int board, std::string id, int32_t score,
                     std::function<void(Submission)> done) {
    {
        std::lock_guard lock(queueMutex_);
        if (!stopping_) {
            queue_.push_back({device, std::move(id), board, score, std::move(done)});
            queueReady_.notify_one();
            return;
        }
    }
    done({});
}

void Service::writerLoop(size_t writer) {
    std::unique_lock lock(queueMutex_);
    for (;;) {
        std::vector<Pending> batch;
        queueReady_.wait(lock, [&] {
            batch = takeBatch();
            return !batch.empty() || (stopping_ && queue_.empty());
        });
        if (batch.empty()) return;
        lock.unlock();
        commitBatch(writer, batch);
        lock.lock();
        for (const Pending& p : batch) inHand_.erase(p.device);
        // Those left queued for these owners may go now.
        if (!queue_.empty()) queueReady_.notify_all();
    }
}

std::vector<Service::Pending> Service::takeBatch() {
    std::vector<Pending> batch, left;
    std::unordered_set<int64_t> busy = inHand_;
    for (Pending& p : queue_) {
        if (busy.count(p.device)) {
            left.push_back(std::move(p));
        } else {
            inHand_.insert(p.device);
            batch.push_back(std::move(p));
        }
    }
    queue_.swap(left);
    return batch;
}

namespace {

// The same id again answers the same, when it names the same board and score.
Submission resend(const Answer& first, int board, int32_t score) {
    Submission s;
    s.status = first.board == board && first.score == score ? 200 : 409;
    s.answer = first;
    return s;
}

}  // namespace

void Service::commitBatch(size_t writer, std::vector<Pending>& batch) {
    auto answerAll = [&](const std::vector<Submission>& results) {
        for (size_t i = 0; i < batch.size(); ++i) batch[i].done(results[i]);
    };
    std::vector<Submission> down(batch.size());
    if (stale_.exchange(false) && !load()) {
        stale_ = true;
        return answerAll(down);
    }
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
        if (!record_->knownSubmissions(writer, keys, known)) return answerAll(down);
        t = trial(batch, known);
        outcome = t.answers.empty() ? Record::Commit::Done : record_->commit(writer, t.answers, t.rows);
    }
    if (outcome != Record::Commit::Done) {
        if (outcome == Record::Commit::Failed) stale_ = true;  // its outcome unknown
        return answerAll(down);
    }
    {
        std::unique_lock lock(ranksMutex_);
        for (const BestRow& r : t.rows)
            ranks_[size_t(r.board)].set(r.device, Best{r.device, r.score, r.reached});
    }
    answerAll(t.results);
}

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
            t.results[i] = resend(*known[i], p.board, p.score);
        } else if (!firstOf.emplace(std::make_pair(p.device, p.id), i).second) {
            repeats.push_back(i);
        } else {
            Ranks& ranks = ranks_[size_t(p.board)];
            std::optional<Best> now = ranks.get(p.device);
            before.try_emplace({p.board, p.device}, now);
            if (!now || p.score > now->score) ranks.set(p.device, Best{p.device, p.score, nextReached_++});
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
        t.results[i] = resend(first.answer, batch[i].board, batch[i].score);
    }
    for (const auto& [key, was] : before) {
        Ranks& ranks = ranks_[size_t(key.first)];
        Best now = *ranks.get(key.second);
        if (!was || now.reached != was->reached)
            t.rows.push_back({key.first, key.second, now.score, now.reached});
        ranks.set(key.second, was);
    }
    return t;
}

bool Service::withNames(const std::vector<Placed>& placed, Listing& out) {
    std::vector<int64_t> devices;
    devices.reserve(placed.size());
    for (const Placed& p : placed) devices.push_back(p.best.device);
    std::unordered_map<int64_t, std::string> names;
    if (!devices.empty() && !record_->names(devices, names)) return false;
    for (const Placed& p : placed) {
        auto it = names.find(p.best.device);
        out.entries.push_back({p.rank, it == names.end() ? std::string() : it->second, p.best.score});
    }
    return true;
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
        placed = ranks.range(rank - around, 2 * int64_t(around) + 1);
    }
    out.status = withNames(placed, out) ? 200 : 503;
    return out;
}

}  // namespace board
