#include "common/DurableFile.h"

#include "common/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string FolderOf(const std::string& file) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? "./" : file.substr(0, slash + 1);
}

void SyncFolder(const std::string& folder) {
    TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.Get());
}

void ReplaceFile(const std::string& file, std::string_view content, mode_t mode) {
    std::string folder = FolderOf(file);
    size_t slash = file.rfind('/');
    std::string temp =
        folder + "." + (slash == std::string::npos ? file : file.substr(slash + 1)) + ".XXXXXX";
    auto fail = [&](const std::string& what, int error) {
        throw std::runtime_error("无法写入 " + file + " (" + what + "): " + std::strerror(error));
    };
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;
    TFileDescriptor fd(::mkstemp(temp.data()));
    if (!fd)
        fail("mkstemp", errno);
    if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0 ||
        fd.Close() != 0) {
        int error = errno;
        fd.Close();
        ::unlink(temp.c_str());
        fail("write", error);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        fail("rename", error);
    }
    SyncFolder(folder);
}

} // namespace tavrel
