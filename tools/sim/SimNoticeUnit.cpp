/*
 * Builds the Chinese notice from the device's name, its two file paths and the settings help, and
 * hands it to ShowNote as information.
 */
#include "SimNoticeUnit.h"

#include "common/ui/ErrorBoxUnit.h"

namespace tavrel {

void ShowSimulatorNotice(QWidget* owner, const std::string& device, const std::string& settingsFile,
                         const std::string& settingsHelp, const std::string& journalFile) {
    ShowNote(owner,
             "这是模拟的" + device + "，没有连接真实硬件。\n\n设置文件：" + settingsFile + "\n" +
                 settingsHelp + "\n\n操作记录：" + journalFile,
             TNoteIcon::Information);
}

} // namespace tavrel
