#include "transport/device/WorkerQueueUnit.h"

#include "transport/device/ServedConnectionUnit.h"

#include <algorithm>
#include <pthread.h>
#include <thread>
#include <vector>

namespace tavrel {

TWorkerQueue::TWorkerQueue(TSetup setup) : setup_(std::move(setup)) {}

TWorkerQueue::TSubmitted TWorkerQueue::Submit(TRequestTask&& task) {
    bool start = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (tasks_.size() >= setup_.queueLimit)
            return TSubmitted::Full;
        stop_ = false;
        tasks_.push_back(std::move(task));
        if (waiting_ < tasks_.size() && threads_ < std::max<size_t>(setup_.threads, 1)) {
            ++threads_;
            start = true;
        }
        // A worker that could not start it yet is woken when it can.
        wake = waiting_ > 0 && running_ < std::max<size_t>(setup_.threads, 1);
    }
    if (!start) {
        if (wake)
            work_.WakeOne();
        return TSubmitted::Queued;
    }
    try {
        std::thread(WorkerLoop, shared_from_this()).detach();
        return TSubmitted::Queued;
    } catch (const std::exception&) {
        std::unique_lock<std::mutex> guard(lock_);
        --threads_;
        if (threads_ > 0)
            return TSubmitted::Queued; // a worker there is will come to it
        // Nobody will serve the queue: what is in it (this task at least)
        // is closed unanswered.
        std::deque<TRequestTask> orphans = std::move(tasks_);
        tasks_.clear();
        guard.unlock();
        idle_.notify_all();
        return TSubmitted::NoThread;
    }
}

void TWorkerQueue::WorkerLoop(std::shared_ptr<TWorkerQueue> self) {
    if (!self->setup_.threadName.empty())
        pthread_setname_np(pthread_self(), self->setup_.threadName.c_str());
    std::unique_lock<std::mutex> guard(self->lock_);
    for (;;) {
        if (!self->Runnable()) {
            auto deadline = std::chrono::steady_clock::now() + self->setup_.idleLifetime;
            // Tasks that wait for a claimed run to end are work: the worker
            // waits for them, stopped or not.
            while (!self->Runnable() && !(self->stop_ && self->tasks_.empty())) {
                auto now = std::chrono::steady_clock::now();
                if (!self->tasks_.empty())
                    deadline = now + self->setup_.idleLifetime;
                auto left = deadline - now;
                if (left <= std::chrono::steady_clock::duration::zero())
                    break;
                ++self->waiting_;
                auto ticket = self->work_.Ticket();
                guard.unlock();
                self->work_.Sleep(ticket, left);
                guard.lock();
                --self->waiting_;
            }
            if (!self->Runnable()) {
                // Idle long enough, or the queue stopped.
                --self->threads_;
                return;
            }
        }
        self->RunFront(guard);
    }
}

void TWorkerQueue::RunFront(std::unique_lock<std::mutex>& guard) {
    TRequestTask task = std::move(tasks_.front());
    tasks_.pop_front();
    ++busy_;
    ++running_;
    Run(guard, std::move(task), false);
}

bool TWorkerQueue::Claim() {
    std::lock_guard<std::mutex> guard(lock_);
    // A worker that is awake takes the task on its way, at no cost; only
    // one that sleeps would have to be woken for it.
    if (!tasks_.empty() || running_ >= std::max<size_t>(setup_.threads, 1) || waiting_ < threads_)
        return false;
    ++busy_;
    ++running_;
    return true;
}

void TWorkerQueue::RunClaimed(TRequestTask task) {
    std::unique_lock<std::mutex> guard(lock_);
    Run(guard, std::move(task), true);
}

void TWorkerQueue::Run(std::unique_lock<std::mutex>& guard, TRequestTask task, bool claimed) {
    std::shared_ptr<TServedConnection> connection;
    try {
        connection =
            std::make_shared<TServedConnection>(std::move(task.connection), shared_from_this());
        runningSockets_.push_back(&connection->Socket());
    } catch (const std::exception&) {
        // Out of memory: the task is closed unanswered.
        connection.reset();
    }
    TSocket* socket = connection ? &connection->Socket() : nullptr;
    guard.unlock();
    if (connection) {
        try {
            setup_.run(task, *connection);
        } catch (...) {
            // A failed request ends its connection without a response; the
            // worker goes on with the next.
        }
    }
    guard.lock();
    if (auto running = std::find(runningSockets_.begin(), runningSockets_.end(), socket);
        socket && running != runningSockets_.end())
        runningSockets_.erase(running);
    --running_;
    // Tasks queued meanwhile wait for a worker; one of the queue's own goes
    // on to them unasked.
    bool wake = claimed && !tasks_.empty() && waiting_ > 0;
    guard.unlock();
    if (wake)
        work_.WakeOne();
    // Finishes the connection here unless its handler kept it.
    connection.reset();
    guard.lock();
    --busy_;
    if (busy_ == 0 && tasks_.empty()) {
        guard.unlock();
        idle_.notify_all();
        guard.lock();
    }
}

void TWorkerQueue::DropExpired(std::chrono::steady_clock::duration limit,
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
    }
    for (const TRequestTask& task : expired)
        dropped(task);
    if (!expired.empty())
        idle_.notify_all();
}

std::size_t TWorkerQueue::Waiting() {
    std::lock_guard<std::mutex> guard(lock_);
    return tasks_.size();
}

std::size_t TWorkerQueue::DropQueued() {
    std::deque<TRequestTask> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        dropped.swap(tasks_);
    }
    idle_.notify_all();
    return dropped.size();
}

bool TWorkerQueue::WaitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    return idle_.wait_until(guard, deadline, [&] { return busy_ == 0 && tasks_.empty(); });
}

void TWorkerQueue::ShutdownBusy() {
    std::lock_guard<std::mutex> guard(lock_);
    for (TSocket* socket : runningSockets_)
        socket->Shutdown();
}

void TWorkerQueue::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    work_.WakeAll();
}

std::shared_ptr<void> TWorkerQueue::HoldBusy() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++busy_;
    }
    return std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) {
        std::unique_lock<std::mutex> guard(self->lock_);
        --self->busy_;
        bool idle = self->busy_ == 0 && self->tasks_.empty();
        guard.unlock();
        if (idle)
            self->idle_.notify_all();
    });
}

} // namespace tavrel
