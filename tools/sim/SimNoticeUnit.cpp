#include "SimNoticeUnit.h"

#include "server/ui/ErrorBoxUnit.h"
#include "server/ui/MainFormUnit.h"

namespace tavrel {

void ShowSimulatorNotice(const std::string& device, const std::string& settingsFile,
                         const std::string& settingsHelp, const std::string& journalFile) {
    ShowNote(MainForm,
             "这是模拟的" + device + "，没有连接真实硬件。\n\n设置文件：" + settingsFile + "\n" +
                 settingsHelp + "\n\n操作记录：" + journalFile,
             TNoteIcon::Information);
}

} // namespace tavrel
