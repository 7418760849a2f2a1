#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class QApplication;

namespace tavrel {

// How a program starts one kind it serves: `Run` makes the kind's device
// and calls the kind's start routine.
struct TKindStart {
    int32_t Kind;
    std::function<void(const std::string& folder)> Run;
};

// The start of `kind`: its device made as its row says, with the windows'
// dialogs and the program's folder, then its start routine. A `library`
// given is the driver module used whatever the settings say.
TKindStart StartOf(int32_t kind, std::string library = {});
// The start of every kind the system knows, the default kind first.
std::vector<TKindStart> EveryKindStart();

// The common life of every program of the system: the platform services, the
// program's folder as the current directory (the reader vendor's library
// looks for its companion files there), the kind's lock in that folder, the
// start-up objects, SIGTERM and SIGINT closing the main window without the
// password, and shutdown in reverse. `kinds` are the kinds the program
// serves; `--kind NAME` chooses one, the first without it. `--help` and
// `--version` answer and return 0; an argument other than those and Qt's own
// options, or a kind the program does not serve, returns 64 before anything
// starts. While another process serves the same kind out of the same data
// folder, returns AlreadyRunningExitCode, having said so on standard error
// and in the log. Returns the process's exit code.
int RunProgram(int argc, char** argv, std::span<const TKindStart> kinds);

// The exit code of a second instance of a kind: no failure to restart.
inline constexpr int AlreadyRunningExitCode = 75;

// Makes Qt's own texts (the standard buttons of message boxes and dialogs)
// Chinese, from Qt's translations of the system; says so on standard error
// when they are not installed.
void InstallQtTranslations(QApplication& application);

} // namespace tavrel
