#pragma once

#include <memory>
#include <string>

struct sqlite3;

namespace tavrel {

// Owns one SQLite connection; closed on every path.
struct TSqliteConnectionClose {
    void operator()(sqlite3* db) const;
};
using TSqliteConnection = std::unique_ptr<sqlite3, TSqliteConnectionClose>;

// Opens `file` with sqlite3_open_v2's `flags`; throws std::runtime_error
// with SQLite's message when it cannot, and EUnsafeFile (common/SharedFile.h)
// when the file or one of its journal files is not the desk's own: a link,
// a second name of another file, a FIFO, a folder or another account's file.
TSqliteConnection OpenSqliteConnection(const std::string& file, int flags);

} // namespace tavrel
