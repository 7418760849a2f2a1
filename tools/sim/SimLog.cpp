#include "SimLog.h"

#include "common/IniFile.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace tavrel {

void AppendSimLine(const std::string& file, const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += '\t';
        line += fields[i];
    }
    line += '\n';
    std::ofstream(file, std::ios::binary | std::ios::app) << line;
}

void SimWaitWhileStalled(const std::string& iniFile, const char* section,
                         const std::string& journalFile) {
    auto stalled = [&] {
        return TIniFile(iniFile, TIniFile::Encoding::Utf8).ReadBool(section, "Stall", false);
    };
    if (!stalled())
        return;
    AppendSimLine(journalFile, {"Stalled"});
    while (stalled())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool SimShouldFail(const std::string& iniFile, const char* section) {
    return TIniFile(iniFile, TIniFile::Encoding::Utf8).ReadBool(section, "Fail", false);
}

} // namespace tavrel
