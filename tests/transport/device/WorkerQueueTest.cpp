/*
 * Drives the device queue and the worker pool with real socket connections and checks the order
 * tasks run in, how many run at once, when connections are finished or closed, and when worker
 * threads end. A test submits tasks while the fixture's gate is shut, so those that start stay
 * held in the runner and the state in between can be examined. Opening the gate lets them return,
 * after which the finisher counts and closes their connections. Worker threads and the test meet
 * through one mutex and condition variable, and threads are counted by name.
 */
#include "transport/device/DeviceQueueUnit.h"
#include "transport/device/ServedConnectionUnit.h"
#include "transport/device/WorkerPoolUnit.h"

#include "support/ProcessThreads.h"
#include "support/TempDir.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;
using namespace std::chrono_literals;

namespace {

// Tasks on real connections: each task's socket is one end of a socket
// pair, the test keeps the other end to see when the task's end closes.
class WorkerQueueTest : public ::testing::Test {
protected:
    ~WorkerQueueTest() override {
        // A test that failed before opening the gate may still have a runner held in Run; opening
        // it here lets that runner go on.
        Open();
        for (int fd : peers)
            ::close(fd);
    }

    // The task owns one end and `peers` the other. Peers are stored in call order, so a test finds
    // a task's connection by counting its Task calls, refused ones included.
    TRequestTask Task(const std::string& operation) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair failed");
        peers.push_back(ends[1]);
        return TRequestTask{{std::make_unique<TSocket>(ends[0]), TConnectionSlot(count)},
                            TRequest("<R/>"),
                            operation,
                            std::chrono::steady_clock::now()};
    }
    // Whether the task's end of connection `i` is closed (or shut).
    bool PeerClosed(size_t i) {
        char byte;
        // An open connection with nothing to read gives -1 at once because of MSG_DONTWAIT; 0
        // means end of stream, which a shutdown causes as well as a close.
        return ::recv(peers[i], &byte, 1, MSG_DONTWAIT) == 0;
    }

    // Runs a task: records it, and holds it while the gate is shut.
    void Run(TRequestTask& task, TServedConnection& connection) {
        std::unique_lock<std::mutex> guard(lock);
        started.push_back(task.operation);
        ++running;
        mostAtOnce = std::max(mostAtOnce, running);
        changed.notify_all();
        // The wait gives up the mutex, so other runners can enter and be counted in `mostAtOnce`
        // while this one is held.
        changed.wait(guard, [&] { return open; });
        // The handle is stored before `running` drops, under the same lock: whoever sees the count
        // fall finds it in `kept`.
        if (task.operation == "keep")
            kept.push_back(connection.Keep());
        --running;
        changed.notify_all();
    }
    // Runs on whichever thread lets go of the connection last. It takes `lock`, so a last handle
    // must not be dropped with that mutex held.
    void Finish(TOpenConnection&& connection) {
        std::lock_guard<std::mutex> guard(lock);
        ++finished;
        connection.socket.reset();
    }
    TWorkerQueue::TRunner Runner() {
        return [this](TRequestTask& task, TServedConnection& c) { Run(task, c); };
    }
    TWorkerQueue::TFinisher Finisher() {
        return [this](TOpenConnection&& c) { Finish(std::move(c)); };
    }
    // Matches the exact number, not "at least". Waiting for 0 means something only after a task
    // was seen running, since the count starts there.
    bool WaitRunning(int n) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return running == n; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    int Finished() {
        std::lock_guard<std::mutex> guard(lock);
        return finished;
    }

    TConnectionCount count = std::make_shared<std::atomic<size_t>>(0);
    std::vector<int> peers;
    std::mutex lock;
    std::condition_variable changed;
    // Never shut again within a test: tasks submitted after Open run straight through.
    bool open = false;
    int running = 0;
    int mostAtOnce = 0;
    int finished = 0;
    std::vector<std::string> started;
    std::vector<std::shared_ptr<TConnection>> kept;
};

} // namespace

