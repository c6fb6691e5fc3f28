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
    ph.madeAt = changes_;
}

// Every ticked service in order, but those known to do nothing in the phase
// and those resting in it. From a tick that changed who ticks, the rest are
// the ones ticked_ then holds by place, up to as many as it held at the
// start, so that a service provided during a tick leaves the walk valid. The
// list is only made here, before the walk: the engine's phases do not nest.
template <class Call>
void Services::walk(Phase& ph, uint8_t phase, Call call) {
    if (ph.madeAt != changes_) list(ph, phase);
    const uint64_t seen = changes_;
    const size_t n = ticked_.size();
    const Phase::Slot* const slots = ph.slots.data();
    const size_t count = ph.slots.size();
    for (size_t k = 0; k < count; ++k) {
        FrameService* s = slots[k].service;
        if (s->resting_ & phase) continue;
        call(*s);
        if (!(s->idle_ & phase) && changes_ == seen) continue;
        // Found idle: left out of the next walk's list.
        ph.madeAt = ~uint64_t(0);
        if (changes_ == seen) continue;
        for (size_t i = slots[k].at + 1; i < n && i < ticked_.size(); ++i)
            if (!((ticked_[i]->idle_ | ticked_[i]->resting_) & phase)) call(*ticked_[i]);
        break;
    }
}

void Services::input() {
    walk(input_, FrameService::kInput, [](FrameService& s) { s.input(); });
}

void Services::afterUpdate(float scaledDt) {
    walk(afterUpdate_, FrameService::kAfterUpdate, [scaledDt](FrameService& s) { s.afterUpdate(scaledDt); });
}

void Services::endOfFrame() {
    walk(endOfFrame_, FrameService::kEndOfFrame, [](FrameService& s) { s.endOfFrame(); });
}

}  // namespace tb
