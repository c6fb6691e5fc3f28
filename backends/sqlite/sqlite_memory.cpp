#include "backends/sqlite/sqlite_memory.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tb::sqlitememory {

namespace {

// Enough for the settings file's page cache, its schema and its prepared
// statements many times over; what it cannot hold comes from the heap.
constexpr size_t kRegion = size_t(2) << 20;
constexpr size_t kAlign = 8;  // what SQLite asks of its allocator

// Block sizes a quarter apart, in whole multiples of 16 bytes, up to 256 KiB.
constexpr size_t kLargest = size_t(256) << 10;
constexpr auto kSizes = [] {
    std::array<uint32_t, 64> sizes{};
    size_t n = 0, size = 16;
    while (size <= kLargest) {
        sizes[n++] = uint32_t(size);
        size_t next = (size + size / 4 + 15) / 16 * 16;
        size = std::max(next, size + 16);
    }
    return sizes;
}();
constexpr size_t kClasses = [] {
    size_t n = 0;
    while (n < kSizes.size() && kSizes[n]) ++n;
    return n;
}();
constexpr uint32_t kFromHeap = 0xffffffffu;  // a block larger than the largest size

// In front of every block SQLite gets: which size it is, and for a large
// block how large.
struct Header {
    uint32_t size;
    uint32_t klass;
};
static_assert(sizeof(Header) == kAlign);

struct Free {
    Free* next;
};

struct Pool {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    char* region = nullptr;
    size_t used = 0;
    std::array<Free*, kClasses> free{};
    Counts counts;
};
Pool pool;
bool inPlace = false;

// SQLite may be called from any thread: a short spin, never held across a call out.
struct Hold {
    Hold() {
        while (pool.busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Hold() { pool.busy.clear(std::memory_order_release); }
};

// The smallest size that holds n bytes, by search.
constexpr size_t searchClass(size_t n) {
    return size_t(std::lower_bound(kSizes.begin(), kSizes.begin() + kClasses, uint32_t(n)) - kSizes.begin());
}

// Up to a few KiB, where nearly every request SQLite makes falls, by a table
// of 16-byte steps: every size is a whole number of them, so each step has
// one size.
constexpr size_t kTabled = 4096;
constexpr auto kSmallClasses = [] {
    std::array<uint8_t, kTabled / 16 + 1> table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(searchClass(i * 16));
    return table;
}();
static_assert(kClasses < 256);
static_assert([] {
    for (size_t n = 1; n <= kTabled; ++n)
        if (kSmallClasses[(n + 15) / 16] != searchClass(n)) return false;
    return true;
}());

size_t classFor(size_t n) { return n <= kTabled ? kSmallClasses[(n + 15) / 16] : searchClass(n); }

Header* headerOf(void* p) { return static_cast<Header*>(p) - 1; }

void* take(int bytes) {
    if (bytes <= 0) return nullptr;
    const size_t n = size_t(bytes);
    Hold hold;
    ++pool.counts.requests;
    Header* h;
    if (n > kLargest) {
        ++pool.counts.heap;
        h = static_cast<Header*>(std::malloc(sizeof(Header) + n));
        if (!h) return nullptr;
        *h = {uint32_t(n), kFromHeap};
    } else {
        size_t c = classFor(n);
        if (Free* f = pool.free[c]) {
            pool.free[c] = f->next;
            h = headerOf(f);
        } else {
            size_t whole = sizeof(Header) + kSizes[c];
            if (pool.region && pool.used + whole <= kRegion) {
                h = reinterpret_cast<Header*>(pool.region + pool.used);
                pool.used += whole;
            } else {
                // The region is spent: this size's block comes from the heap
                // once, and is kept like the others when it is given back.
                ++pool.counts.heap;
                h = static_cast<Header*>(std::malloc(whole));
                if (!h) return nullptr;
            }
            *h = {kSizes[c], uint32_t(c)};
        }
    }
    pool.counts.inUse += h->size;
    pool.counts.peak = std::max(pool.counts.peak, pool.counts.inUse);
    return h + 1;
}

void give(void* p) {
    if (!p) return;
    Header* h = headerOf(p);
    Hold hold;
    pool.counts.inUse -= h->size;
    if (h->klass == kFromHeap) {
        std::free(h);
        return;
    }
    auto* f = static_cast<Free*>(p);
    f->next = pool.free[h->klass];
    pool.free[h->klass] = f;
}

int sizeOf(void* p) { return p ? int(headerOf(p)->size) : 0; }

void* resize(void* p, int bytes) {
    if (!p) return take(bytes);
    if (bytes > 0 && size_t(bytes) <= headerOf(p)->size && headerOf(p)->klass != kFromHeap) return p;
    void* q = take(bytes);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(size_t(bytes), size_t(headerOf(p)->size)));
    give(p);
    return q;
}

int roundUp(int bytes) {
    if (bytes <= 0) return 0;
    if (size_t(bytes) > kLargest) return int((size_t(bytes) + kAlign - 1) / kAlign * kAlign);
    return int(kSizes[classFor(size_t(bytes))]);
}

int start(void*) { return SQLITE_OK; }
void stop(void*) {}

}  // namespace

bool install() {
    if (inPlace) return true;
    static const sqlite3_mem_methods methods{take, give, resize, sizeOf, roundUp, start, stop, nullptr};
    if (!pool.region) pool.region = static_cast<char*>(std::malloc(kRegion));
    // SQLite's own statistics of its memory take a lock on every request.
    if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK) return false;
    inPlace = sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
    if (inPlace) {
        pool.counts.region = kRegion;
    } else {
        std::free(pool.region);
        pool.region = nullptr;
    }
    return inPlace;
}

bool installed() { return inPlace; }

Counts counts() {
    Hold hold;
    return pool.counts;
}

}  // namespace tb::sqlitememory
