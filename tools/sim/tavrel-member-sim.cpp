// The member-card interface with the simulated device: runnable without the
// hardware, for tests, demos and integrators.
#include "SimMemberUnit.h"
#include "SimNoticeUnit.h"
#include "app/InterfaceUnit.h"
#include "app/ui/MainFormUnit.h"
#include "app/ui/ProgramUnit.h"

int main(int argc, char** argv) {
    using namespace tavrel;
    auto run = [](const std::string& folder) {
        TSimMember device(folder, [](const TSimMember& sim) {
            ShowSimulatorNotice(MainForm, "会员卡读写器", sim.SettingsFile(),
                                "（[Device] 段中 Fail=1 使读卡和写卡失败）", sim.JournalFile());
        });
        RunMemberInterface(&device);
    };
    const TKindStart kinds[] = {{MemberKind, run}};
    return RunProgram(argc, argv, kinds);
}
