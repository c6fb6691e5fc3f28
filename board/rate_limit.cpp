#include "board/rate_limit.h"

#include <cmath>

namespace board {

namespace {

// Past this many devices the full buckets, those of devices quiet for a
// second or more, are forgotten: they are as a new device's.
constexpr size_t kBucketsKept = 100000;

}  // namespace

bool RateLimit::take(int64_t device, int& retryAfter, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (buckets_.size() >= kBucketsKept) {
        for (auto it = buckets_.begin(); it != buckets_.end();)
            it = now - it->second.at >= std::chrono::seconds(1) ? buckets_.erase(it) : std::next(it);
    }
    auto [it, added] = buckets_.try_emplace(device, Bucket{rate_, now});
    Bucket& b = it->second;
    if (!added) {
        double seconds = std::chrono::duration<double>(now - b.at).count();
        b.tokens = std::min(rate_, b.tokens + seconds * rate_);
        b.at = now;
    }
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return true;
    }
    retryAfter = int(std::ceil((1 - b.tokens) / rate_));
    if (retryAfter < 1) retryAfter = 1;
    return false;
}

}  // namespace board
