#include "platform/routine.h"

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

void* RoutinePromise::operator new(std::size_t size) {
    std::size_t c = classOf(size);
    if (c >= kClasses) return ::operator new(size);
    if (!freeLists[c]) {
        // A class's first use fills it with a batch, so a pool of objects
        // starting their routines in play finds frames ready.
        constexpr size_t kBatch = 32;
        for (size_t i = 0; i < kBatch; ++i) {
            auto* f = static_cast<FreeFrame*>(::operator new((c + 1) * kGranule));
            f->next = freeLists[c];
            freeLists[c] = f;
        }
    }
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

}  // namespace tb
