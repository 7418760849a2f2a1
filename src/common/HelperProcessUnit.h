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

    const std::string program_;
    const std::vector<std::string> arguments_;
    // The helper and the server's ends of the two pairs; all empty while no
    // helper runs. A channel each way, because on one pair every read of an
    // answer wakes the helper waiting there for its next request, and every
    // read of a request the server waiting for its answer: a needless trip
    // through the scheduler each way per exchange.
    std::optional<TChildProcess> child_;
    TFileDescriptor toHelper_;
    TFileDescriptor fromHelper_;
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
// argument (exit 64), and otherwise calls `run` with the library and the
// descriptors it is asked on and answers on, which the helper gets as its
// standard input and output. They are moved off the standard descriptors first,
// so that vendor code that prints cannot write into it: what it prints goes
// where the server's error output goes. Returns the exit code.
int RunHelperMain(int argc, char** argv, const char* name, const char* usage,
                  int (*run)(const std::string& library, int input, int output));

} // namespace tavrel
