// Keeps the replay of each song's best run in a folder, `SONG.tbr`, for the
// window: a finished run is offered at its end panel and written on a thread
// of its own (encoding takes tens of milliseconds, more than a frame), to a
// temporary file that is synced and then renamed over the old one, so a
// failed write leaves the previous best's file as it was.
//
//   tb::ReplayKeeper keeper(dataDir + "/replays");  // a RunKeeper for BestRuns
//   keeper.offer(recorder.replay());        // returns at once
//   if (auto kept = keeper.takeKept()) ...  // polled once a frame: what was written
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/common/best_runs.h"
#include "apps/common/replay.h"

namespace tb {

class ReplayKeeper final : public RunKeeper {
public:
    explicit ReplayKeeper(std::string folder);
    // Waits for the write in hand.
    ~ReplayKeeper() override;
    ReplayKeeper(const ReplayKeeper&) = delete;
    ReplayKeeper& operator=(const ReplayKeeper&) = delete;

    // Kept when its highest score is above that of the song's file (or there
    // is no readable file). Waits only for an earlier offer still being written.
    void offer(const Replay& replay) override;
    // Finished with writing what was offered.
    bool idle();

    // A replay written since the last call, once; never waits. A write that
    // failed is said here, on the caller's thread, as a diagnostic.
    std::optional<Kept> takeKept() override;
    // The song's file as it is on disk, empty when it cannot be read.
    std::string keptBytes(std::string_view song) override;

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
