#pragma once

#include "common/FileDescriptor.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace tavrel {

// A file that is not what a name in a shared folder may safely stand for: a
// link, not a regular file, a file with a second name, or one owned by an
// account outside the desk. Its text names the path and what was found.
class EUnsafeFile : public std::runtime_error {
public:
    explicit EUnsafeFile(const std::string& what) : std::runtime_error(what) {}
};

// Opens `path` with `flags` (and `mode`, when it is made) without following a
// link in its last part, and checks what was opened before a byte of it is
// read or written: a regular file with one name, owned by root, by this
// process's account or by an account of the group of the folder it lies in.
// On an installed desk every operator of the group may replace any name in
// the data folder, so a name there may be another operator's link to a file
// of ours, or a hard link to one; both are refused here. A FIFO or device is
// never waited on. Throws EUnsafeFile for what is refused, std::system_error
// (with the path) when the open itself fails (ENOENT for a missing file).
TFileDescriptor OpenSharedFile(const std::string& path, int flags, mode_t mode = 0);

// The same check on a descriptor opened by other means, `path` naming it in
// the error. Throws EUnsafeFile.
void CheckSharedFile(int fd, const std::string& path);

// The whole content of `path`, opened and checked as OpenSharedFile does;
// nothing when no file has the name. Throws EUnsafeFile, std::system_error
// (with the path) when it cannot be opened or read.
std::optional<std::string> ReadSharedFile(const std::string& path);

} // namespace tavrel
