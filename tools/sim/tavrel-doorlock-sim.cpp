// The door-lock interface with the simulated encoder module: runnable without
// the hardware, for tests, demos and integrators. It runs the module beside
// it (libtavrel-doorlock-sim.so) the way DriverLibrary would.
#include "app/DriverDevicesUnit.h"
#include "app/InterfaceUnit.h"
#include "app/ui/MainFormUnit.h"
#include "app/ui/ProgramUnit.h"
#include "common/ProgramFolder.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "driver/ui/DriverOptionFormUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

int main(int argc, char** argv) {
    using namespace tavrel;
    auto run = [](const std::string& folder) {
        std::unique_ptr<TBaseDoorlock> encoder = MakeDoorlockDevice(
            *SysOption, WriteLog,
            {.CodeFolder = ProgramFolder(),
             .DataFolder = folder,
             .OptionDialog = [](TDriverHost& host) { ShowDriverOptionForm(MainForm, host); },
             .Library = "libtavrel-doorlock-sim.so"});
        RunDoorlockInterface(encoder.get());
    };
    const TKindStart kinds[] = {{DoorlockKind, run}};
    return RunProgram(argc, argv, kinds);
}
