#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavrel {

// Writes all of `data`, going on after interruptions; false with errno set
// when the file took less.
bool WriteAll(int fd, std::string_view data);

// Flushes the folder's entries, so that a file made, renamed or removed in it
// stays so after a power cut.
void SyncFolder(const std::string& folder);

// Puts `content` in place of `file` so that a crash at any moment leaves the
// old file or the new one, never a mix: a temporary file beside it, flushed,
// renamed over it, the folder flushed. A new file gets `mode`; an existing
// one keeps its own. Throws std::runtime_error naming the
// file.
void ReplaceFile(const std::string& file, std::string_view content, mode_t mode);

// The folder part of a path, ending in "/"; "./" for a bare name.
std::string FolderOf(const std::string& file);

} // namespace tavrel
