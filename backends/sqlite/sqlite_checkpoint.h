// Folds the settings file's WAL back into the file off the game's thread.
//
// A checkpoint syncs the file to disk, which can take a long while; left to
// SQLite it happens inside a commit, that is inside a frame. The store's own
// connection does no checkpoint of its own; this one, on a thread and a
// connection of its own, does a passive one (it waits for nobody) a moment
// after commits came in. Commits stay as durable as they were: each is in the
// WAL before the frame ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace tb {

class WalCheckpointer {
public:
    explicit WalCheckpointer(std::string path, std::chrono::milliseconds pause = std::chrono::seconds(2));
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Commits came in: a checkpoint follows within the pause.
    void wrote();
    // Checkpoints done so far (tests).
    int done() const;

private:
    void run();
    bool checkpoint();

    std::string path_;
    std::chrono::milliseconds pause_;
    sqlite3* db_ = nullptr;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool dirty_ = false, stop_ = false;
    int done_ = 0;
    std::thread thread_;
};

}  // namespace tb
