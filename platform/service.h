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
// Every ticked service is called at every phase of every frame, in the order
// they were provided or ticked; a phase it has nothing for is an empty call.
#pragma once

#include <type_traits>
#include <vector>

namespace tb {

class FrameService {
public:
    virtual ~FrameService() = default;
    virtual void input() {}
    virtual void afterUpdate(float /*scaledDt*/) {}
    virtual void endOfFrame() {}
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

    // Ticks `service` at the frame's phases without its being found by type
    // (a poller, a bot); once, however often it is given.
    Services& tick(FrameService& service);
    // Every ticked service, in ticking order.
    const std::vector<FrameService*>& ticked() const { return ticked_; }

    // The frame's phases, called by the engine. One ticked during a phase's
    // walk is called from the next frame on.
    void input();
    void afterUpdate(float scaledDt);
    void endOfFrame();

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

    std::vector<Entry> entries_;
    std::vector<FrameService*> ticked_;
};

}  // namespace tb
