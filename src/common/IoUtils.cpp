/*
 * Moves bytes through file descriptors until a wanted amount is done. WriteAll, SendAll and
 * ReceiveAll each pass one system call to the loop in Whole, which repeats it on the rest and
 * leaves errno for the caller. ReadBy works against a deadline instead and asks WaitReadable
 * before each read.
 */
#include "common/IoUtils.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrel {
namespace {

// Moves all `size` bytes through `transfer` (a write, send or receive of
// what is left), going on after interruptions.
template <typename Data, typename Transfer> bool Whole(Data* data, size_t size, Transfer transfer) {
    while (size > 0) {
        ssize_t n = transfer(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A call that moves nothing sets no errno, so a peer that closes during ReceiveAll
            // would otherwise leave a stale value there.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool WriteAll(int fd, std::string_view data) {
    return Whole(data.data(), data.size(),
                 [fd](const char* d, size_t n) { return ::write(fd, d, n); });
}

bool SendAll(int fd, std::string_view data) {
    return Whole(data.data(), data.size(),
                 [fd](const char* d, size_t n) { return ::send(fd, d, n, MSG_NOSIGNAL); });
}

bool ReceiveAll(int fd, char* data, size_t size) {
    return Whole(data, size, [fd](char* d, size_t n) { return ::recv(fd, d, n, 0); });
}

bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew each round, so interruptions do not lengthen the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // The cast drops fractions: with 0.9 ms left the deadline counts as passed. A negative
        // number must not reach poll, which would then wait without limit.
        if (left <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        int n = ::poll(&ready, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // An error of poll itself shows in the read that follows.
        return n != 0;
    }
}

TReadEnd ReadBy(int fd, std::string& into, size_t size,
                std::chrono::steady_clock::time_point deadline) {
    char buffer[4096];
    // Bytes gathered before an early end or a timeout stay in `into`.
    while (into.size() < size) {
        if (!WaitReadable(fd, deadline))
            return TReadEnd::TimedOut;
        // With 4096 of 5000 bytes held this asks for 904 at most, so that what follows them stays
        // in the descriptor.
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - into.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return TReadEnd::Ended;
        into.append(buffer, static_cast<size_t>(n));
    }
    return TReadEnd::Complete;
}

} // namespace tavrel
