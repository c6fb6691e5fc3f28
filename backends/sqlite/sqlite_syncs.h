// Counts the disk syncs SQLite asks for on the game's thread: the one call a
// store write can make that waits on the disk. For measuring the frame: the
// window's --frame-stats installs it before any file opens.
#pragma once

#include <cstdint>

namespace tb::sqlitesyncs {

// Puts a counting file system in front of SQLite's own (once); the calling
// thread is the one counted.
void install();
// Syncs on that thread so far; 0 when not installed.
uint64_t onGameThread();

}  // namespace tb::sqlitesyncs
