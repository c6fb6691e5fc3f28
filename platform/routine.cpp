#include "platform/routine.h"

#include <cassert>
#include <cstdlib>
#include <new>

namespace tb {

Routine& Routine::operator=(Routine&& o) noexcept {
    if (this != &o) {
        if (h_) h_.destroy();
        h_ = o.h_;
        o.h_ = {};
    }
    return *this;
}

// A routine that was never started still owns its frame.
Routine::~Routine() {
    if (h_) h_.destroy();
}

namespace {

// Coroutine frames are small and short-lived (a spawn wave, a fade, a wait):
// free lists per 64-byte size class keep them off the general heap once warm.
// The engine runs on one thread, so the lists need no lock.
constexpr std::size_t kGranule = 64;
constexpr std::size_t kClasses = 16;  // frames up to 1 KiB are pooled

struct FreeFrame {
    FreeFrame* next;
};

FreeFrame* freeLists[kClasses] = {};

std::size_t classOf(std::size_t size) { return (size + kGranule - 1) / kGranule - 1; }

}  // namespace

namespace {

// A class's first use fills it with a batch, so a pool of objects starting
// their routines in play finds frames ready.
void fill(std::size_t c) {
    constexpr size_t kBatch = 32;
    for (size_t i = 0; i < kBatch; ++i) {
        auto* f = static_cast<FreeFrame*>(::operator new((c + 1) * kGranule));
        f->next = freeLists[c];
        freeLists[c] = f;
    }
}

// The first routine of all (at a scene's load) fills the small classes too,
// those every routine of the game falls in, so no class is first used in play.
constexpr std::size_t kWarmClasses = 8;  // frames up to 512 bytes
bool warm = false;

}  // namespace

void* RoutinePromise::operator new(std::size_t size) {
    std::size_t c = classOf(size);
    if (c >= kClasses) return ::operator new(size);
    if (!warm) {
        warm = true;
        for (std::size_t k = 0; k < kWarmClasses; ++k)
            if (!freeLists[k]) fill(k);
    }
    if (!freeLists[c]) fill(c);
    FreeFrame* f = freeLists[c];
    freeLists[c] = f->next;
    return f;
}

void RoutinePromise::operator delete(void* p, std::size_t size) {
    std::size_t c = classOf(size);
    if (c >= kClasses) {
        ::operator delete(p);
        return;
    }
    auto* f = static_cast<FreeFrame*>(p);
    f->next = freeLists[c];
    freeLists[c] = f;
}

Scheduler::~Scheduler() {
    while (head_) finish(*head_);
}

void Scheduler::start(Component& owner, Routine r) {
    Routine::Handle h = r.release();
    if (!h) return;
    RoutinePromise& p = h.promise();
    p.owner = &owner;
    p.scheduler = this;
    p.prev = tail_;
    p.next = nullptr;
    (tail_ ? tail_->next : head_) = &p;
    tail_ = &p;
    ++count_;
    h.resume();
    if (h.done()) finish(p);
}

void Scheduler::resumeDue() {
    for (RoutinePromise* p = head_; p;) {
        bool due = false;
        if (p->suspendedFrame < clock_.frameCount) {
            switch (p->wait) {
                case WaitKind::Frame: due = true; break;
                case WaitKind::Seconds: due = clock_.time >= p->wakeAt; break;
                case WaitKind::Poll: due = p->poll(p->pollArg); break;
                case WaitKind::None: due = false; break;
            }
        }
        if (!due) {
            p = p->next;
            continue;
        }
        p->wait = WaitKind::None;
        auto h = Routine::Handle::from_promise(*p);
        h.resume();
        RoutinePromise* next = p->next;
        if (h.done()) finish(*p);
        p = next;
    }
}

void Scheduler::stop(const Component& owner) {
    for (RoutinePromise* p = head_; p;) {
        RoutinePromise* next = p->next;
        if (p->owner == &owner) finish(*p);
        p = next;
    }
}

void Scheduler::unlink(RoutinePromise& p) {
    (p.prev ? p.prev->next : head_) = p.next;
    (p.next ? p.next->prev : tail_) = p.prev;
    p.prev = p.next = nullptr;
    --count_;
}

void Scheduler::finish(RoutinePromise& p) {
    unlink(p);
    Routine::Handle::from_promise(p).destroy();
}

namespace detail {
void suspendForSeconds(RoutinePromise& p, float s) {
    assert(p.scheduler && "detail::suspendForSeconds(): the routine was never started by a component");
    p.wait = WaitKind::Seconds;
    p.wakeAt = p.scheduler->clock_.time + double(s);
    p.suspendedFrame = p.scheduler->clock_.frameCount;
}

void suspendForFrame(RoutinePromise& p) {
    assert(p.scheduler && "detail::suspendForFrame(): the routine was never started by a component");
    p.wait = WaitKind::Frame;
    p.suspendedFrame = p.scheduler->clock_.frameCount;
}
}  // namespace detail

}  // namespace tb
