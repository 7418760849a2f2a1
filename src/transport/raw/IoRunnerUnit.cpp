#include "transport/raw/IoRunnerUnit.h"

#include <asio/io_context.hpp>
#include <pthread.h>
#include <thread>
#include <utility>

namespace tavrel {

using std::chrono::steady_clock;

TIoRunner::TIoRunner(asio::io_context& io, steady_clock::duration handOver)
    : io_(io), handOver_(handOver) {
    // A handler leaves one job at most: adding it never allocates.
    jobs_.reserve(4);
}

std::shared_ptr<TIoRunner> TIoRunner::Start(asio::io_context& io, steady_clock::duration handOver,
                                            std::shared_ptr<void> keepAlive) {
    std::shared_ptr<TIoRunner> runner(new TIoRunner(io, handOver));
    // Both threads are the same: whichever finds the io_context free takes
    // it, the other stands by. Started one after the other, so that a
    // failure to start the second leaves a working first.
    for (int i = 0; i < 2; ++i) {
        {
            std::lock_guard<std::mutex> guard(runner->lock_);
            ++runner->threads_;
        }
        try {
            std::thread(Thread, runner, keepAlive).detach();
        } catch (const std::exception&) {
            std::lock_guard<std::mutex> guard(runner->lock_);
            --runner->threads_;
            if (i == 0)
                throw;
            // No standby: a job holds the I/O up until it ends, as a device
            // worker's would have held its device.
        }
    }
    return runner;
}

void TIoRunner::Thread(std::shared_ptr<TIoRunner> runner, std::shared_ptr<void> keepAlive) {
    runner->Loop();
    // Let go before Join learns of the end, so that nothing this thread
    // kept alive is destroyed by it once the server has stopped (while the
    // program exits, say).
    keepAlive.reset();
    std::lock_guard<std::mutex> guard(runner->lock_);
    --runner->threads_;
    runner->changed_.notify_all();
}

void TIoRunner::AfterHandler(TJob job) {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(job));
}

TIoRunner::TJob TIoRunner::TakeJob() {
    std::lock_guard<std::mutex> guard(lock_);
    if (jobs_.empty())
        return {};
    TJob job = std::move(jobs_.front());
    jobs_.erase(jobs_.begin());
    return job;
}

void TIoRunner::Join() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return ended_ && threads_ == inJobs_; });
}

bool TIoRunner::Takeable(steady_clock::time_point now) const {
    return holder_ == std::thread::id() || (holderInJob_ && now - jobStarted_ >= handOver_);
}

void TIoRunner::Loop() {
    pthread_setname_np(pthread_self(), "tavrel-io");
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Stand by until the io_context is free, or held up by a job for
        // longer than the bound.
        while (!ended_ && !Takeable(steady_clock::now())) {
            if (holderInJob_) {
                watching_ = true;
                changed_.wait_until(guard, jobStarted_ + handOver_);
            } else if (steady_clock::now() - lastJobEnded_ < handOver_) {
                // Jobs come one after the other under load: looking now and
                // then costs less than being woken for each.
                watching_ = true;
                changed_.wait_for(guard, handOver_);
            } else {
                watching_ = false;
                changed_.wait(guard);
            }
        }
        if (ended_)
            return;
        holder_ = std::this_thread::get_id();
        holderInJob_ = false;
        guard.unlock();
        bool handedOn = RunIo();
        guard.lock();
        if (!handedOn) {
            ended_ = true;
            holder_ = {};
            changed_.notify_all();
            return;
        }
    }
}

bool TIoRunner::RunIo() {
    for (;;) {
        std::size_t ran = io_.run_one();
        // A thread whose job was taken over runs what jobs are left too,
        // rather than leave them to wait for the other thread's next turn.
        bool kept = true;
        while (TJob job = TakeJob())
            kept = RunJob(job) && kept;
        if (!kept)
            return true;
        if (ran == 0)
            return false;
    }
}

bool TIoRunner::RunJob(TJob& job) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++inJobs_;
        if (holder_ == std::this_thread::get_id()) {
            holderInJob_ = true;
            jobStarted_ = steady_clock::now();
            if (!watching_) {
                watching_ = true;
                changed_.notify_all();
            }
        }
    }
    try {
        job();
    } catch (...) {
    }
    std::lock_guard<std::mutex> guard(lock_);
    --inJobs_;
    if (holder_ != std::this_thread::get_id())
        return false;
    holderInJob_ = false;
    lastJobEnded_ = steady_clock::now();
    return true;
}

} // namespace tavrel
