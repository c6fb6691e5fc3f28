#include "backends/sqlite/sqlite_checkpoint.h"

#include <sqlite3.h>

namespace tb {

WalCheckpointer::WalCheckpointer(std::string path, std::chrono::milliseconds pause)
    : path_(std::move(path)), pause_(pause), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
    sqlite3_close_v2(db_);
}

void WalCheckpointer::wrote() {
    std::lock_guard<std::mutex> lock(m_);
    dirty_ = true;
}

int WalCheckpointer::done() const {
    std::lock_guard<std::mutex> lock(m_);
    return done_;
}

void WalCheckpointer::run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait_for(lock, pause_, [this] { return stop_; });
        if (stop_) return;
        if (!dirty_) continue;
        dirty_ = false;
        lock.unlock();
        bool ok = checkpoint();
        lock.lock();
        if (ok)
            ++done_;
        else
            dirty_ = true;  // the file was busy or gone: again after the next pause
    }
}

bool WalCheckpointer::checkpoint() {
    if (!db_) {
        // Never makes the file: only one the store already made is folded.
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return false;
        }
        sqlite3_busy_timeout(db_, 0);
    }
    return sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace tb
