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

// Every ticked service in order, but those known to do nothing in the phase.
// By index, so that a service provided during a tick leaves the walk valid:
// from a tick that changed who ticks on, the rest are the ones ticked_ then
// holds, up to as many as it held at the start.
template <class Call>
void Services::walk(uint8_t phase, Call call) {
    Phase& ph = phases_[phase == FrameService::kInput ? 0 : phase == FrameService::kAfterUpdate ? 1 : 2];
    if (ph.stale || ph.madeAt != changes_) {
        ph.at.clear();
        for (size_t i = 0; i < ticked_.size(); ++i)
            if (!(ticked_[i]->idle_ & phase)) ph.at.push_back(uint32_t(i));
        ph.madeAt = changes_;
        ph.stale = false;
    }
    const uint64_t seen = changes_;
    const size_t n = ticked_.size();
    for (size_t k = 0; k < ph.at.size(); ++k) {
        size_t i = ph.at[k];
        FrameService* s = ticked_[i];
        call(*s);
        if (s->idle_ & phase) ph.stale = true;
        if (changes_ == seen) continue;
        for (++i; i < n && i < ticked_.size(); ++i)
            if (!(ticked_[i]->idle_ & phase)) call(*ticked_[i]);
        ph.stale = true;
        break;
    }
}

void Services::input() {
    walk(FrameService::kInput, [](FrameService& s) { s.input(); });
}

void Services::afterUpdate(float scaledDt) {
    walk(FrameService::kAfterUpdate, [scaledDt](FrameService& s) { s.afterUpdate(scaledDt); });
}

void Services::endOfFrame() {
    walk(FrameService::kEndOfFrame, [](FrameService& s) { s.endOfFrame(); });
}

}  // namespace tb
