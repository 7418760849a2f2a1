// The door-lock interface with the simulated encoder: runnable without the
// hardware, for tests, demos and integrators.
#include "SimDoorlockUnit.h"
#include "SimNoticeUnit.h"
#include "app/InterfaceUnit.h"
#include "app/ui/MainFormUnit.h"
#include "app/ui/ProgramUnit.h"

int main(int argc, char** argv) {
    using namespace tavrel;
    auto run = [](const std::string& folder) {
        TSimDoorlock encoder(folder, [](const TSimDoorlock& device) {
            ShowSimulatorNotice(MainForm, "门锁发卡器", device.SettingsFile(),
                                "（[Encoder] 段中 Fail=1 使每次卡操作失败）", device.JournalFile());
        });
        RunDoorlockInterface(&encoder);
    };
    const TKindStart kinds[] = {{DoorlockKind, run}};
    return RunProgram(argc, argv, kinds);
}
