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
    if (ticks) tick(*ticks);
}

Services& Services::tick(FrameService& service) {
    if (std::find(ticked_.begin(), ticked_.end(), &service) == ticked_.end()) ticked_.push_back(&service);
    return *this;
}

// By index and up to the count at the start, so that a service provided
// during a tick leaves the walk valid and waits for the next frame.
void Services::input() {
    for (size_t i = 0, n = ticked_.size(); i < n && i < ticked_.size(); ++i) ticked_[i]->input();
}

void Services::afterUpdate(float scaledDt) {
    for (size_t i = 0, n = ticked_.size(); i < n && i < ticked_.size(); ++i)
        ticked_[i]->afterUpdate(scaledDt);
}

void Services::endOfFrame() {
    for (size_t i = 0, n = ticked_.size(); i < n && i < ticked_.size(); ++i) ticked_[i]->endOfFrame();
}

}  // namespace tb
