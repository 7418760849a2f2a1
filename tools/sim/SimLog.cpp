#include "SimLog.h"

#include "common/DurableFile.h"
#include "common/ProgramFolder.h"

#include "common/FileDescriptor.h"
#include "common/IniFile.h"

#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tavrel {

namespace {

// The journals stay open for the life of the process: a simulated device
// should cost next to nothing beside the server it stands in for. Opened
// for appending, every line is still one write at the file's end, readable
// at once by the test that watches it.
class TJournals {
public:
    void Append(const std::string& file, const std::string& line) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = open_.find(file);
        if (it == open_.end()) {
            // Card numbers and guests' names: owner and group only, like the
            // log the server keeps of the same requests.
            TFileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                                      FileModeIn(FolderOf(file), 0640)));
            if (!fd)
                return;
            it = open_.emplace(file, std::move(fd)).first;
        }
        if (::write(it->second.Get(), line.data(), line.size()) !=
            static_cast<ssize_t>(line.size()))
            open_.erase(it); // dropped, as in the log; the next line opens the file afresh
    }

private:
    std::mutex lock_;
    std::map<std::string, TFileDescriptor> open_;
};

TJournals& Journals() {
    static TJournals journals;
    return journals;
}

} // namespace

void AppendSimLine(const std::string& file, const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += '\t';
        line += fields[i];
    }
    line += '\n';
    Journals().Append(file, line);
}

bool SimShouldFail(const std::string& iniFile, const char* section,
                   const std::string& journalFile) {
    // Without the file (the usual case) one cheap look settles it.
    if (::access(iniFile.c_str(), F_OK) != 0)
        return false;
    TIniFile ini(iniFile, TIniFile::Encoding::Utf8);
    if (ini.ReadBool(section, "Stall", false)) {
        AppendSimLine(journalFile, {"Stalled"});
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ini = TIniFile(iniFile, TIniFile::Encoding::Utf8);
        } while (ini.ReadBool(section, "Stall", false));
    }
    return ini.ReadBool(section, "Fail", false);
}

} // namespace tavrel
