#include "board/service.h"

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
    writer_ = std::thread([this] { writerLoop(); });
    return true;
}

void Service::stop() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueReady_.notify_all();
    if (writer_.joinable()) writer_.join();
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
    nextReached_ = last + 1;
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

int Service::setName(int64_t device, const std::string& name) { return record_->setName(device, name) ? 200 : 503; }

void Service::submit(int64_t device, int board, std::string id, int32_t score, std::function<void(Submission)> done) {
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

void Service::writerLoop() {
    std::unique_lock lock(queueMutex_);
    for (;;) {
        queueReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::vector<Pending> batch;
        batch.swap(queue_);
        lock.unlock();
        commitBatch(batch);
        lock.lock();
    }
}

void Service::commitBatch(std::vector<Pending>& batch) {
    std::vector<Submission> results(batch.size());
    auto answerAll = [&] {
        for (size_t i = 0; i < batch.size(); ++i) batch[i].done(results[i]);
    };
    if (stale_) {
        if (!load()) return answerAll();
        stale_ = false;
    }
    std::vector<std::pair<int64_t, std::string>> keys;
    keys.reserve(batch.size());
    for (const Pending& p : batch) keys.emplace_back(p.device, p.id);
    std::vector<std::optional<Answer>> known;
    if (!record_->knownSubmissions(keys, known)) return answerAll();

    // The same id again answers the same, when it names the same board and score.
    auto resend = [](const Answer& first, const Pending& p) {
        Submission s;
        s.status = first.board == p.board && first.score == p.score ? 200 : 409;
        s.answer = first;
        return s;
    };
    std::map<std::pair<int64_t, std::string>, size_t> firstOf;  // a repeated id within the batch
    std::vector<size_t> fresh, repeats;
    std::map<std::pair<int, int64_t>, std::optional<Best>> before, after;
    std::vector<Submitted> answers;
    std::vector<BestRow> rows;
    {
        // The trial: the batch applied in order, answered from the result,
        // and undone; the ranks change for good only after the commit.
        std::unique_lock lock(ranksMutex_);
        for (size_t i = 0; i < batch.size(); ++i) {
            const Pending& p = batch[i];
            if (known[i]) {
                results[i] = resend(*known[i], p);
                continue;
            }
            if (!firstOf.emplace(keys[i], i).second) {
                repeats.push_back(i);
                continue;
            }
            Ranks& ranks = ranks_[size_t(p.board)];
            std::optional<Best> now = ranks.get(p.device);
            before.try_emplace({p.board, p.device}, now);
            if (!now || p.score > now->score) ranks.set(p.device, Best{p.device, p.score, nextReached_++});
            fresh.push_back(i);
        }
        for (size_t i : fresh) {
            const Pending& p = batch[i];
            const Ranks& ranks = ranks_[size_t(p.board)];
            Answer a{p.board, p.score, ranks.get(p.device)->score, ranks.rankOf(p.device), ranks.total()};
            answers.push_back({p.device, p.id, a});
            results[i] = {200, a};
        }
        for (const auto& [key, was] : before) {
            std::optional<Best> now = ranks_[size_t(key.first)].get(key.second);
            if (now->reached != (was ? was->reached : 0)) {
                after.emplace(key, now);
                rows.push_back({key.first, key.second, now->score, now->reached});
            }
            ranks_[size_t(key.first)].set(key.second, was);
        }
    }
    if (!answers.empty() && !record_->commit(answers, rows)) {
        stale_ = true;
        for (size_t i : fresh) results[i] = {};
    } else {
        std::unique_lock lock(ranksMutex_);
        for (const auto& [key, best] : after) ranks_[size_t(key.first)].set(key.second, best);
    }
    for (size_t i : repeats) {
        const Submission& first = results[firstOf.at(keys[i])];
        results[i] = first.status == 200 ? resend(first.answer, batch[i]) : first;
    }
    answerAll();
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
