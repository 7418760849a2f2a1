#include "SimLog.h"

#include "common/IniFile.h"

#include <fstream>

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

bool SimShouldFail(const std::string& iniFile, const char* section) {
    return TIniFile(iniFile, TIniFile::Encoding::Utf8).ReadBool(section, "Fail", false);
}

} // namespace tavrel
