#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrel::test {

// One of the built programs, copied alone into a folder and started there
// offscreen, as an installation would run it.
class ProgramProcess {
public:
    // Copies `program` (a file in build/bin) into `folder`, with the reader
    // helper for the police program, and starts it with `arguments`; with
    // `maxFiles`, under that hard limit of open files.
    ProgramProcess(const std::string& program, const std::string& folder, int maxFiles = 0,
                   const std::vector<std::string>& arguments = {});
    // Kills the program if it still runs.
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Waits until the program accepts connections on `port`.
    bool WaitListening(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(20));
    void Signal(int signal);
    // The exit status once the program has ended within `limit`, or -1.
    int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool Running();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A port that nothing listens on right now.
uint16_t FreePort();

} // namespace tavrel::test
