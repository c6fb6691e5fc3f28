/*
 * Forwards SQLite's file calls to another file system, so a wrapper replaces just the ones it
 * cares about. wrap() fills both tables first; the wrapper's xOpen then calls open(), which ties
 * each handle to its real file. After that a call finds the real method through io() and passes
 * inner() as its handle. Nothing is allocated here: both handles share the block SQLite provides.
 */
#include "backends/sqlite/sqlite_shim.h"

#include <sqlite3.h>

namespace tb::sqliteshim {

namespace {
// Our handle, with the real file system's right behind it.
struct File {
    // Must stay first: SQLite's sqlite3_file pointer is cast straight to File.
    sqlite3_file base;
    sqlite3_file* inner;
};
}  // namespace

sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }
const sqlite3_io_methods& io(sqlite3_file* f) { return *inner(f)->pMethods; }

int open(sqlite3_vfs& real, const sqlite3_io_methods& methods, const char* name, sqlite3_file* f, int flags,
         int* outFlags) {
    auto* file = reinterpret_cast<File*>(f);
    file->inner = reinterpret_cast<sqlite3_file*>(file + 1);
    file->base.pMethods = nullptr;
    int rc = real.xOpen(&real, name, file->inner, flags, outFlags);
    // SQLite calls xClose after a failed xOpen too if pMethods is set, so ours is set exactly when
    // the real file's is, whatever rc says.
    if (file->inner->pMethods) file->base.pMethods = &methods;
    return rc;
}

void wrap(sqlite3_vfs& vfs, const sqlite3_vfs& real, const char* name, sqlite3_io_methods& methods) {
    vfs = real;
    vfs.pNext = nullptr;
    // The pointer is kept, not copied, so the name must outlive the vfs.
    vfs.zName = name;
    // With 8-byte pointers File takes 16 bytes, so a real handle of 120 needs 136.
    vfs.szOsFile = int(sizeof(File)) + real.szOsFile;

    methods = {};
    // Version 3 offers the shared-memory and fetch calls, which are forwarded unchecked: the real
    // methods must have them.
    methods.iVersion = 3;
    methods.xClose = [](sqlite3_file* f) { return io(f).xClose(inner(f)); };
    methods.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 at) { return io(f).xRead(inner(f), d, n, at); };
    methods.xWrite = [](sqlite3_file* f, const void* d, int n, sqlite3_int64 at) {
        return io(f).xWrite(inner(f), d, n, at);
    };
    methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return io(f).xTruncate(inner(f), size); };
    methods.xSync = [](sqlite3_file* f, int flags) { return io(f).xSync(inner(f), flags); };
    methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return io(f).xFileSize(inner(f), size); };
    methods.xLock = [](sqlite3_file* f, int lock) { return io(f).xLock(inner(f), lock); };
    methods.xUnlock = [](sqlite3_file* f, int lock) { return io(f).xUnlock(inner(f), lock); };
    methods.xCheckReservedLock = [](sqlite3_file* f, int* out) { return io(f).xCheckReservedLock(inner(f), out); };
    methods.xFileControl = [](sqlite3_file* f, int op, void* arg) { return io(f).xFileControl(inner(f), op, arg); };
    methods.xSectorSize = [](sqlite3_file* f) { return io(f).xSectorSize(inner(f)); };
    methods.xDeviceCharacteristics = [](sqlite3_file* f) { return io(f).xDeviceCharacteristics(inner(f)); };
    methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return io(f).xShmMap(inner(f), page, size, extend, out);
    };
    methods.xShmLock = [](sqlite3_file* f, int at, int n, int flags) { return io(f).xShmLock(inner(f), at, n, flags); };
    methods.xShmBarrier = [](sqlite3_file* f) { io(f).xShmBarrier(inner(f)); };
    methods.xShmUnmap = [](sqlite3_file* f, int del) { return io(f).xShmUnmap(inner(f), del); };
    // The page handed out belongs to the real file, so xUnfetch has to return it there.
    methods.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
        return io(f).xFetch(inner(f), at, n, out);
    };
    methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) { return io(f).xUnfetch(inner(f), at, p); };
}

}  // namespace tb::sqliteshim
