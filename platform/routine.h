// Stepped routines: C++20 coroutines resumed by the engine once a frame.
//
//   tb::Routine kapa() {
//       co_await tb::seconds(5.4f);   // scaled game time; frozen while paused
//       if (gameObject().activeInHierarchy()) gameObject().setActive(false);
//   }
//   ...
//   startRoutine(kapa());             // first step runs inside this call
//
// A routine belongs to the component it was started on: it keeps running while
// that component is disabled or its object inactive, and is destroyed with the
// component. Frames come from a pool, so starting one allocates nothing once
// the pool is warm. The engine's Scheduler holds the running ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "platform/clock.h"
#include "platform/coro.h"

namespace tb {

class Component;
class Scheduler;

struct RoutinePromise;

class Routine {
public:
    using promise_type = RoutinePromise;
    using Handle = coro::coroutine_handle<RoutinePromise>;

    Routine() = default;
    explicit Routine(Handle h) : h_(h) {}
    Routine(Routine&& o) noexcept : h_(o.h_) { o.h_ = {}; }
    Routine& operator=(Routine&& o) noexcept;
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine();

    explicit operator bool() const { return bool(h_); }
    Handle release() {
        Handle h = h_;
        h_ = {};
        return h;
    }

private:
    Handle h_;
};

enum class WaitKind : uint8_t { None, Frame, Seconds, Poll };

struct RoutinePromise {
    WaitKind wait = WaitKind::None;
    uint64_t suspendedFrame = 0;
    double wakeAt = 0;
    bool (*poll)(const void*) = nullptr;
    const void* pollArg = nullptr;
    Component* owner = nullptr;
    Scheduler* scheduler = nullptr;
    RoutinePromise* prev = nullptr;
    RoutinePromise* next = nullptr;

    Routine get_return_object() { return Routine(Routine::Handle::from_promise(*this)); }
    coro::suspend_always initial_suspend() noexcept { return {}; }
    coro::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }

    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);
};

namespace detail {
// Records the wait on the promise, against the clock of its scheduler.
void suspendForSeconds(RoutinePromise& p, float s);
void suspendForFrame(RoutinePromise& p);
}  // namespace detail

// The running routines, in the order they were started, resumed once a frame
// against a clock it reads but never advances.
class Scheduler {
public:
    explicit Scheduler(const Time& clock) : clock_(clock) {}
    // Destroys the routines still held.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Takes `r` on for `owner` and runs its first step now.
    void start(Component& owner, Routine r);
    // Resumes, in starting order, every routine whose wait is over; one
    // started meanwhile waits for the next frame.
    void resumeDue();
    // Destroys every routine `owner` started, releasing what they hold.
    void stop(const Component& owner);
    size_t count() const { return count_; }

private:
    friend void detail::suspendForSeconds(RoutinePromise&, float);
    friend void detail::suspendForFrame(RoutinePromise&);

    void unlink(RoutinePromise& p);
    void finish(RoutinePromise& p);

    const Time& clock_;
    RoutinePromise* head_ = nullptr;
    RoutinePromise* tail_ = nullptr;
    size_t count_ = 0;
};

// Waits `s` seconds of scaled game time: over at the first frame by which they
// have fully passed (at the earliest the next frame).
struct seconds {
    float s;
    explicit seconds(float value) : s(value) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(coro::coroutine_handle<RoutinePromise> h) const {
        detail::suspendForSeconds(h.promise(), s);
    }
    void await_resume() const noexcept {}
};

// Waits until the next frame.
struct nextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(coro::coroutine_handle<RoutinePromise> h) const {
        detail::suspendForFrame(h.promise());
    }
    void await_resume() const noexcept {}
};

// Waits until `ready(arg)` holds, checked once a frame: the base for awaiting
// asynchronous platform work such as a request.
struct until {
    bool (*ready)(const void*);
    const void* arg;
    bool await_ready() const noexcept { return ready(arg); }
    void await_suspend(coro::coroutine_handle<RoutinePromise> h) const {
        h.promise().wait = WaitKind::Poll;
        h.promise().poll = ready;
        h.promise().pollArg = arg;
        detail::suspendForFrame(h.promise());
        h.promise().wait = WaitKind::Poll;
    }
    void await_resume() const noexcept {}
};

}  // namespace tb
