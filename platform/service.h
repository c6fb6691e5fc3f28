// The services behind the platform interfaces, found by interface type, and
// the ones the frame ticks at its phases.
//
//   tb::Services s;
//   s.provide<tb::SettingsStore>(&store);   // tb::settings() now finds it
//   s.provide<tb::Device>(&device);         // a FrameService: ticked as well
//   s.tick(poller);                         // ticked, never looked up
//   tb::Engine engine(s, seed);
//   engine.services().get<tb::Http>();      // null when none was provided
//
// A new kind of service plugs in by providing it: neither this type nor the
// frame names it. Services are not owned: whoever provides one keeps it alive
// longer than the engine. A lookup is a short scan and never allocates.
//
// The phases of a FrameService (Engine::frame gives the whole order):
//   input        the start of the frame: events, keys, sensors
//   afterUpdate  after the update step, with the scaled frame time: what moves
//                with game time
//   endOfFrame   after the frame's changes to the scene, before the picture:
//                queued writes commit, requests are issued and polled
// Within a phase, services tick in the order they were provided or ticked.
// A service with nothing to do in a phase for now rests in it, and wakes when
// it is given something: the walk passes a resting one by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace tb {

class FrameService {
public:
    virtual ~FrameService() = default;
    // The defaults do nothing but say so: a phase a service leaves alone is
    // not called again. An override does its own work and never calls them.
    virtual void input() { idle_ |= kInput; }
    virtual void afterUpdate(float /*scaledDt*/) { idle_ |= kAfterUpdate; }
    virtual void endOfFrame() { idle_ |= kEndOfFrame; }

protected:
    enum Phase : uint8_t { kInput = 1, kAfterUpdate = 2, kEndOfFrame = 4 };
    // Until wake(), a tick at `phases` would do nothing at all: no frame
    // calls it. Every change that gives it work must wake it first. A tick
    // called directly (a decorator passing one on) still runs.
    void rest(uint8_t phases) { resting_ |= phases; }
    void wake(uint8_t phases) {
        resting_ &= uint8_t(~phases);
        ++wakes_;
    }

private:
    friend class Services;
    uint8_t idle_ = 0;     // the phases found to do nothing, for good
    uint8_t resting_ = 0;  // the phases with nothing to do for now
    // Wakes of any service so far: while it stays the same, none that rested woke.
    static inline uint64_t wakes_ = 0;
};

namespace detail {
// One address per interface type: the key a service is found by.
template <class T>
struct ServiceKey {
    static constexpr char id = 0;
};
}  // namespace detail

class Services {
public:
    // Makes `service` the T that get<T>() finds, in place of any earlier one;
    // null takes T away. A service that is a FrameService is ticked too, once
    // however many interfaces it is provided as; the one replaced stops
    // ticking unless it is still provided as another. A decorator provided in
    // front of another service is the one ticked: it passes the ticks on.
    // T is named, never deduced: provide<SettingsStore>(&sqlite).
    template <class T>
    Services& provide(std::type_identity_t<T>* service) {
        FrameService* ticks = nullptr;
        if constexpr (std::is_polymorphic_v<T>) ticks = dynamic_cast<FrameService*>(service);
        put(key<T>(), service, ticks);
        return *this;
    }

    // The T provided, or null.
    template <class T>
    T* get() const {
        const void* k = key<T>();
        for (const Entry& e : entries_)
            if (e.type == k) return static_cast<T*>(e.service);
        return nullptr;
    }
    // Grows with every change to what is provided or ticked, so a lookup
    // kept from before is known to hold while it stays the same.
    uint64_t changes() const { return changes_; }

    // Ticks `service` at the frame's phases without its being found by type
    // (a poller, a bot); once, however often it is given.
    Services& tick(FrameService& service);
    // Every ticked service, in ticking order.
    const std::vector<FrameService*>& ticked() const { return ticked_; }

