#pragma once

#include <exception>
#include <string>

class QWidget;

namespace tavrel {

// The application's standard error box: the error's message, the
// application title as its caption, an error icon and one OK button.
void ShowErrorBox(QWidget* parent, const std::string& message);

// Runs `action`; an exception it raises goes to the standard error box.
template <typename Action> void GuardedByErrorBox(QWidget* parent, Action&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ShowErrorBox(parent, e.what());
    }
}

// Runs one whole operation on a device under the device's lock (see
// TExclusiveDevice); an exception goes to the standard error box.
template <typename Device, typename Operation>
void OnDevice(QWidget* parent, Device& device, Operation&& operation) {
    GuardedByErrorBox(parent, [&] { device.Exclusive(operation); });
}

// A message box with the caption "提示" and one OK button.
enum class TNoteIcon { None, Information, Error };
void ShowNote(QWidget* parent, const std::string& text, TNoteIcon icon);

} // namespace tavrel
