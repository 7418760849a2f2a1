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
// Returns the process's exit code.
int RunProgram(
    int argc, char** argv,
    const std::function<void(QApplication& application, const std::string& folder)>& run);

} // namespace tavrel
