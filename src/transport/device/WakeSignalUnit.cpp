#include "transport/device/WakeSignalUnit.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavrel {

namespace {

long Futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value,
           const timespec* timeout) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, timeout,
                     nullptr, 0);
}

} // namespace

void TWakeSignal::Sleep(std::uint32_t ticket, std::chrono::steady_clock::duration timeout) {
    if (timeout <= std::chrono::steady_clock::duration::zero())
        return;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec relative{};
    relative.tv_sec = static_cast<time_t>(seconds.count());
    relative.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds).count());
    // Returns at once when the word moved on since the ticket (a wake came
    // first); an interruption or a timeout is an early return the caller
    // looks past.
    Futex(word_, FUTEX_WAIT_PRIVATE, ticket, &relative);
}

void TWakeSignal::WakeOne() {
    Wake(1);
}

void TWakeSignal::WakeAll() {
    Wake(INT_MAX);
}

void TWakeSignal::Wake(int count) {
    word_.fetch_add(1, std::memory_order_release);
    Futex(word_, FUTEX_WAKE_PRIVATE, static_cast<std::uint32_t>(count), nullptr);
}

} // namespace tavrel
