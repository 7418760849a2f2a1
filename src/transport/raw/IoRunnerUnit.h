#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Declared, not included: Asio's configuration must see the standard
// library's first, or this unit builds Asio's inline allocator differently
// from every other (memory taken by one is then freed by the other's).
namespace asio {
class io_context;
}

namespace tavrel {

// Runs a server's io_context on one thread at a time (the I/O thread), which
// may also run a blocking job of its own between two handlers: a device
// operation the device is free for, run where its request was read rather
// than handed to a sleeping worker, woken, and waited for. Should a job last
// longer than `handOver`, a standby thread takes the io_context on
// meanwhile, so no job holds up accepting, reading and sending for longer;
// the two threads then swap roles. A job runs outside every handler, so the
// io_context's handlers still run on one thread at a time. While a thread
// whose job was taken over is still in it, nobody stands by for the other's
// jobs: the device's operations, the only jobs there are, run one at a time.
class TIoRunner {
public:
    using TJob = std::function<void()>;

    // Starts the I/O thread and its standby; both hold `keepAlive` (what
    // the io_context and the jobs need) while they run.
    static std::shared_ptr<TIoRunner> Start(asio::io_context& io,
                                            std::chrono::steady_clock::duration handOver,
                                            std::shared_ptr<void> keepAlive);
    ~TIoRunner() = default;
    TIoRunner(const TIoRunner&) = delete;
    TIoRunner& operator=(const TIoRunner&) = delete;

    // From a handler on the I/O thread: `job` runs on this thread once the
    // handler has returned. An exception it lets out is dropped.
    void AfterHandler(TJob job);
    // Waits until the io_context has run out of work and every thread not
    // in a job has ended and let go of what it kept alive; a thread still in
    // a job then is left to finish it on its own and ends afterwards.
    void Join();

private:
    TIoRunner(asio::io_context& io, std::chrono::steady_clock::duration handOver);
    // One of the two threads: runs Loop, then lets go of `keepAlive`.
    static void Thread(std::shared_ptr<TIoRunner> runner, std::shared_ptr<void> keepAlive);
    void Loop();
    // Runs the io_context and the jobs its handlers leave; true when the
    // standby took the io_context over during a job, false once it ran out
    // of work.
    bool RunIo();
    // False when the io_context was taken over while the job ran.
    bool RunJob(TJob& job);
    // Whether the io_context waits for a thread to take it: free, or held
    // up by a job for longer than the bound. The lock is held.
    bool Takeable(std::chrono::steady_clock::time_point now) const;
    // The oldest job left, or none.
    TJob TakeJob();

    asio::io_context& io_;
    const std::chrono::steady_clock::duration handOver_;

    std::mutex lock_;
    std::condition_variable changed_;
    // Jobs left by handlers and not started; taken one at a time, so that
    // the room reserved for them stays.
    std::vector<TJob> jobs_;
    // The thread that holds the io_context (none: free), and whether it is
    // in a job: a thread whose job outlasted the bound no longer holds it.
    std::thread::id holder_;
    bool holderInJob_ = false;
    bool ended_ = false;
    // Threads started and not ended, and those of them in a job.
    int threads_ = 0;
    int inJobs_ = 0;
    // Whether the standby looks at the job in progress by itself, waking
    // now and then; when it does not, the next job wakes it.
    bool watching_ = false;
    std::chrono::steady_clock::time_point jobStarted_;
    std::chrono::steady_clock::time_point lastJobEnded_;
};

} // namespace tavrel
