#include "common/DurableFile.h"

#include "common/DiskFlush.h"
#include "common/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavrel {
namespace {

// Makes `from` known as `to` in the same folder without ever replacing a file
// called `to`: link where the file system has it, else a rename that refuses
// an existing target. Returns the error, 0 on success.
int NameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0)
        return 0;
    int error = errno;
    // Only errors that can mean links are unavailable here lead to the rename; EEXIST, for one,
    // goes straight back to the caller.
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS)
        return error;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

std::string BaseName(const std::string& file) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

} // namespace

EDurableWrite::EDurableWrite(const char* step, int error)
    : std::runtime_error(std::string(step) + ": " + std::strerror(error)), Step(step),
      Error(error) {}

std::string FolderOf(const std::string& file) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? "./" : file.substr(0, slash + 1);
}

void SyncFolder(const std::string& folder) {
    TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        FlushAll(dir.Get());
}

void WriteDurably(const std::string& file, mode_t mode, TPlacing placing,
                  const std::function<bool(int fd)>& fill, const std::string& tempStem) {
    std::string folder = FolderOf(file);
    std::string temp = folder + "." + (tempStem.empty() ? BaseName(file) : tempStem) + ".XXXXXX";
    TFileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        throw EDurableWrite("mkstemp", errno);
    auto fail = [&](const char* step, int error) {
        fd.Close();
        ::unlink(temp.c_str());
        throw EDurableWrite(step, error);
    };
    if (::fchmod(fd.Get(), mode) != 0 || !fill(fd.Get()) || FlushAll(fd.Get()) != 0)
        fail("write", errno);
    if (fd.Close() != 0)
        fail("write", errno);
    if (placing == TPlacing::Replace) {
        if (::rename(temp.c_str(), file.c_str()) != 0)
            fail("rename", errno);
    } else {
        if (int error = NameWithoutReplacing(temp, file))
            fail("rename", error);
        ::unlink(temp.c_str()); // gone already when the rename gave the name
    }
    SyncFolder(folder);
}

void ReplaceFile(const std::string& file, std::string_view content, mode_t mode) {
    try {
        WriteDurably(file, mode, TPlacing::Replace, [&](int fd) { return WriteAll(fd, content); });
    } catch (const EDurableWrite& e) {
        throw std::runtime_error("无法写入 " + file + " (" + e.Step +
                                 "): " + std::strerror(e.Error));
    }
}

bool ReserveRoom(int fd, off_t bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    // Blocks held past the end count against the file system at once; the
    // size, which readers go by, stays.
    int result;
    do
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, info.st_size, bytes);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

uint64_t FreeBytes(int fd) {
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

} // namespace tavrel
