#include "tests/sqlite_fault_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "backends/sqlite/sqlite_shim.h"

namespace faultvfs {

namespace {

Disk disk = Disk::Normal;
int64_t freeBytes_ = -1;
sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs;
sqlite3_io_methods methods;

using tb::sqliteshim::inner;
using tb::sqliteshim::io;

int64_t sizeOf(sqlite3_file* f) {
    sqlite3_int64 size = 0;
    io(f).xFileSize(inner(f), &size);
    return size;
}

int xWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    if (disk == Disk::ReadOnlyFolder) return SQLITE_READONLY;
    if (freeBytes_ >= 0) {
        int64_t growth = std::max<int64_t>(0, offset + amount - sizeOf(f));
        if (growth > freeBytes_) return SQLITE_FULL;
        freeBytes_ -= growth;
    }
    return io(f).xWrite(inner(f), data, amount, offset);
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    int64_t before = sizeOf(f);
    int rc = io(f).xTruncate(inner(f), size);
    if (rc == SQLITE_OK && freeBytes_ >= 0 && size < before) freeBytes_ += before - size;
    return rc;
}

int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    // Nowhere to make the -shm that reading a WAL file takes.
    if (disk == Disk::ReadOnlyFolder) return SQLITE_CANTOPEN;
    return io(f).xShmMap(inner(f), page, size, extend, out);
}

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    bool readOnly = (disk == Disk::ReadOnlyFolder && name) ||
                    (disk == Disk::ReadOnlyFile && (flags & SQLITE_OPEN_MAIN_DB));
    if (readOnly) {
        if (access(name, F_OK) != 0) return SQLITE_CANTOPEN;
        // What the unix VFS does when it may only read a file.
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    return tb::sqliteshim::open(*real, methods, name, f, flags, outFlags);
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (disk == Disk::ReadOnlyFolder) return SQLITE_IOERR_DELETE;
    struct stat st{};
    int64_t size = stat(name, &st) == 0 ? st.st_size : 0;
    int rc = real->xDelete(real, name, syncDir);
    if (rc == SQLITE_OK && freeBytes_ >= 0) freeBytes_ += size;
    return rc;
}

}  // namespace

void install() {
    if (real) return;
    real = sqlite3_vfs_find("unix");
    tb::sqliteshim::wrap(vfs, *real, "faultvfs", methods);
    vfs.xOpen = xOpen;
    vfs.xDelete = xDelete;
    methods.xWrite = xWrite;
    methods.xTruncate = xTruncate;
    methods.xShmMap = xShmMap;
    sqlite3_vfs_register(&vfs, 1);
}

void setDisk(Disk d) { disk = d; }
void setFreeBytes(int64_t bytes) { freeBytes_ = bytes; }
int64_t freeBytes() { return freeBytes_; }

}  // namespace faultvfs
