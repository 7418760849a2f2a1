#pragma once

#include <atomic>

namespace tavrel {

// The calls through which the program's durable files reach the disk, taken
// from one table that a test may replace (as SQLite's unix VFS routes its
// system calls through a table of its own): a test can then see when a
// flush happens, hold it there, or make it fail.
struct TDiskFlushCalls {
    using TCall = int (*)(int fd);
    // fdatasync(2): the file's data, and its size when that changed.
    std::atomic<TCall> Data;
    // fsync(2): the data and every attribute; for a folder, its entries.
    std::atomic<TCall> All;
};

// The table, holding the system's calls until a test replaces them.
TDiskFlushCalls& DiskFlushCalls();

// As fdatasync(2) and fsync(2), through the table.
int FlushData(int fd);
int FlushAll(int fd);

} // namespace tavrel
