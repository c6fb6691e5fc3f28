// Keeps the replay of each song's best run in a folder, `SONG.tbr`, for the
// window: a finished run is offered at its end panel and written on a thread
// of its own (encoding takes tens of milliseconds, more than a frame), to a
// temporary file that is synced and then renamed over the old one, so a
// failed write leaves the previous best's file as it was.
//
//   tb::ReplayKeeper keeper(dataDir + "/replays");
//   keeper.offer(recorder.replay());        // returns at once
//   if (auto kept = keeper.takeKept()) ...  // polled once a frame: what was written
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/common/replay.h"

namespace tb {

class ReplayKeeper {
public:
    explicit ReplayKeeper(std::string folder);
    // Waits for the write in hand.
    ~ReplayKeeper();
    ReplayKeeper(const ReplayKeeper&) = delete;
    ReplayKeeper& operator=(const ReplayKeeper&) = delete;

    // Kept when its highest score is above that of the song's file (or there
    // is no readable file). Waits only for an earlier offer still being written.
    void offer(const Replay& replay);
    // Finished with writing what was offered.
    bool idle();

    struct Kept {
        std::string song;
        std::vector<uint8_t> bytes;  // the file as written
    };
    // A replay written since the last call, once; never waits. A write that
    // failed is said here, on the caller's thread, as a diagnostic.
    std::optional<Kept> takeKept();

    std::string path(std::string_view song) const;

private:
    void keep(Replay replay);

    std::string folder_;
    std::thread writer_;
    std::mutex mutex_;
    bool busy_ = false;                // guarded by mutex_
    std::vector<Kept> kept_;           // guarded by mutex_
    std::vector<std::string> failures_;  // guarded by mutex_
};

// Writes `bytes` to `path` through a synced temporary beside it and a rename;
// false with why when it cannot, `path` untouched then.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why);

}  // namespace tb
