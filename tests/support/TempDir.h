#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrel::test {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // With its trailing separator, like the program folder.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Makes a file or folder unwritable with `chattr +i` for its lifetime; root
// ignores permission bits, so this is how tests take write access away.
class Immutable {
public:
    explicit Immutable(std::string path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    // False where the file system or the machine does not allow it.
    bool Active() const { return active_; }

private:
    std::string path_;
    bool active_ = false;
};

// A tmpfs mounted on an existing folder for its lifetime: a second file
// system for tests, or a read-only one. Needs root (CAP_SYS_ADMIN).
class TmpfsMount {
public:
    TmpfsMount(std::string folder, const std::string& options, bool readOnly = false);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    // False where the machine does not allow mounting; Error() says why.
    bool Active() const { return active_; }
    const std::string& Error() const { return error_; }

private:
    std::string folder_;
    std::string error_;
    bool active_ = false;
};

// A file shown under a second path by a bind mount for its lifetime (the
// target is made empty when missing): a file of another file system that
// stands in a folder as a file of its own, not as a link. Needs root.
class BindMount {
public:
    BindMount(const std::string& file, std::string at);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool Active() const { return active_; }
    const std::string& Error() const { return error_; }

private:
    std::string at_;
    std::string error_;
    bool active_ = false;
};

// Sets the process's umask for its lifetime.
class Umask {
public:
    explicit Umask(unsigned mask);
    ~Umask();
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    unsigned saved_;
};

// The permission bits of a file (07777 of st_mode); -1 when it is missing.
int FileMode(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// Fills the file system of `file` to its last byte by writing `file`, then
// frees `leave` bytes of it again.
void FillFileSystem(const std::string& file, uintmax_t leave = 0);

// Polls `condition` until it holds or `limit` has passed.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace tavrel::test
