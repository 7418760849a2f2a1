/*
 * Runs request tasks on detached threads that start on demand and leave after a spell without
 * work. Submit queues a task and wakes or starts a worker; WorkerLoop takes the front one, passes
 * it to run_ and gives a socket still in the task to finish_. One mutex guards the queue, the
 * counts and the running sockets, and is let go around the callbacks. Idle means an empty queue
 * and busy_ at zero, which is what WaitIdle waits for.
 */
#include "transport/WorkerPoolUnit.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tavrel {
namespace {

// Process-wide, over all pools: tasks queued, running or held through HoldBusy.
std::atomic<int> runningTasks{0};
std::atomic<int> workerThreads{0};

} // namespace

TWorkerPool::TWorkerPool(TRunner run, TFinisher finish, std::size_t threads, std::size_t queueLimit,
                         std::chrono::steady_clock::duration idleLifetime)
    : run_(std::move(run)), finish_(std::move(finish)), maxThreads_(std::max<size_t>(threads, 1)),
      queueLimit_(queueLimit), idleLifetime_(idleLifetime) {}

TWorkerPool::TSubmitted TWorkerPool::Submit(TRequestTask task) {
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (tasks_.size() >= queueLimit_)
            return TSubmitted::Full;
        // A submission after Stop opens the pool again.
        stop_ = false;
        ++runningTasks;
        tasks_.push_back(std::move(task));
        // Compared with the queue length, not with zero: a notified worker stays in waiting_ until
        // it has the lock again. With one asleep, a first task gives 1 < 1 and wakes it; a second
        // right behind gives 1 < 2 and starts a thread, if the limit allows.
        if (waiting_ < tasks_.size() && threads_ < maxThreads_) {
            ++threads_;
            start = true;
        }
    }
    if (!start) {
        work_.notify_one();
        return TSubmitted::Queued;
    }
    ++workerThreads;
    try {
        std::thread(WorkerLoop, shared_from_this()).detach();
        return TSubmitted::Queued;
    } catch (const std::exception&) {
        --workerThreads;
        std::unique_lock<std::mutex> guard(lock_);
        --threads_;
        if (threads_ > 0)
            return TSubmitted::Queued; // a worker there is will come to it
        // Nobody will serve the queue: what is in it (this task at least)
        // is closed unanswered.
        std::deque<TRequestTask> orphans = std::move(tasks_);
        tasks_.clear();
        runningTasks -= static_cast<int>(orphans.size());
        // Unlocked first, so that the orphans are destroyed outside the lock.
        guard.unlock();
        idle_.notify_all();
        return TSubmitted::NoThread;
    }
}

void TWorkerPool::WorkerLoop(std::shared_ptr<TWorkerPool> self) {
    std::unique_lock<std::mutex> guard(self->lock_);
    for (;;) {
        if (self->tasks_.empty()) {
            if (!self->stop_) {
                ++self->waiting_;
                self->work_.wait_for(guard, self->idleLifetime_,
                                     [&] { return !self->tasks_.empty() || self->stop_; });
                --self->waiting_;
            }
            // Checked under the lock Submit takes, so no task can slip in between this look and
            // the worker's leaving. A stop, too, ends a worker only once the queue is empty.
            if (self->tasks_.empty()) {
                // Idle long enough, or the pool stopped.
                --self->threads_;
                --workerThreads;
                return;
            }
        }
        TRequestTask task = std::move(self->tasks_.front());
        self->tasks_.pop_front();
        ++self->busy_;
        TSocket* socket = task.socket.get();
        self->runningSockets_.insert(socket);
        guard.unlock();
        try {
            self->run_(task);
        } catch (...) {
            // A failed request ends its connection without a response; the
            // worker goes on with the next.
        }
        guard.lock();
        // ShutdownBusy calls through these raw pointers, so this one goes before finish_ or the
        // reset below can destroy the socket.
        self->runningSockets_.erase(socket);
        guard.unlock();
        try {
            if (task.socket) // not kept by its handler for a later answer
                self->finish_(std::move(task));
        } catch (...) {
        }
        task.socket.reset();
        task.slot.Release();
        guard.lock();
        // Counted down after the socket and slot are released, so that WaitIdle does not report
        // idle while this worker still has them.
        --self->busy_;
        --runningTasks;
        if (self->busy_ == 0 && self->tasks_.empty()) {
            guard.unlock();
            self->idle_.notify_all();
            guard.lock();
        }
    }
}

void TWorkerPool::DropExpired(std::chrono::steady_clock::duration limit,
                              const std::function<void(const TRequestTask&)>& dropped) {
    std::vector<TRequestTask> expired;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto now = std::chrono::steady_clock::now();
        for (auto i = tasks_.begin(); i != tasks_.end();) {
            if (now - i->queued > limit) {
                expired.push_back(std::move(*i));
                i = tasks_.erase(i);
            } else {
                ++i;
            }
        }
        runningTasks -= static_cast<int>(expired.size());
    }
    // Called without the lock, so that the callback may use the pool.
    for (const TRequestTask& task : expired)
        dropped(task);
    if (!expired.empty())
        idle_.notify_all();
}

std::size_t TWorkerPool::DropQueued() {
    std::deque<TRequestTask> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        dropped.swap(tasks_);
        runningTasks -= static_cast<int>(dropped.size());
    }
    idle_.notify_all();
    return dropped.size();
}

bool TWorkerPool::WaitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    return idle_.wait_until(guard, deadline, [&] { return busy_ == 0 && tasks_.empty(); });
}

void TWorkerPool::ShutdownBusy() {
    std::lock_guard<std::mutex> guard(lock_);
    for (TSocket* socket : runningSockets_)
        socket->Shutdown();
}

void TWorkerPool::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    work_.notify_all();
}

// Counts as a running task without occupying a worker. The returned pointer is null and tests
// false, yet its deleter runs when the last copy goes, and that ends the hold.
std::shared_ptr<void> TWorkerPool::HoldBusy() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++busy_;
        ++runningTasks;
    }
    return std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) {
        std::unique_lock<std::mutex> guard(self->lock_);
        --self->busy_;
        --runningTasks;
        bool idle = self->busy_ == 0 && self->tasks_.empty();
        guard.unlock();
        if (idle)
            self->idle_.notify_all();
    });
}

int TWorkerPool::Running() {
    return runningTasks;
}

int TWorkerPool::Threads() {
    return workerThreads;
}

} // namespace tavrel
