// SQLite's memory, from a pool of our own.
//
// Debian's SQLite is built without lookaside memory, so every statement run
// takes and gives back heap blocks: a frame that commits a new best would
// touch the heap a dozen times. Installed before SQLite first starts (the
// store does it before its first open), the pool hands SQLite blocks of a few
// fixed sizes from one region taken at once; a block given back is kept for
// the next request of its size, and is never returned to the heap. So once
// play has run for a while SQLite's requests are met from what it gave back,
// with no heap call and the same work every time (at most a short wait while
// the checkpointer's thread takes a block at the same moment). A request the
// region cannot meet any more, or one larger than its largest block, goes to
// the heap, and is counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::sqlitememory {

// Makes the pool SQLite's allocator. Only before SQLite has started (the first
// open, or anything else that starts it); true when the pool is in place now.
bool install();
bool installed();

struct Counts {
    uint64_t requests = 0;  // blocks SQLite asked for (and resizes that moved)
    uint64_t heap = 0;      // of those, the ones that went to the heap
    size_t inUse = 0;       // bytes SQLite holds now, in whole blocks
    size_t peak = 0;        // the most it has held at once
    size_t region = 0;      // the size of the region taken at install
};
Counts counts();

}  // namespace tb::sqlitememory
