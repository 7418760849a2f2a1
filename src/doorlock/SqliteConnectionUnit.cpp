#include "doorlock/SqliteConnectionUnit.h"

#include "common/DurableFile.h"
#include "common/SharedFile.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace tavrel {
namespace {

// What SQLite keeps beside a database under the database's name.
constexpr const char* JournalSuffixes[] = {"-journal", "-wal", "-shm"};

// The database file as it stands, once it and each journal file beside it
// passed OpenSharedFile's check; nothing when there is no database file (or
// it cannot be read), which SQLite then reports in its own words. Throws
// EUnsafeFile.
std::optional<struct stat> CheckedFiles(const std::string& file) {
    std::optional<struct stat> database;
    try {
        TFileDescriptor fd = OpenSharedFile(file, O_RDONLY);
        struct stat info {};
        if (::fstat(fd.Get(), &info) == 0)
            database = info;
    } catch (const std::system_error&) {
        // Missing or not readable: SQLite says so in its own words.
    }
    for (const char* suffix : JournalSuffixes) {
        try {
            OpenSharedFile(file + suffix, O_RDONLY);
        } catch (const std::system_error&) {
            // Missing, the usual case, or not readable: SQLite says so too.
        }
    }
    return database;
}

// `file` with its folder's links resolved: SQLITE_OPEN_NOFOLLOW refuses a
// link anywhere in the path, and the folders above the data folder (a home
// reached through a link, say) are no name another operator can plant.
std::string InResolvedFolder(const std::string& file) {
    char resolved[PATH_MAX];
    if (!::realpath(FolderOf(file).c_str(), resolved))
        return file;
    std::string folder = resolved;
    if (folder.back() != '/')
        folder += '/';
    return folder + file.substr(FolderOf(file).size());
}

} // namespace

void TSqliteConnectionClose::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

TSqliteConnection OpenSqliteConnection(const std::string& file, int flags) {
    // Client.mdb and its journal files lie in the data folder, where any
    // operator of the desk may put anything under their names. SQLite's unix
    // files are opened without following a link (every one of them, in the
    // SQLite of Debian 12), and SQLITE_OPEN_NOFOLLOW refuses a database path
    // with a link in it; neither refuses a second name of another's file, a
    // FIFO or a file of an account outside the desk, which the check first
    // does.
    std::optional<struct stat> checked = CheckedFiles(file);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(InResolvedFolder(file).c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    // SQLite hands back a connection even when opening failed, to carry the
    // message; it is closed all the same.
    TSqliteConnection db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error(db ? sqlite3_errmsg(db.get()) : "out of memory");
    // SQLite opened the database file by now: the name must still stand for
    // the file that was checked.
    struct stat now {};
    if (checked && (::lstat(file.c_str(), &now) != 0 || now.st_dev != checked->st_dev ||
                    now.st_ino != checked->st_ino))
        throw EUnsafeFile(file + " 在打开时被替换，拒绝使用");
    return db;
}

} // namespace tavrel
