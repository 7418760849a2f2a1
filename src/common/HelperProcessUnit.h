#pragma once

#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "common/IoUtils.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel {

// A driver helper's address-space bound by default, in MiB. Address space
// is not memory in use: each thread of a vendor library reserves its stack
// (8 MiB) and, once threads contend, a C library arena (64 MiB), and every
// library mapped counts whole. 2048 leaves room for over twenty such threads
// beside the libraries, while a module that leaks is stopped at 2 GiB
// rather than in the machine's swap.
inline constexpr int32_t DefaultHelperMemoryLimitMB = 2048;

// Whether a helper's address space can be bounded in this build: not under a
// sanitizer, whose shadow memory takes terabytes of it.
extern const bool HelperMemoryCanBeBounded;

// A helper program that runs vendor code on the server's behalf, started
// beside the server with one socket pair as its standard input (what it is
// asked) and another as its standard output (what it answers), and ending
// with the server. Each owner says in its own words what a lost helper
// means; this holds what is the same for all of them.
class THelperProcess {
public:
    THelperProcess(std::string program, std::vector<std::string> arguments);
    // Kills the helper.
    ~THelperProcess();
    THelperProcess(const THelperProcess&) = delete;
    THelperProcess& operator=(const THelperProcess&) = delete;

    // Whether a helper was started and not stopped since.
    bool Started() const { return child_.has_value(); }
    // Starts a helper. Throws std::system_error when no socket pairs or
    // process can be made.
    void Start();
    // How a started helper ended meanwhile, when it did; it is then reaped
    // and no longer started.
    std::optional<TChildEnd> EndedMeanwhile();
    // Kills and reaps the helper; the next Start makes another.
    void Stop();
    // Why the helper ended, once it has (its signal or exit code, in words
    // for the log); it is reaped.
    std::string Ending();

    // Sends all of `bytes`; false when the helper is gone. The helper is
    // kept on the processor of the thread that sends, until a send comes
    // from another.
    bool Send(std::string_view bytes);
    // Receives exactly `size` bytes before `deadline`.
    TReadEnd Receive(std::string& into, size_t size,
                     std::chrono::steady_clock::time_point deadline);

    // Bounds the address space of the helpers started from now on to
    // `megabytes` MiB (where this build can bound it at all): past it their
    // allocations fail, and a helper that runs out ends so that Ending says
    // so. 0: no bound.
    void LimitMemory(int32_t megabytes) { memoryLimitMB_ = megabytes; }

    // Bounds every read of the helpers started from now on by `timeout`,
    // in the read itself: ReceiveAtLeast then waits without a poll first.
    void ReceiveWithin(std::chrono::milliseconds timeout) { receiveTimeout_ = timeout; }
    // Starts the helpers from now on as `account` (see TChildOptions), in
    // `folder` (empty: this process's current one).
    void RunAs(std::optional<TChildAccount> account) { account_ = account; }
    void WorkIn(std::string folder) { workingFolder_ = std::move(folder); }
    // Receives until `into` holds `size` bytes or more, taking whatever
    // came with them, before `deadline` (a read already waiting may go on
    // for the receive timeout). For an exchange where the helper sends
    // nothing unasked, so that nothing read belongs to a later answer.
    TReadEnd ReceiveAtLeast(std::string& into, size_t size,
                            std::chrono::steady_clock::time_point deadline);

private:
    // Keeps the helper on the processor the calling thread runs on.
    void RunBesideCaller();
    // Takes over from the helper the process it named to run the vendor code.
    void AdoptWorker();

    const std::string program_;
    const std::vector<std::string> arguments_;
    // The helper (the process that runs the vendor code, to which the
    // program started may have handed over) and the server's ends of the
    // two pairs; all empty while no helper runs. A channel each way, because
    // on one pair every read of an answer wakes the helper waiting there for
    // its next request, and every read of a request the server waiting for
    // its answer: a needless trip through the scheduler each way per
    // exchange.
    std::optional<TChildProcess> child_;
    TFileDescriptor toHelper_;
    TFileDescriptor fromHelper_;
    int32_t memoryLimitMB_ = 0;
    std::chrono::milliseconds receiveTimeout_{0};
    std::optional<TChildAccount> account_;
    std::string workingFolder_;
    // Whether the running helper's socket carries that bound.
    bool receiveBounded_ = false;
    // The processor the running helper is kept on (-1: none yet), and
    // whether it may be moved at all.
    int helperCpu_ = -1;
    bool followCaller_ = true;
};

// The main routine of a helper program `name` that runs one library: answers
// --help with `usage` and --version, refuses anything but one LIBRARY
// argument (exit 64), and otherwise contains itself (ContainHelper) and
// calls `run` with the library and the descriptors it is asked on and
// answers on, which the helper gets as its standard input and output. They
// are moved off the standard descriptors first, so that vendor code that
// prints cannot write into it: what it prints goes where the server's error
// output goes. A std::bad_alloc that nothing catches ends the helper with an
// exit code of its own, which Ending names. Returns the exit code.
int RunHelperMain(int argc, char** argv, const char* name, const char* usage,
                  int (*run)(const std::string& library, int input, int output));

} // namespace tavrel
