#include "backends/sqlite/sqlite_syncs.h"

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "backends/sqlite/sqlite_shim.h"

namespace tb::sqlitesyncs {

namespace {

sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs;
sqlite3_io_methods methods;
std::thread::id game;
std::atomic<uint64_t> syncs{0};

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    return sqliteshim::open(*real, methods, name, f, flags, outFlags);
}

}  // namespace

void install() {
    if (real) return;
    real = sqlite3_vfs_find(nullptr);
    if (!real) return;
    game = std::this_thread::get_id();
    sqliteshim::wrap(vfs, *real, "tembrilo-syncs", methods);
    vfs.xOpen = xOpen;
    methods.xSync = [](sqlite3_file* f, int flags) {
        if (std::this_thread::get_id() == game) syncs.fetch_add(1, std::memory_order_relaxed);
        return sqliteshim::io(f).xSync(sqliteshim::inner(f), flags);
    };
    sqlite3_vfs_register(&vfs, 1);
}

uint64_t onGameThread() { return syncs.load(std::memory_order_relaxed); }

}  // namespace tb::sqlitesyncs
