#include "app/StartUpUnit.h"

#include "common/DateTime.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "police/OptionUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

#include <exception>

namespace tavrel {

TStartUp::TStartUp(const std::string& folder) {
    policeOption_ = std::make_unique<TOption>(folder + "Option.ini");
    policeOption_->Load();
    PoliceOption = policeOption_.get();

    logFile_ = std::make_unique<TLogFile>(TLogFile::FileNameFor(folder, TDateTime::Now()));
    LogFile = logFile_.get();

    sysOption_ = std::make_unique<TSysOption>(folder + "Option.ini");
    sysOption_->Load();
    SysOption = sysOption_.get();

    // In every interface kind; a failure is logged, and every later
    // operation tries to open the database again.
    recordManager_ = std::make_unique<TDoorlockRecordManager>(folder + "Client.mdb");
    DoorlockRecordManager = recordManager_.get();
    try {
        recordManager_->Open();
    } catch (const std::exception& e) {
        WriteLog(e.what());
    }
}

TStartUp::~TStartUp() {
    DoorlockRecordManager = nullptr;
    recordManager_.reset();
    LogFile = nullptr;
    logFile_.reset();
    // The settings live as long as this object, which lives as long as the
    // process.
    SysOption = nullptr;
    PoliceOption = nullptr;
}

} // namespace tavrel
