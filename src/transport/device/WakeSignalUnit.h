#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavrel {

// Wakes threads that sleep waiting for work guarded by the caller's own lock.
// A condition variable's wait takes that lock back marked as contended, so
// the sleeper's next unlock is a system call that wakes nobody: one per
// request on an idle device. Here the sleeper takes its lock back as an
// ordinary lock.
//
// Use: under the lock, note that a thread sleeps and take a Ticket; release
// the lock and Sleep on the ticket. Whoever changes the state under the lock
// and sees a sleeper calls WakeOne or WakeAll after releasing it. A wake
// between the ticket and the sleep is not lost: the sleep then returns at
// once. Sleep may also return without a wake; the caller looks again.
class TWakeSignal {
public:
    std::uint32_t Ticket() const { return word_.load(std::memory_order_acquire); }
    // Returns on a wake after `ticket` was taken, after `timeout`, or early.
    void Sleep(std::uint32_t ticket, std::chrono::steady_clock::duration timeout);
    void WakeOne();
    void WakeAll();

private:
    void Wake(int count);

    std::atomic<std::uint32_t> word_{0};
};

} // namespace tavrel