    // The frame's phases, called by the engine.
    void input() {
        walk(input_, FrameService::kInput, [](FrameService& s) { s.input(); });
    }
    void afterUpdate(float scaledDt) {
        walk(afterUpdate_, FrameService::kAfterUpdate, [scaledDt](FrameService& s) { s.afterUpdate(scaledDt); });
    }
    void endOfFrame() {
        // Most frames' ends find every one resting, as the last walk left them.
        if (endOfFrame_.madeAt != changes_ || endOfFrame_.restingAt != FrameService::wakes_) walkEndOfFrame();
    }

private:
    struct Entry {
        const void* type;
        void* service;
        FrameService* ticks;  // ticked because it was provided
    };

    template <class T>
    static const void* key() {
        return &detail::ServiceKey<std::remove_cv_t<T>>::id;
    }
    void put(const void* type, void* service, FrameService* ticks);
    struct Phase;
    template <class Call>
    void walk(Phase& ph, uint8_t phase, Call call);
    void list(Phase& ph, uint8_t phase);
    bool allResting(const Phase& ph, uint8_t phase) const;
    void walkEndOfFrame();
    // The ticks that follow a change to who ticks, made by the tick of the
    // one at `at`, and the list made again in the next walk.
    template <class Call>
    void walkOn(Phase& ph, uint8_t phase, size_t at, size_t n, Call call) {
        ph.madeAt = ~uint64_t(0);
        for (size_t i = at + 1; i < n && i < ticked_.size(); ++i)
            if (!((ticked_[i]->idle_ | ticked_[i]->resting_) & phase)) call(*ticked_[i]);
    }

    std::vector<Entry> entries_;
    std::vector<FrameService*> ticked_;
    uint64_t changes_ = 0;
    // For each phase, those in ticked_ that may do something in it, with
    // their places there; made again after a change, or once one is found to
    // do nothing (madeAt then matches no count of changes).
    struct Phase {
        struct Slot {
            FrameService* service;
            size_t at;
        };
        std::vector<Slot> slots;
        // How many ticked_ held when the list was made: still its size at a
        // walk's start, as every change to ticked_ counts as a change.
        size_t ticked = 0;
        uint64_t madeAt = ~uint64_t(0);
        // The count of wakes when a walk began that left every one resting:
        // with no wake since, and the same list, all of them still are.
        uint64_t restingAt = ~uint64_t(0);
    };
    Phase input_, afterUpdate_, endOfFrame_;
};

// One service as last looked up, looked up again only after what is
// provided changed: for those asked for every frame.
template <class T>
class CachedService {
public:
    T* get(const Services& services) {
        if (seen_ != services.changes()) {
            service_ = services.get<T>();
            seen_ = services.changes();
        }
        return service_;
    }

private:
    T* service_ = nullptr;
    uint64_t seen_ = ~uint64_t(0);
};

// Every ticked service in order, but those known to do nothing in the phase
// and those resting in it. From a tick that changed who ticks, the rest are
// the ones ticked_ then holds by place, up to as many as it held at the
// start, so that a service provided during a tick leaves the walk valid. The
// list is only made here, before the walk: the engine's phases do not nest.
// In the header, so that the frame walks without a call of its own.
template <class Call>
inline void Services::walk(Phase& ph, uint8_t phase, Call call) {
    if (ph.madeAt != changes_) list(ph, phase);
    const uint64_t seen = changes_;
    const Phase::Slot* const end = ph.slots.data() + ph.slots.size();
    for (const Phase::Slot* slot = ph.slots.data(); slot != end; ++slot) {
        FrameService* s = slot->service;
        if (s->resting_ & phase) continue;
        call(*s);
        if (!(s->idle_ & phase) && changes_ == seen) continue;
        if (changes_ != seen) return walkOn(ph, phase, slot->at, ph.ticked, call);
        ph.madeAt = ~uint64_t(0);  // found idle: left out of the next walk's list
    }
}

}  // namespace tb
