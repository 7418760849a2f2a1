#pragma once

#include "CheckReportUnit.h"
#include "common/ChildProcess.h"

#include <optional>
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
    // The account the driver helper runs as (CodeAccount); empty: this
    // process's.
    std::optional<TChildAccount> Account;
};

// The account that root's checks run vendor code as: none when the check
// does not run as root; else nobody, keeping as its one group that of the
// data folder `dataFolder` (nobody's own when that is root's), so that a
// module reads and writes the desk's files as the operators' program lets it
// and nothing else of root's.
std::optional<TChildAccount> CodeAccount(const std::string& dataFolder);
// Says in the report which account that is, when there is one.
void ReportCodeAccount(TReport& report, const std::optional<TChildAccount>& account);

// Loads the module in the driver helper and reports what it finds: the entry
// function, the interface version, the kind, every operation present or
// missing, the declared settings with their values, and, when asked, one
// call of each operation. A module the server could not use is a fault.
void CheckDriverModule(TReport& report, const TDriverCheck& check);

} // namespace tavrel
