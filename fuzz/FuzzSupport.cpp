#include "FuzzSupport.h"

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "server/StartUpUnit.h"
#include "settings/LogFileUnit.h"

#include <cstdlib>
#include <fstream>
#include <memory>

namespace tavrel::fuzz {

void StartUpOnce(const std::string& doorlockOption) {
    static std::unique_ptr<TStartUp> startUp;
    if (startUp)
        return;
    char pattern[] = "/tmp/tavrel-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    std::string folder = std::string(pattern) + "/";
    TDoorlockRecordManager::CreateDatabase(folder + "Client.mdb");
    std::ofstream(folder + "Option.ini") << "[DoorlockOption]\r\n" << doorlockOption;
    startUp = std::make_unique<TStartUp>(folder);
    LogFile = nullptr;
}

} // namespace tavrel::fuzz
