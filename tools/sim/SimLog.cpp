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

bool SimShouldFail(const std::string& iniFile, const char* section,
                   const std::string& journalFile) {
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
