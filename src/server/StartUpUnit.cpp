#include "server/StartUpUnit.h"

#include "common/DateTime.h"
#include "police/OptionUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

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
}

TStartUp::~TStartUp() {
    LogFile = nullptr;
    logFile_.reset();
    // The settings end with the process in the original; here they end with
    // this object, which lives as long.
    SysOption = nullptr;
    PoliceOption = nullptr;
}

} // namespace tavrel
