#include "platform/service.h"

#include <algorithm>

namespace tb {

void Services::put(const void* type, void* service, FrameService* ticks) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.type == type; });
    FrameService* replaced = nullptr;
    if (it != entries_.end()) {
        replaced = it->ticks;
        if (service)
            *it = {type, service, ticks};
        else
            entries_.erase(it);
    } else if (service) {
        entries_.push_back({type, service, ticks});
    }
    // One that is no longer provided as anything stops ticking with it.
    bool stillProvided =
        std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.ticks == replaced; });
    if (replaced && !stillProvided)
        ticked_.erase(std::remove(ticked_.begin(), ticked_.end(), replaced), ticked_.end());
    ++changes_;
    if (ticks) tick(*ticks);
}

Services& Services::tick(FrameService& service) {
    if (std::find(ticked_.begin(), ticked_.end(), &service) == ticked_.end()) ticked_.push_back(&service);
    ++changes_;
    return *this;
}

void Services::list(Phase& ph, uint8_t phase) {
    ph.slots.clear();
    for (size_t i = 0; i < ticked_.size(); ++i)
        if (!(ticked_[i]->idle_ & phase)) ph.slots.push_back({ticked_[i], i});
    ph.ticked = ticked_.size();
    ph.madeAt = changes_;
}

void Services::walkEndOfFrame() {
    const uint64_t wakes = FrameService::wakes_;
    walk(endOfFrame_, FrameService::kEndOfFrame, [](FrameService& s) { s.endOfFrame(); });
    endOfFrame_.restingAt = allResting(endOfFrame_, FrameService::kEndOfFrame) ? wakes : ~uint64_t(0);
}

bool Services::allResting(const Phase& ph, uint8_t phase) const {
    if (ph.madeAt != changes_) return false;
    return std::all_of(ph.slots.begin(), ph.slots.end(),
                       [phase](const Phase::Slot& s) { return (s.service->resting_ & phase) != 0; });
}

}  // namespace tb
