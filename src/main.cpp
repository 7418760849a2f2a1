// The one interface program: the police interface (the CVR-100 ID-card
// reader) unless the command line names another kind.
#include "app/DriverDevicesUnit.h"
#include "app/InterfaceUnit.h"
#include "app/ui/MainFormUnit.h"
#include "app/ui/ProgramUnit.h"
#include "common/ProgramFolder.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "driver/ui/DriverOptionFormUnit.h"
#include "member/BaseMemberUnit.h"
#include "police/CVR100PoliceUnit.h"
#include "police/OptionUnit.h"
#include "police/ui/OptionFormUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

#include <memory>
#include <string>

namespace {

// A module that [DoorlockOption] or [MemberOption] DriverLibrary names, its
// declared settings shown in the program's own dialog.
tavrel::TDriverDeviceSetup DriverSetup(const std::string& folder) {
    return {
        .CodeFolder = tavrel::ProgramFolder(),
        .DataFolder = folder,
        .OptionDialog =
            [](tavrel::TDriverHost& host) { tavrel::ShowDriverOptionForm(tavrel::MainForm, host); },
        .Library = {}};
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
        // Without a module configured, the device slot stays empty: every
        // card request is answered with a failure, and the log says what to
        // set.
        {DoorlockKind,
         [](const std::string& folder) {
             std::unique_ptr<TBaseDoorlock> encoder =
                 MakeDoorlockDevice(*SysOption, WriteLog, DriverSetup(folder));
             RunDoorlockInterface(encoder.get());
         }},
        {MemberKind,
         [](const std::string& folder) {
             std::unique_ptr<TBaseMember> device =
                 MakeMemberDevice(*SysOption, WriteLog, DriverSetup(folder));
             RunMemberInterface(device.get());
         }},
    };
    return RunProgram(argc, argv, kinds);
}
