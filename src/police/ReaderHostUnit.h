#pragma once

#include "common/HelperProcessUnit.h"
#include "police/ReaderCallsUnit.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrel {

// The reader library's loss: a call that did not return in time (the helper
// was killed), a helper that crashed, or one that could not start. The
// message is the log line; the read ends with no card.
class EReaderLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reader vendor's library run in a helper process (tavrel-reader-host),
// so that a call that hangs can be taken back and a crash cannot end the
// server. The helper is started at the first read that needs it and talks
// over two socket pairs, one exchange per card read, in which it makes the
// read's calls; a helper that was lost is started afresh by the next read.
class TReaderHost : public TReaderCalls {
public:
    // `program`: the helper's executable; `library`: libtermb.so's path;
    // `workingFolder`: the helper's current folder (empty: this process's),
    // where the library leaves its files.
    TReaderHost(std::string program, std::string library, std::string workingFolder = "");
    // Ends the helper.
    ~TReaderHost() override;
    TReaderHost(const TReaderHost&) = delete;
    TReaderHost& operator=(const TReaderHost&) = delete;

    // Makes sure a helper runs with the library loaded, and gives the calls
    // of one read until `limit` from now. Returns a line for the log when the
    // helper had died since the last read (another was started). Throws
    // EReaderLost when the helper cannot start, std::runtime_error with the
    // loader's message when the library cannot be loaded, EUntrustedCode
    // before the helper starts when it or the library is a file that another
    // account could change.
    std::string BeginRead(std::chrono::seconds limit);

    TCardRead Read(int port) override;

private:
    // Receives exactly `size` bytes before the read's deadline.
    std::string Receive(size_t size);
    void Start();

    const std::string program_;
    const std::string library_;
    THelperProcess helper_;
    std::chrono::seconds limit_{15};
    std::chrono::steady_clock::time_point deadline_;
};

// The helper's side: loads the library and answers reads asked on `input` on `output` until
// it closes. Returns the process's exit code.
int RunReaderHost(const std::string& library, int input, int output);

} // namespace tavrel
