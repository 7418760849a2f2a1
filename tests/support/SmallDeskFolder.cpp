/*
 * Mounts a tmpfs sized to its programs, binds a journal file from outside into it, and lets a test
 * fill and free it through one file.
 */
#include "support/SmallDeskFolder.h"

#include <filesystem>

namespace tavrel::test {

SmallDeskFolder::SmallDeskFolder(const TempDir& parent, const std::vector<std::string>& programs,
                                 uintmax_t spare)
    : path_(parent.File("desk") + "/"), journalFile_(parent.File("doorlock-sim.txt")) {
    std::filesystem::create_directory(path_);
    uintmax_t copies = 0;
    for (const std::string& program : programs)
        copies += std::filesystem::file_size(std::string(TAVREL_SUPPORT_BIN_DIR "/") + program);
    // Programs of 30 and 10 MB with 1 MB spare give 2 * 40 + 1 = 81 MB.
    mount_ = std::make_unique<TmpfsMount>(path_, "size=" + std::to_string(2 * copies + spare));
    if (!mount_->Active())
        return;
    WriteFile(journalFile_, "");
    // Bound after the tmpfs, which would otherwise cover it.
    journal_ = std::make_unique<BindMount>(journalFile_, path_ + "doorlock-sim.txt");
}

std::string SmallDeskFolder::Error() const {
    // Without the tmpfs the constructor returns early, so journal_ stays null.
    return !mount_->Active() ? mount_->Error() : journal_ ? journal_->Error() : "";
}

void SmallDeskFolder::Fill(uintmax_t leave) const {
    FillFileSystem(path_ + "filler", leave);
}

void SmallDeskFolder::Free() const {
    std::filesystem::remove(path_ + "filler");
}

} // namespace tavrel::test
