#pragma once

#include "support/TempDir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::test {

// A door-lock desk's data folder on a small file system of its own that a
// test fills to the last byte: room for two copies of each program (a
// restart copies them again beside the old) and `spare` bytes. The encoder's
// journal stands outside, so that it tells every write however full the
// folder is. Needs root to mount.
class SmallDeskFolder {
public:
    SmallDeskFolder(const TempDir& parent, const std::vector<std::string>& programs,
                    uintmax_t spare);
    SmallDeskFolder(const SmallDeskFolder&) = delete;
    SmallDeskFolder& operator=(const SmallDeskFolder&) = delete;

    bool Active() const { return mount_->Active() && journal_ && journal_->Active(); }
    std::string Error() const;
    // With its trailing separator.
    const std::string& Path() const { return path_; }
    std::string Journal() const { return ReadFile(journalFile_); }
    // Fills the file system to its last byte, in a file of its own, then
    // frees `leave` bytes of it again.
    void Fill(uintmax_t leave = 0) const;
    // Frees what Fill took.
    void Free() const;

private:
    std::string path_;
    std::string journalFile_;
    std::unique_ptr<TmpfsMount> mount_;
    std::unique_ptr<BindMount> journal_;
};

} // namespace tavrel::test
