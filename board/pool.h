// A small pool of database connections. A connection that failed is
// discarded, and after a failed open the pool opens none for a second, so
// while the database is down every caller is refused at once rather than
// waiting on it; after that second the next caller tries again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace board {

template <class Conn>
class Pool {
public:
    using Open = std::function<std::unique_ptr<Conn>()>;

    Pool(size_t most, Open open) : most_(most), open_(std::move(open)) {}

    class Lease {
    public:
        Lease() = default;
        Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
        Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) {}
        Lease& operator=(Lease&& o) noexcept {
            giveBack();
            pool_ = o.pool_;
            conn_ = std::move(o.conn_);
            return *this;
        }
        ~Lease() { giveBack(); }
        explicit operator bool() const { return bool(conn_); }
        Conn& operator*() const { return *conn_; }
        Conn* operator->() const { return conn_.get(); }
        // The connection failed: close it, and every idle one opened beside it.
        void discard() {
            if (!conn_) return;
            conn_.reset();
            pool_->dropped();
        }

    private:
        void giveBack() {
            if (conn_) pool_->giveBack(std::move(conn_));
        }
        Pool* pool_ = nullptr;
        std::unique_ptr<Conn> conn_;
    };

    // An idle connection, or a new one; empty when none can be had.
    Lease acquire() {
        std::unique_lock lock(mutex_);
        if (!free_.wait_for(lock, std::chrono::seconds(5),
                            [&] { return !idle_.empty() || open_count_ < most_; }))
            return {};
        if (!idle_.empty()) {
            std::unique_ptr<Conn> conn = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(conn));
        }
        auto now = std::chrono::steady_clock::now();
        if (now < retryAt_) return {};
        ++open_count_;
        lock.unlock();
        std::unique_ptr<Conn> conn = open_();
        lock.lock();
        if (!conn) {
            --open_count_;
            retryAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            free_.notify_one();
            return {};
        }
        return Lease(this, std::move(conn));
    }

private:
    void giveBack(std::unique_ptr<Conn> conn) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(conn));
        free_.notify_one();
    }
    void dropped() {
        std::vector<std::unique_ptr<Conn>> idle;
        {
            std::lock_guard lock(mutex_);
            idle.swap(idle_);
            open_count_ -= idle.size() + 1;
            free_.notify_all();
        }
    }

    const size_t most_;
    Open open_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<std::unique_ptr<Conn>> idle_;  // guarded by mutex_
    size_t open_count_ = 0;                    // guarded by mutex_: leased and idle
    std::chrono::steady_clock::time_point retryAt_;
};

}  // namespace board
