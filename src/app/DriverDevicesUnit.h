#pragma once

#include "common/LogSink.h"

#include <functional>
#include <memory>
#include <string>

namespace tavrel {

class TBaseDoorlock;
class TBaseMember;
class TDriverHost;
class TSysOption;

// Where a kind's driver module comes from and what it shows.
struct TDriverDeviceSetup {
    // The program's folder (with its trailing separator): where the driver
    // helper lies, and what a relative DriverLibrary is relative to.
    std::string CodeFolder;
    // The desk's data folder, handed to the module.
    std::string DataFolder;
    // The Options command's dialog for the module's declared settings.
    std::function<void(TDriverHost&)> OptionDialog;
    // A module to use whatever DriverLibrary says (the simulators'
    // shortcuts); empty: the setting's.
    std::string Library;
};

// The door-lock kind's device: the encoder of the module that
// [DoorlockOption] DriverLibrary names, run in the driver helper, with its
// declared settings in [DoorlockDriver]. Without a module, nothing (the empty
// slot), and the log says how to configure one.
std::unique_ptr<TBaseDoorlock> MakeDoorlockDevice(const TSysOption& option, const TLogSink& log,
                                                  const TDriverDeviceSetup& setup);

// The member-card kind's device, the same way: [MemberOption] DriverLibrary,
// declared settings in [MemberDriver].
std::unique_ptr<TBaseMember> MakeMemberDevice(const TSysOption& option, const TLogSink& log,
                                              const TDriverDeviceSetup& setup);

} // namespace tavrel
