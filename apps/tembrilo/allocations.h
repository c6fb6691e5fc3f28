// Heap allocations made through operator new on the game's thread, for the
// frame statistics. The replaced operator new costs a compare and an add.
#pragma once

#include <cstdint>

namespace tb {

// From now on the calling thread's allocations are the ones counted.
void countAllocationsOnThisThread();
uint64_t allocationsCounted();

}  // namespace tb
