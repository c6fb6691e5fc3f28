/*
 * Replaces global operator new and delete with malloc and free, counting the allocations of one
 * chosen thread. Both allocation helpers compare the caller's id with the chosen one before
 * counting. Deletes subtract nothing, so a span's allocations are the difference of two readings.
 */
#include "apps/tembrilo/allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace tb {

namespace {
// The default id matches no running thread, so nothing counts until one is chosen.
std::atomic<std::thread::id> counted{};
uint64_t allocations = 0;  // only ever touched by the counted thread

void* allocate(std::size_t size) {
    if (std::this_thread::get_id() == counted.load(std::memory_order_relaxed)) ++allocations;
    // malloc(0) may return null, which would read as failure here.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (std::this_thread::get_id() == counted.load(std::memory_order_relaxed)) ++allocations;
    // aligned_alloc wants a multiple of the alignment: 20 bytes at 16 becomes 35 / 16 * 16 = 32.
    std::size_t a = std::size_t(align), rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded ? rounded : a)) return p;
    throw std::bad_alloc();
}
}  // namespace

void countAllocationsOnThisThread() { counted.store(std::this_thread::get_id()); }
uint64_t allocationsCounted() { return allocations; }

}  // namespace tb

void* operator new(std::size_t size) { return tb::allocate(size); }
void* operator new[](std::size_t size) { return tb::allocate(size); }
// A bad_alloc leaving a noexcept function would end the program, so it becomes null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return tb::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return tb::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) { return tb::allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return tb::allocateAligned(size, a); }
// free accepts blocks from malloc and aligned_alloc alike, so each delete can ignore size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
