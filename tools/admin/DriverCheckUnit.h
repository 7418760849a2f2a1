#pragma once

#include "CheckReportUnit.h"

#include <string>

namespace tavrel {

// What a check of a driver module is given.
struct TDriverCheck {
    // The driver helper's executable and the module's path.
    std::string HostProgram;
    std::string Library;
    // The kind the desk uses it as (DriverEncoderKind, DriverMemberKind), or
    // 0 for whichever it states.
    int Kind = 0;
    // Option.ini and the section of the module's settings; empty: the
    // defaults.
    std::string SettingsFile;
    std::string SettingsSection;
    // The desk's data folder, handed to the module when exercised.
    std::string DataFolder;
    // One call of each operation on the device connected, with its status,
    // error text and time.
    bool Exercise = false;
};

// Loads the module in the driver helper and reports what it finds: the entry
// function, the interface version, the kind, every operation present or
// missing, the declared settings with their values, and, when asked, one
// call of each operation. A module the server could not use is a fault.
void CheckDriverModule(TReport& report, const TDriverCheck& check);

} // namespace tavrel
