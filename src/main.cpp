// The one interface program: the police interface (the CVR-100 ID-card
// reader) unless the command line names another kind.
#include "app/InterfaceUnit.h"
#include "app/ui/MainFormUnit.h"
#include "app/ui/ProgramUnit.h"
#include "common/ProgramFolder.h"
#include "police/CVR100PoliceUnit.h"
#include "police/OptionUnit.h"
#include "police/ui/OptionFormUnit.h"
#include "settings/LogFileUnit.h"

#include <memory>
#include <string>

namespace {

// Until a device module is configured the kind serves with its device slot
// empty: every card request is answered with a failure, and the log says
// what to set.
void LogNoDeviceModule(const std::string& device, const std::string& section) {
    tavrel::WriteLog("未配置" + device + "模块，卡操作均返回失败：请在 Option.ini 的 [" + section +
                     "] 段中以 DriverLibrary= 指定模块文件");
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavrel;
    const TKindStart kinds[] = {
        {PoliceKind,
         [](const std::string& folder) {
             // The code beside the program, what it keeps in its data folder.
             std::string code = ProgramFolder();
             auto police = std::make_unique<TCVR100Police>(
                 folder, *PoliceOption, WriteLog, [] { ShowReaderOptionDialog(MainForm); },
                 code + "tavrel-reader-host", code);
             RunPoliceInterface(police.get());
         }},
        {DoorlockKind,
         [](const std::string&) {
             LogNoDeviceModule("门锁发卡器", "DoorlockOption");
             RunDoorlockInterface(nullptr);
         }},
        {MemberKind,
         [](const std::string&) {
             LogNoDeviceModule("会员卡读写器", "MemberOption");
             RunMemberInterface(nullptr);
         }},
    };
    return RunProgram(argc, argv, kinds);
}
