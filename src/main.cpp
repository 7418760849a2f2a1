// The police interface: the CVR-100 ID-card reader behind the police port.
#include "app/ui/MainFormUnit.h"
#include "app/ui/ProgramUnit.h"
#include "common/ProgramFolder.h"
#include "police/CVR100PoliceUnit.h"
#include "police/ui/OptionFormUnit.h"

#include <memory>

int main(int argc, char** argv) {
    return tavrel::RunProgram(argc, argv, [](const std::string& folder) {
        // The code beside the program, what it keeps in its data folder.
        std::string code = tavrel::ProgramFolder();
        auto police = std::make_unique<tavrel::TCVR100Police>(
            folder, [] { tavrel::ShowReaderOptionDialog(tavrel::MainForm); },
            code + "tavrel-reader-host", code);
        tavrel::RunPoliceInterface(police.get());
    });
}
