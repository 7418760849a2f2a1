#include "doorlock/SqliteConnectionUnit.h"

#include <sqlite3.h>
#include <stdexcept>

namespace tavrel {

void TSqliteConnectionClose::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

TSqliteConnection OpenSqliteConnection(const std::string& file, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // SQLite hands back a connection even when opening failed, to carry the
    // message; it is closed all the same.
    TSqliteConnection db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error(db ? sqlite3_errmsg(db.get()) : "out of memory");
    return db;
}

} // namespace tavrel
