// The member-card interface with the simulated device module: runnable
// without the hardware, for tests, demos and integrators. It runs the module
// beside it (libtavrel-member-sim.so) the way DriverLibrary would.
#include "app/DriverDevicesUnit.h"
#include "app/InterfaceUnit.h"
#include "app/ui/MainFormUnit.h"
#include "app/ui/ProgramUnit.h"
#include "common/ProgramFolder.h"
#include "driver/ui/DriverOptionFormUnit.h"
#include "member/BaseMemberUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

int main(int argc, char** argv) {
    using namespace tavrel;
    auto run = [](const std::string& folder) {
        std::unique_ptr<TBaseMember> device = MakeMemberDevice(
            *SysOption, WriteLog,
            {.CodeFolder = ProgramFolder(),
             .DataFolder = folder,
             .OptionDialog = [](TDriverHost& host) { ShowDriverOptionForm(MainForm, host); },
             .Library = "libtavrel-member-sim.so"});
        RunMemberInterface(device.get());
    };
    const TKindStart kinds[] = {{MemberKind, run}};
    return RunProgram(argc, argv, kinds);
}
