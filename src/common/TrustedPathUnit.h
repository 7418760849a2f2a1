#pragma once

#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace tavrel {

// Code that is not loaded or started: a file that another account could
// change, or have changed, or that could not be looked at. Its text is the
// log line: the file, the part at fault with its owner and mode, and where
// such code belongs.
class EUntrustedCode : public std::runtime_error {
public:
    explicit EUntrustedCode(const std::string& what) : std::runtime_error(what) {}
};

// Judges the code file `path` (a driver module, the reader library, a helper
// program) before it is loaded or started as `account`, as OpenSSH's
// StrictModes judges a key file: the file and every folder above it are owned
// by root or by `account` and writable by no one else (no write bit for the
// group or others); a folder that others may write but that is sticky, such
// as /tmp, may stand above, since no one else can rename or remove what root
// or `account` keeps in it. A path through links is judged along every step
// the system takes to resolve it: each link is owned likewise, and the link's
// target and the folders above it are judged as the path's own, so a setting
// may choose among trusted files but never make an untrusted one trusted. A
// relative path is taken from the current folder.
//
// Returns the path with every link resolved, as realpath gives it. Throws
// EUntrustedCode when the file is refused, the text ending in `where` (where
// such code belongs), or when it is missing or cannot be looked at.
std::string TrustedCodePath(const std::string& path, const std::string& where, uid_t account);
// The same for the account this process runs as.
std::string TrustedCodePath(const std::string& path, const std::string& where);

// Where a helper program belongs, in words that end a refusal.
inline constexpr const char* HelperProgramPlace =
    "辅助程序应与程序放在同一个只有 root（或运行程序的账户）能修改的文件夹中";

} // namespace tavrel
