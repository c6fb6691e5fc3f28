/*
 * Judges each offered run against the file of its song's best and writes it when it scored higher.
 * offer() copies the replay into a thread running keep(), which leaves its outcome in kept_ or
 * failures_ under mutex_; the polling side collects it through takeKept(). One keeper has at most
 * one writer thread, since offer() and the destructor join the earlier one first.
 */
#include "apps/common/replay_keeper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/diag.h"

namespace tb {

// The temporary's name follows from `path`, so two calls for the same path must not overlap.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why) {
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return why = "cannot write " + temp + ": " + std::strerror(errno), false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // Synced before the rename: a crash then leaves the old file or the whole new one.
    bool written = done == bytes.size() && ::fsync(fd) == 0;
    // Saved at once, because the close below may overwrite errno.
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) written = false, error = errno;
    if (written && std::rename(temp.c_str(), path.c_str()) != 0) written = false, error = errno;
    if (written) return true;
    ::unlink(temp.c_str());
    why = "cannot write " + path + ": " + std::strerror(error ? error : EIO);
    return false;
}

ReplayKeeper::ReplayKeeper(std::string folder) : folder_(std::move(folder)) {}

ReplayKeeper::~ReplayKeeper() {
    if (writer_.joinable()) writer_.join();
}

std::string ReplayKeeper::path(std::string_view song) const { return folder_ + "/" + std::string(song) + ".tbr"; }

void ReplayKeeper::offer(const Replay& replay) {
    if (writer_.joinable()) writer_.join();
    {
        // Set before the thread starts, so idle() cannot answer true before keep() has run.
        std::lock_guard lock(mutex_);
        busy_ = true;
    }
    writer_ = std::thread([this, copy = replay]() mutable { keep(std::move(copy)); });
}

bool ReplayKeeper::idle() {
    std::lock_guard lock(mutex_);
    return !busy_;
}

std::optional<ReplayKeeper::Kept> ReplayKeeper::takeKept() {
    // When the lock is taken, whatever is queued stays for a later poll.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return std::nullopt;
    for (std::string& why : failures_) diag("replay", why);
    failures_.clear();
    if (kept_.empty()) return std::nullopt;
    Kept k = std::move(kept_.front());
    kept_.erase(kept_.begin());
    return k;
}

std::string ReplayKeeper::keptBytes(std::string_view song) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!readReplayBytes(path(song), bytes, why)) return std::string();
    return std::string(bytes.begin(), bytes.end());
}

void ReplayKeeper::keep(Replay replay) {
    std::string file = path(replay.song), why;
    Replay before;
    // A tie keeps the old file: with 40 on disk, another 40 is dropped and 41 is written.
    bool better = !readReplayFile(file, before, why) || replay.highest > before.highest;
    std::vector<uint8_t> bytes;
    if (better) {
        bytes = encodeReplay(replay);
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (!writeFileAtomically(file, bytes, why)) better = false;
    }
    // Bytes exist only for a run that was better, so bytes without `better` mean a failed write; a
    // run that was merely not higher leaves no message.
    std::lock_guard lock(mutex_);
    busy_ = false;
    if (better) kept_.push_back({replay.song, std::move(bytes)});
    else if (!bytes.empty()) failures_.push_back("the best run of " + replay.song + " was not kept: " + why);
}

}  // namespace tb
