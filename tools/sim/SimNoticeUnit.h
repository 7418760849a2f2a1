#pragma once

#include <string>

class QWidget;

namespace tavrel {

// The settings dialog of a simulated device: it says that the device is a
// simulator and where its files are.
void ShowSimulatorNotice(QWidget* owner, const std::string& device, const std::string& settingsFile,
                         const std::string& settingsHelp, const std::string& journalFile);

} // namespace tavrel
