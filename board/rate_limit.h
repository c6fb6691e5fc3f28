// Submissions a second per device: a bucket of `rate` tokens per device,
// refilled at `rate` a second, one token a submission.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace board {

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimit(double rate) : rate_(rate) {}

    // True when the device may submit now; else the whole seconds to wait.
    bool take(int64_t device, int& retryAfter, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    const double rate_;
    std::mutex mutex_;
    std::unordered_map<int64_t, Bucket> buckets_;  // guarded by mutex_
};

}  // namespace board
