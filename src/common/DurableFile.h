#pragma once

#include "common/IoUtils.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavrel {

// Flushes the folder's entries, so that a file made, renamed or removed in it
// stays so after a power cut.
void SyncFolder(const std::string& folder);

// How a durably written file takes its name.
enum class TPlacing {
    // Over a file of that name, if there is one.
    Replace,
    // Never over an existing file: the write fails with EEXIST instead.
    NeverReplace,
};

// A durable write that failed: the step ("mkstemp", "write", "rename") and
// its errno.
class EDurableWrite : public std::runtime_error {
public:
    EDurableWrite(const char* step, int error);
    const char* const Step;
    const int Error;
};

// Puts a new file at `file` so that a crash at any moment leaves the old
// state or the new file, never a part of it: a temporary file
// `.<tempStem>.XXXXXX` beside it (the stem is the file's own name unless
// given), filled by `fill` (false with errno set when it could not), given
// `mode`, flushed, named as `placing` says and the folder flushed. The
// temporary file is gone whichever way it ends. Throws EDurableWrite.
void WriteDurably(const std::string& file, mode_t mode, TPlacing placing,
                  const std::function<bool(int fd)>& fill, const std::string& tempStem = "");

// Puts `content` in place of `file` durably, with `mode`: never the mode of
// what stood under the name, which in a folder others write may have been a
// link to anyone's file. Throws std::runtime_error naming the file.
void ReplaceFile(const std::string& file, std::string_view content, mode_t mode);

// Holds room for `bytes` past the end of the open file `fd`, so that appends
// up to that much still find it once the file system is full. False with
// errno set when the room cannot be had (ENOSPC) or the file system keeps no
// such room (EOPNOTSUPP).
bool ReserveRoom(int fd, off_t bytes);
// What the file system of the open file `fd` has free for this account, in
// bytes; 0 when it cannot be known.
uint64_t FreeBytes(int fd);

// The folder part of a path, ending in "/"; "./" for a bare name.
std::string FolderOf(const std::string& file);

} // namespace tavrel
