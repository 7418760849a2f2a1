/*
 * Gives tests temporary changes to the file system and process, plus small file and polling
 * helpers. The classes make their change in the constructor and undo it in the destructor, so
 * objects that depend on each other must be destroyed in reverse order. Immutable and the two
 * mounts do not throw when the system refuses the change; they stay inactive and undo nothing.
 */
#include "support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace tavrel::test {

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so the string must be writable.
    std::string pattern = "/tmp/tavrel-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    // Immutable files cannot be deleted even by root, so the flag is cleared before the removal.
    std::string undo = "chattr -R -i '" + path_ + "' 2>/dev/null";
    if (std::system(undo.c_str()) != 0) {
        // Nothing was made immutable, or chattr is missing: either way the
        // removal below does what it can.
    }
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Immutable::Immutable(std::string path) : path_(std::move(path)) {
    std::string command = "chattr +i '" + path_ + "' 2>/dev/null";
    active_ = std::system(command.c_str()) == 0;
}

Immutable::~Immutable() {
    if (active_) {
        std::string command = "chattr -i '" + path_ + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            // The TempDir removal tries again.
        }
    }
}

TmpfsMount::TmpfsMount(std::string folder, const std::string& options, bool readOnly)
    : folder_(std::move(folder)) {
    unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    active_ = ::mount("tavrel-test", folder_.c_str(), "tmpfs", flags, options.c_str()) == 0;
    if (!active_)
        error_ = std::strerror(errno);
}

TmpfsMount::~TmpfsMount() {
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    if (active_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

BindMount::BindMount(const std::string& file, std::string at) : at_(std::move(at)) {
    // A bind mount needs an existing target; one already there keeps its content.
    if (!FileExists(at_))
        WriteFile(at_, "");
    active_ = ::mount(file.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!active_)
        error_ = std::strerror(errno);
}

BindMount::~BindMount() {
    if (active_)
        ::umount2(at_.c_str(), MNT_DETACH);
}

Umask::Umask(unsigned mask) : saved_(::umask(static_cast<mode_t>(mask))) {}

Umask::~Umask() {
    ::umask(static_cast<mode_t>(saved_));
}

int FileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

void FillFileSystem(const std::string& file, uintmax_t leave) {
    {
        std::ofstream filler(file, std::ios::binary | std::ios::app);
        // A large block fails while a little room is left, so smaller ones follow down to single
        // bytes. Each write is flushed so that a full disk shows at once.
        for (size_t block : {size_t(65536), size_t(4096), size_t(1)}) {
            std::string bytes(block, 'x');
            while (filler.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush())
                ;
            // Without this the failed state would make the next block size fail at its first
            // write.
            filler.clear();
        }
    }
    uintmax_t size = std::filesystem::file_size(file);
    // A file of 10000 bytes with `leave` 4096 is cut to 5904; a `leave` of its size or more
    // empties it.
    std::filesystem::resize_file(file, size > leave ? size - leave : 0);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The condition is tested before the clock, so it runs at least once, and once more after a sleep
// that passes the deadline.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace tavrel::test
