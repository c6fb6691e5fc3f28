// Counts heap allocations: ours through the replaced global operator new,
// SQLite's through its own malloc hooks. Single-threaded, like the game.
#pragma once

#include <cstdint>
#include <cstdio>

namespace bench {

struct Allocs {
    uint64_t ours = 0, sqlite = 0;
    uint64_t total() const { return ours + sqlite; }
    Allocs operator-(const Allocs& o) const { return {ours - o.ours, sqlite - o.sqlite}; }
    Allocs& operator+=(const Allocs& o) {
        ours += o.ours;
        sqlite += o.sqlite;
        return *this;
    }
};

// Routes SQLite's allocations through the counters. Must run before SQLite
// initialises (the first sqlite3_open); false when it came too late.
bool countSqliteAllocations();

// Every allocation since the process started.
Allocs allocations();

// While on, each allocation's call stack and size are kept, to show where
// steady play allocates. Costs a stack walk per allocation.
void recordSites(bool on);
// The `top` stacks that allocated most often, resolved to source lines.
void printSites(std::FILE* out, int top);

}  // namespace bench