TEST_F(WorkerQueueTest, ADeviceQueueRunsItsTasksOneAtATimeInArrivalOrder) {
    auto queue = std::make_shared<TDeviceQueue>(Runner(), Finisher(), 10, 30s);
    for (const char* operation : {"a", "b", "c", "d", "e"})
        ASSERT_EQ(queue->Submit(Task(operation)), TWorkerQueue::TSubmitted::Queued);
    ASSERT_TRUE(WaitRunning(1));
    // Counted while "a" is held and four tasks wait, when a second worker would have work to take.
    EXPECT_EQ(ThreadsNamed("tavrel-device"), 1u);
    Open();
    ASSERT_TRUE(queue->WaitIdle(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(Finished(), 5) << "each connection handed on once";
    EXPECT_EQ(*count, 0u) << "and closed";
    queue->Stop();
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("tavrel-device") == 0; })) << "stopped, it ends";
}

TEST_F(WorkerQueueTest, AnIdleDeviceWorkerWakesForEveryTaskHandedToIt) {
    // One task at a time, each handed over while the worker is going to
    // sleep or sleeps: a lost wake would leave the task waiting for the
    // worker's idle lifetime (an hour here).
    Open();
    auto queue = std::make_shared<TDeviceQueue>(Runner(), Finisher(), 10, 1h);
    for (int i = 1; i <= 300; ++i) {
        ASSERT_EQ(queue->Submit(Task(std::to_string(i))), TWorkerQueue::TSubmitted::Queued);
        ASSERT_TRUE(WaitFor([&] { return Finished() == i; })) << "task " << i << " not run";
        // After an even task the test waits until the worker sleeps, so task 3 must wake it; after
        // an odd one it goes straight on, so task 4 may meet the worker still on its way to sleep.
        if (i % 2 == 0) {
            ASSERT_TRUE(WaitFor([] { return ThreadNamedSleeps("tavrel-device"); }));
        }
    }
    EXPECT_EQ(ThreadsNamed("tavrel-device"), 1u) << "one worker served them all";
    queue->Stop();
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("tavrel-device") == 0; })) << "stopped, it ends";
}

TEST_F(WorkerQueueTest, AClaimedTaskHoldsTheDeviceAndWhatQueuesMeanwhileRunsAfterIt) {
    auto queue = std::make_shared<TDeviceQueue>(Runner(), Finisher(), 10, 1h);
    ASSERT_TRUE(queue->Claim());
    EXPECT_FALSE(queue->Claim()) << "the device's one place is taken";
    // RunClaimed runs the task on the calling thread and would block at the shut gate, so it gets
    // a thread of its own.
    std::thread caller([&] { queue->RunClaimed(Task("keep")); });
    ASSERT_TRUE(WaitRunning(1));
    for (const char* operation : {"a", "b"})
        ASSERT_EQ(queue->Submit(Task(operation)), TWorkerQueue::TSubmitted::Queued);
    // A stop meanwhile ends the worker only once the queue is empty.
    queue->Stop();
    ASSERT_TRUE(WaitFor([] { return ThreadNamedSleeps("tavrel-device"); }));
    EXPECT_EQ(mostAtOnce, 1) << "the worker waits for the claimed task";
    EXPECT_FALSE(queue->Claim()) << "tasks wait: they come first";
    Open();
    caller.join();
    ASSERT_TRUE(WaitFor([&] { return Finished() == 2; }))
        << "a connection kept past the claimed task does not hold the next task up";
    EXPECT_EQ(started, (std::vector<std::string>{"keep", "a", "b"}));
    EXPECT_EQ(mostAtOnce, 1);
    // Drops the last handle of "keep", which finishes its connection as the third, after "a" and
    // "b".
    kept.clear();
    ASSERT_TRUE(queue->WaitIdle(std::chrono::steady_clock::now() + 10s));
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("tavrel-device") == 0; })) << "stopped, it ends";
    ASSERT_TRUE(queue->Claim()) << "free again";
    queue->RunClaimed(Task("again"));
    // "a", "b", "keep" and "again"; the last ran on this thread, so nothing has to be waited for.
    EXPECT_EQ(Finished(), 4);
}

