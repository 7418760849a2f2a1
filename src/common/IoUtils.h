#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel {

// Writes all of `data`, going on after interruptions; false with errno set
// when the file took less.
bool WriteAll(int fd, std::string_view data);

// Sends all of `data` on a socket, going on after interruptions and never
// raising SIGPIPE; false with errno set when the other side is gone.
bool SendAll(int fd, std::string_view data);

// Receives exactly `size` bytes; false when the other side ended or failed
// before.
bool ReceiveAll(int fd, char* data, size_t size);

// Waits until `fd` has something to read (its end included) or `deadline`
// passes; false when it passed first.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline);

// How a ReadBy ended.
enum class TReadEnd {
    // `into` holds the bytes asked for.
    Complete,
    // The other side ended (or the read failed) first.
    Ended,
    // The deadline passed first.
    TimedOut,
};

// Reads from `fd`, appending to `into`, until it holds `size` bytes, the
// other side ends or `deadline` passes, going on after interruptions.
TReadEnd ReadBy(int fd, std::string& into, size_t size,
                std::chrono::steady_clock::time_point deadline);

} // namespace tavrel
