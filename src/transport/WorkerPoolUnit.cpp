#include "transport/WorkerPoolUnit.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace tavrel {
namespace {

// A worker without a request waits this long for the next one before it ends.
constexpr auto IdleWorkerLifetime = std::chrono::seconds(30);

std::atomic<int> runningWorkers{0};

} // namespace

TWorkerPool::TWorkerPool(TRunner run) : run_(std::move(run)) {}

bool TWorkerPool::Submit(TRequestTask task) {
    TSocket* socket = task.socket.get();
    bool start;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = false;
        ++busy_;
        ++runningWorkers;
        busySockets_.insert(socket);
        tasks_.push_back(std::move(task));
        start = tasks_.size() > static_cast<size_t>(waiting_);
    }
    if (!start) {
        work_.notify_one();
        return true;
    }
    try {
        std::thread(WorkerLoop, shared_from_this()).detach();
        return true;
    } catch (const std::exception&) {
        // No thread for it: unless a worker took it meanwhile, it is dropped.
        std::lock_guard<std::mutex> guard(lock_);
        auto queued = std::find_if(tasks_.begin(), tasks_.end(), [socket](const TRequestTask& t) {
            return t.socket.get() == socket;
        });
        if (queued != tasks_.end()) {
            tasks_.erase(queued);
            busySockets_.erase(socket);
            --busy_;
            --runningWorkers;
            idle_.notify_all();
        }
        return false;
    }
}

void TWorkerPool::WorkerLoop(std::shared_ptr<TWorkerPool> self) {
    std::unique_lock<std::mutex> guard(self->lock_);
    for (;;) {
        if (self->tasks_.empty()) {
            if (self->stop_)
                return;
            ++self->waiting_;
            self->work_.wait_for(guard, IdleWorkerLifetime,
                                 [&] { return !self->tasks_.empty() || self->stop_; });
            --self->waiting_;
            if (self->tasks_.empty())
                return; // idle long enough, or the pool stopped
        }
        TRequestTask task = std::move(self->tasks_.front());
        self->tasks_.pop_front();
        guard.unlock();
        try {
            self->run_(*task.socket, task.request);
        } catch (...) {
            // A failed request ends its connection without a response; the
            // worker goes on with the next.
        }
        guard.lock();
        self->busySockets_.erase(task.socket.get());
        task.socket.reset();
        task.slot.Release();
        --self->busy_;
        --runningWorkers;
        self->idle_.notify_all();
    }
}

void TWorkerPool::ShutdownBusy() {
    std::lock_guard<std::mutex> guard(lock_);
    for (TSocket* socket : busySockets_)
        socket->Shutdown();
}

bool TWorkerPool::WaitIdle(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock_);
    return idle_.wait_for(guard, wait, [&] { return busy_ == 0; });
}

void TWorkerPool::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    work_.notify_all();
}

int TWorkerPool::Running() {
    return runningWorkers;
}

} // namespace tavrel
