#include "common/PrivateFolderUnit.h"

#include "common/ProgramFolder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrel {
namespace {

// The session's own runtime folder, when the environment names one that is
// this account's alone; the system's temporary folder otherwise. With its
// trailing separator.
std::string Base() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
        return FolderPath(runtime);
    return "/tmp/";
}

} // namespace

TPrivateFolder::TPrivateFolder(const std::string& stem) {
    std::string pattern = Base() + stem + "XXXXXX";
    // mkdtemp makes it 0700, whatever the umask.
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern + "/";
}

TPrivateFolder::~TPrivateFolder() {
    // Links in it are removed, never followed.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace tavrel
