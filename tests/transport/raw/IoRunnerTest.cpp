#include "transport/raw/IoRunnerUnit.h"

#include "support/TempDir.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;
using namespace std::chrono_literals;

namespace {

// Handlers that note the thread they run on and how many run at once.
class IoRunnerTest : public ::testing::Test {
protected:
    void Handler(std::function<void()> then = {}) {
        asio::post(io, [this, then = std::move(then)] {
            int now = ++inHandlers;
            int most = mostInHandlers.load();
            while (now > most && !mostInHandlers.compare_exchange_weak(most, now)) {
            }
            Note(handlerThreads);
            if (then)
                then();
            --inHandlers;
            ++handled;
        });
    }
    void Note(std::set<std::thread::id>& threads) {
        std::lock_guard<std::mutex> guard(lock);
        threads.insert(std::this_thread::get_id());
    }
    // A job that waits until its gate opens.
    TIoRunner::TJob HeldJob(bool& open) {
        return [this, &open] {
            Note(jobThreads);
            std::unique_lock<std::mutex> guard(lock);
            ++jobsIn;
            changed.notify_all();
            changed.wait(guard, [&] { return open; });
            --jobsIn;
            changed.notify_all();
        };
    }
    // Leaves a job held at `gate`, then 500 handlers; true once they ran.
    bool HoldAJobAndHandle(TIoRunner& runner, bool& gate) {
        int before = handled;
        Handler([&] { runner.AfterHandler(HeldJob(gate)); });
        if (!WaitJobs(1))
            return false;
        for (int i = 0; i < 500; ++i)
            Handler();
        return WaitFor([&] { return handled == before + 501; });
    }
    void Open(bool& open) {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    bool WaitJobs(int n) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return jobsIn == n; });
    }

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        io.get_executor()};
    std::atomic<int> inHandlers{0};
    std::atomic<int> mostInHandlers{0};
    std::atomic<int> handled{0};
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::thread::id> handlerThreads;
    std::set<std::thread::id> jobThreads;
    int jobsIn = 0;
    bool firstOpen = false;
    bool secondOpen = false;
};

} // namespace

TEST_F(IoRunnerTest, ABriefJobRunsOnTheThreadOfItsHandlerBetweenTwoHandlers) {
    // A bound no job here comes near: nothing is ever handed over.
    auto runner = TIoRunner::Start(io, 1h, nullptr);
    std::vector<int> order;
    for (int i = 0; i < 200; ++i)
        Handler([&, i] {
            order.push_back(2 * i);
            runner->AfterHandler([&, i] {
                Note(jobThreads);
                order.push_back(2 * i + 1);
            });
        });
    ASSERT_TRUE(WaitFor([&] { return handled == 200; }));
    work.reset();
    runner->Join();
    ASSERT_EQ(order.size(), 400u);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(order[i], i) << "each job right after its handler, before the next handler";
    EXPECT_EQ(handlerThreads.size(), 1u);
    EXPECT_EQ(jobThreads, handlerThreads);
}

TEST_F(IoRunnerTest, AJobPastTheBoundLeavesTheHandlersToTheStandbyOneAtATime) {
    auto runner = TIoRunner::Start(io, 20ms, nullptr);
    // The job holds its thread; the handlers go on on the other.
    ASSERT_TRUE(HoldAJobAndHandle(*runner, firstOpen));
    EXPECT_EQ(handlerThreads.size(), 2u);
    Open(firstOpen);
    ASSERT_TRUE(WaitJobs(0));
    // The roles have swapped: the next job held past the bound is the
    // first thread's to stand in for.
    ASSERT_TRUE(HoldAJobAndHandle(*runner, secondOpen));
    EXPECT_EQ(jobThreads.size(), 2u);
    // A stop does not wait for a job still held: the I/O ends all the same.
    work.reset();
    runner->Join();
    EXPECT_EQ(jobsIn, 1);
    Open(secondOpen);
    ASSERT_TRUE(WaitJobs(0));
    EXPECT_EQ(handlerThreads.size(), 2u);
    EXPECT_EQ(mostInHandlers, 1) << "handlers never ran beside one another";
}

TEST_F(IoRunnerTest, TheStandbyTakesTheIoOverAtTheBoundNeitherBeforeNorMuchLater) {
    // Long beside the scheduler's delays on a busy machine, so that a bound
    // taken twice over is told from a late wake-up.
    const auto bound = 300ms;
    auto runner = TIoRunner::Start(io, bound, nullptr);
    std::chrono::steady_clock::time_point left, handledAt;
    Handler([&] {
        // Noted before the job starts: its start can only come later.
        {
            std::lock_guard<std::mutex> guard(lock);
            left = std::chrono::steady_clock::now();
        }
        runner->AfterHandler(HeldJob(firstOpen));
    });
    ASSERT_TRUE(WaitJobs(1));
    Handler([&] {
        std::lock_guard<std::mutex> guard(lock);
        handledAt = std::chrono::steady_clock::now();
    });
    ASSERT_TRUE(WaitFor([&] { return handled == 2; }));
    {
        std::lock_guard<std::mutex> guard(lock);
        auto waited = handledAt - left;
        EXPECT_GE(waited, bound) << "the io_context was taken from a job within its bound";
        EXPECT_LT(waited, bound * 9 / 5) << "a job held the handlers up well past its bound";
    }
    Open(firstOpen);
    ASSERT_TRUE(WaitJobs(0));
    work.reset();
    runner->Join();
}

TEST_F(IoRunnerTest, AStopEndsOnceBothThreadsHaveLetGoOfWhatTheyKeptAlive) {
    std::atomic<bool> released{false};
    auto runner =
        TIoRunner::Start(io, 1h, std::shared_ptr<void>(nullptr, [&](void*) { released = true; }));
    Handler();
    ASSERT_TRUE(WaitFor([&] { return handled == 1; }));
    work.reset();
    runner->Join();
    EXPECT_TRUE(released) << "the server's state must not outlive its stop on another thread";
}
