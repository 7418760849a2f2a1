#include "support/SmallDeskFolder.h"

#include <filesystem>
#include <fstream>

namespace tavrel::test {

SmallDeskFolder::SmallDeskFolder(const TempDir& parent, const std::vector<std::string>& programs,
                                 uintmax_t spare)
    : path_(parent.File("desk") + "/"), journalFile_(parent.File("doorlock-sim.txt")) {
    std::filesystem::create_directory(path_);
    uintmax_t copies = 0;
    for (const std::string& program : programs)
        copies += std::filesystem::file_size(std::string(TAVREL_SUPPORT_BIN_DIR "/") + program);
    mount_ = std::make_unique<TmpfsMount>(path_, "size=" + std::to_string(2 * copies + spare));
    if (!mount_->Active())
        return;
    WriteFile(journalFile_, "");
    journal_ = std::make_unique<BindMount>(journalFile_, path_ + "doorlock-sim.txt");
}

std::string SmallDeskFolder::Error() const {
    return !mount_->Active() ? mount_->Error() : journal_ ? journal_->Error() : "";
}

void SmallDeskFolder::Fill(uintmax_t leave) const {
    std::string file = path_ + "filler";
    {
        std::ofstream filler(file, std::ios::binary | std::ios::app);
        for (size_t block : {size_t(65536), size_t(4096), size_t(1)}) {
            std::string bytes(block, 'x');
            while (filler.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush())
                ;
            filler.clear();
        }
    }
    uintmax_t size = std::filesystem::file_size(file);
    std::filesystem::resize_file(file, size > leave ? size - leave : 0);
}

void SmallDeskFolder::Free() const {
    std::filesystem::remove(path_ + "filler");
}

} // namespace tavrel::test
