#pragma once

#include <string>

namespace tavrel {

// A fresh folder of this process's own, that no other account can enter or
// write (mode 0700), removed with everything in it when the object goes: for
// vendor code that leaves its files in its current folder, so that nobody
// can have planted a name there first. It lies in $XDG_RUNTIME_DIR when that
// is a folder of this account's alone, else in /tmp, whose sticky bit keeps
// others from renaming it.
class TPrivateFolder {
public:
    // Named `stem` followed by random letters. Throws std::system_error when
    // it cannot be made.
    explicit TPrivateFolder(const std::string& stem);
    ~TPrivateFolder();
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;

    // With its trailing separator.
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace tavrel
