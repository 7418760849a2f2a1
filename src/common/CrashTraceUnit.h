#pragma once

#include <string>
#include <string_view>

namespace tavrel {

// The last word of a process that dies of a fatal signal (a crash inside
// vendor code, say): one entry in the day's log naming the signal and what
// the thread was doing (for a signal sent by another process, what every
// thread was doing), then the signal's default action (a core dump, and a
// restart by whatever watches the program).
//
// The handler may only use what is safe in a signal handler: everything it
// writes is prepared beforehand, and it calls nothing but write and raise.

// The name of a signal that ends a process ("SIGSEGV"), or null for one
// without a name here. Safe in a signal handler.
const char* SignalName(int signal);

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT.
void InstallCrashTrace();

// Where the entry goes: the log's open descriptor (-1: nowhere). The log
// sets it whenever it opens its file.
void SetCrashTraceFile(int fd);

// The stamp the entry carries when the thread has no operation of its own:
// "yyyy-mm-dd hh:nn:ss", set by the log with every entry it writes.
void SetCrashTraceStamp(std::string_view stamp);

// What this thread is doing, named in the entry if the process dies
// meanwhile: set for the guard's life (the innermost guard names it), text
// in UTF-8.
class TCurrentOperation {
public:
    explicit TCurrentOperation(std::string_view operation);
    ~TCurrentOperation();
    TCurrentOperation(const TCurrentOperation&) = delete;
    TCurrentOperation& operator=(const TCurrentOperation&) = delete;

private:
    std::string savedStamp_;
    std::string savedText_;
};

} // namespace tavrel
