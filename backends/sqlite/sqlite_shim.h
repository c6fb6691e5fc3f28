// A file system in front of SQLite's own that passes every call through, for
// the wrappers that watch or fault a few of them (the sync counter; tests).
#pragma once

struct sqlite3_file;
struct sqlite3_io_methods;
struct sqlite3_vfs;

namespace tb::sqliteshim {

// `vfs` becomes `real` under `name`, its handles room for the real one's
// behind ours; `methods` is filled with calls passed on to the real file.
// The wrapper then sets its own xOpen (which calls open() below) and any
// method it watches.
void wrap(sqlite3_vfs& vfs, const sqlite3_vfs& real, const char* name, sqlite3_io_methods& methods);
// Opens the real file behind our handle `f`, which takes `methods` once it opened.
int open(sqlite3_vfs& real, const sqlite3_io_methods& methods, const char* name, sqlite3_file* f, int flags,
         int* outFlags);
// The real file behind our handle, and its methods.
sqlite3_file* inner(sqlite3_file* f);
const sqlite3_io_methods& io(sqlite3_file* f);

}  // namespace tb::sqliteshim
