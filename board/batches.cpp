/*
 * Queues submissions for writer threads that commit them in batches. A writer waits until
 * takeBatch finds work, commits with mutex_ released, then frees the batch's owners. After stop,
 * new submissions are answered at once and the writers drain the queue before they end.
 */
#include "board/batches.h"

namespace board {

void Batches::start(size_t writers, Commit commit) {
    commit_ = std::move(commit);
    for (size_t w = 0; w < writers; ++w) writers_.emplace_back([this, w] { writerLoop(w); });
}

void Batches::submit(Pending p) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(p));
            ready_.notify_one();
            return;
        }
    }
    // Called with mutex_ released, so a callback that submits again cannot deadlock.
    p.done({});
}

void Batches::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    // Joined without mutex_, which the writers need to finish draining.
    for (std::thread& w : writers_) w.join();
    writers_.clear();
}

void Batches::writerLoop(size_t writer) {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::vector<Pending> batch;
        ready_.wait(lock, [&] {
            batch = takeBatch();
            return !batch.empty() || (stopping_ && queue_.empty());
        });
        if (batch.empty()) return;
        lock.unlock();
        commit_(writer, batch);
        lock.lock();
        for (const Pending& p : batch) inHand_.erase(p.device);
        // Those left queued for these owners may go now.
        if (!queue_.empty()) ready_.notify_all();
    }
}

std::vector<Pending> Batches::takeBatch() {
    std::vector<Pending> batch, left;
    // A copy, so inserting into inHand_ below does not hold back the same owner's later
    // submissions from this batch.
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

}  // namespace board
