#pragma once

#include <functional>
#include <string>

class QApplication;

namespace tavrel {

// The common life of every program of the system: the platform services, the
// program's folder as the current directory (the reader vendor's library
// looks for its companion files there), the start-up objects, SIGTERM and
// SIGINT closing the main window without the password, and shutdown in
// reverse. `run` creates the device and calls the kind's start routine.
// `--help` and `--version` answer and return 0; an argument other than those
// and Qt's own options returns 64 before anything starts. Returns the
// process's exit code.
int RunProgram(int argc, char** argv, const std::function<void(const std::string& folder)>& run);

// Makes Qt's own texts (the standard buttons of message boxes and dialogs)
// Chinese, from Qt's translations of the system; says so on standard error
// when they are not installed.
void InstallQtTranslations(QApplication& application);

} // namespace tavrel