TEST_F(WorkerQueueTest, ADeviceQueueRefusesPastItsLimitAndDropsWhatWaitedTooLong) {
    auto queue = std::make_shared<TDeviceQueue>(Runner(), Finisher(), 2, 30s);
    ASSERT_EQ(queue->Submit(Task("running")), TWorkerQueue::TSubmitted::Queued);
    ASSERT_TRUE(WaitRunning(1));
    TRequestTask old = Task("old");
    // Back-dated by an hour, the task is past the one-minute limit below without the test having
    // to wait.
    old.queued -= 1h;
    ASSERT_EQ(queue->Submit(std::move(old)), TWorkerQueue::TSubmitted::Queued);
    ASSERT_EQ(queue->Submit(Task("new")), TWorkerQueue::TSubmitted::Queued);
    // The limit of 2 counts waiting tasks only: "running" has left the queue, "old" and "new" fill
    // it.
    EXPECT_EQ(queue->Submit(Task("over")), TWorkerQueue::TSubmitted::Full);
    EXPECT_TRUE(PeerClosed(3)) << "refused: closed at once";

    std::vector<std::string> dropped;
    queue->DropExpired(1min, [&](const TRequestTask& task) { dropped.push_back(task.operation); });
    EXPECT_EQ(dropped, std::vector<std::string>{"old"});
    EXPECT_TRUE(PeerClosed(1));
    EXPECT_FALSE(PeerClosed(2)) << "still waiting";
    EXPECT_EQ(queue->Submit(Task("room again")), TWorkerQueue::TSubmitted::Queued);
    // "new" and "room again"; the held task is not in the queue and is left alone.
    EXPECT_EQ(queue->DropQueued(), 2u);
    EXPECT_TRUE(PeerClosed(2));
    Open();
    ASSERT_TRUE(queue->WaitIdle(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(started, std::vector<std::string>{"running"});
    EXPECT_EQ(Finished(), 1) << "only a task that ran is handed on";
    queue->Stop();
}

TEST_F(WorkerQueueTest, APoolRunsAtMostItsThreadsAndTheyEndWhenIdle) {
    auto pool = std::make_shared<TWorkerPool>(Runner(), Finisher(), 2, 50ms);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(pool->Submit(Task(std::to_string(i))), TWorkerQueue::TSubmitted::Queued);
    // Both threads are now held at the gate with four tasks waiting, so a third worker would show
    // in the count.
    ASSERT_TRUE(WaitRunning(2));
    EXPECT_EQ(ThreadsNamed("tavrel-worker"), 2u);
    Open();
    ASSERT_TRUE(pool->WaitIdle(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(mostAtOnce, 2);
    EXPECT_EQ(Finished(), 6);
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("tavrel-worker") == 0; }))
        << "idle past their lifetime, the workers end";
    // The next task starts a worker again.
    ASSERT_EQ(pool->Submit(Task("later")), TWorkerQueue::TSubmitted::Queued);
    ASSERT_TRUE(pool->WaitIdle(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(Finished(), 7);
}

TEST_F(WorkerQueueTest, AKeptConnectionCountsAsRunningUntilItsLastHandleIsDropped) {
    auto pool = std::make_shared<TWorkerPool>(Runner(), Finisher(), 2, 30s);
    ASSERT_EQ(pool->Submit(Task("keep")), TWorkerQueue::TSubmitted::Queued);
    ASSERT_TRUE(WaitRunning(1));
    // A running task's connection can be shut from outside.
    pool->ShutdownBusy();
    // The task is still held and owns its socket, so the end of stream seen here comes from the
    // shutdown, not a close.
    EXPECT_TRUE(WaitFor([&] { return PeerClosed(0); }));
    Open();
    ASSERT_TRUE(WaitRunning(0));
    // Expected to time out, so the wait is short: it always costs its full length.
    EXPECT_FALSE(pool->WaitIdle(std::chrono::steady_clock::now() + 100ms))
        << "kept past its task, the connection still counts";
    EXPECT_EQ(Finished(), 0);
    std::shared_ptr<TConnection> copy = kept.at(0);
    kept.clear();
    EXPECT_EQ(Finished(), 0) << "one handle is left";
    copy.reset();
    EXPECT_EQ(Finished(), 1) << "the last handle finishes it";
    EXPECT_TRUE(pool->WaitIdle(std::chrono::steady_clock::now() + 10s));
    pool->Stop();
}
