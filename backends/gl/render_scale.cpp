#include "backends/gl/render_scale.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tb {

RenderScale::RenderScale(double budget) : budget_(budget) {
    assert(budget > 0 && "RenderScale(): the budget must be above 0");
}

// Each decision is made on frames drawn entirely at the scale it judges.
bool RenderScale::add(double seconds) {
    frames_[size_t(count_++)] = seconds;
    if (count_ < kFrames) return false;
    count_ = 0;
    auto middle = frames_.begin() + kFrames / 2;
    std::nth_element(frames_.begin(), middle, frames_.end());
    int was = tenths_;
    double steppedFrom = std::exchange(beforeStepDown_, 0.0);
    if (hold_ > 0) --hold_;
    if (steppedFrom > 0 && *middle >= steppedFrom) {
        tenths_ = std::min(tenths_ + 1, kMost);
        hold_ = kHold;
    } else if (*middle > budget_ && hold_ == 0 && tenths_ > kLeast) {
        --tenths_;
        beforeStepDown_ = *middle;
    } else if (*middle < budget_ * kWellUnder) {
        tenths_ = std::min(tenths_ + 1, kMost);
    }
    return tenths_ != was;
}

}  // namespace tb
