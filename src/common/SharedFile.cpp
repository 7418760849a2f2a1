/*
 * Opens and reads files in folders that several accounts may write, and judges the opened
 * descriptor rather than the name, so that a name replaced after the open changes nothing.
 * OpenSharedFile opens first, passes the descriptor to CheckSharedFile, and only then truncates it
 * and restores blocking mode. ReadSharedFile goes through the same open, and InGroup settles the
 * last question of ownership.
 */
#include "common/SharedFile.h"

#include "common/DurableFile.h"

#include "common/StrUtils.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tavrel {
namespace {

// Whether account `uid` is one of group `gid`, as its primary group or a
// supplementary one.
bool InGroup(uid_t uid, gid_t gid) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (found->pw_gid == gid)
        return true;
    // 64 is a first guess. When it is too small, getgrouplist fails and leaves the needed number
    // in `count`: with 70 groups the second call gets room for 70.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return false;
}

} // namespace

void CheckSharedFile(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw EUnsafeFile(path + ": " + std::generic_category().message(errno));
    if (!S_ISREG(info.st_mode))
        throw EUnsafeFile(path + " 不是普通文件，拒绝使用");
    if (info.st_nlink != 1)
        throw EUnsafeFile(path + " 另有 " + std::to_string(info.st_nlink - 1) +
                          " 个硬链接，拒绝使用");
    // These owners pass without a look at the folder or the group database.
    if (info.st_uid == 0 || info.st_uid == ::geteuid())
        return;
    // Another owner needs both: the file carries the folder's group, and its owner belongs to that
    // group. A folder that cannot be looked at falls through to the refusal.
    struct stat folder {};
    if (::stat(FolderOf(path).c_str(), &folder) == 0 && info.st_gid == folder.st_gid &&
        InGroup(info.st_uid, folder.st_gid))
        return;
    throw EUnsafeFile(path + " 的所有者 (uid " + std::to_string(info.st_uid) + ", 权限 " +
                      OctalMode(info.st_mode) + ") 不是本机操作员账户，拒绝使用");
}

TFileDescriptor OpenSharedFile(const std::string& path, int flags, mode_t mode) {
    // Non-blocking for the open only: a FIFO planted under the name would
    // otherwise hold the open until someone writes to it. Truncated only
    // once checked, or a hard link to another's file would be emptied.
    int opening = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    TFileDescriptor fd(::open(path.c_str(), opening, mode));
    if (!fd) {
        // Kept at once, since building the texts below may change errno. With O_NOFOLLOW a link as
        // the last name gives ELOOP.
        int error = errno;
        if (error == ELOOP)
            throw EUnsafeFile(path + " 是符号链接，拒绝使用");
        throw std::system_error(error, std::generic_category(), path);
    }
    CheckSharedFile(fd.Get(), path);
    if ((flags & O_TRUNC) && ::ftruncate(fd.Get(), 0) != 0)
        throw std::system_error(errno, std::generic_category(), path);
    // A caller that asked for O_NONBLOCK itself keeps it.
    if (!(flags & O_NONBLOCK)) {
        int now = ::fcntl(fd.Get(), F_GETFL);
        if (now >= 0)
            ::fcntl(fd.Get(), F_SETFL, now & ~O_NONBLOCK);
    }
    return fd;
}

std::optional<std::string> ReadSharedFile(const std::string& path) {
    TFileDescriptor fd;
    try {
        fd = OpenSharedFile(path, O_RDONLY);
    } catch (const std::system_error& e) {
        // EUnsafeFile is no std::system_error, so a refused file passes this handler and is never
        // taken for a missing one.
        if (e.code().value() == ENOENT)
            return std::nullopt;
        throw;
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), path);
        // An empty file gives an empty string, which differs from the nothing of a missing one.
        if (n == 0)
            return content;
        content.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace tavrel
