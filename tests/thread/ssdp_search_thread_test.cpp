#include "thread/ssdp_search_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "support/time_bounds.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LOAD_SLACK;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A listening task as the search uses them: runs until its stop flag is set.
Task listen_until_stopped(ProcessSSDPThread& thread, std::promise<void>* began = nullptr) {
    return [&thread, began] {
        if (began) began->set_value();
        while (!thread.stop_flag.wait_for(5ms)) {
        }
    };
}

std::vector<net::Adapter> adapters(std::initializer_list<int> address_counts) {
    std::vector<net::Adapter> out;
    for (int count : address_counts) {
        net::Adapter adapter{"eth" + std::to_string(out.size()), {}};
        for (int i = 0; i < count; ++i) adapter.ips.push_back({"10.0.0." + std::to_string(i + 1)});
        out.push_back(adapter);
    }
    return out;
}

// Long enough that a test which ends earlier shows the time was cut.
constexpr std::chrono::milliseconds LONG_TIMEOUT{10000};
constexpr std::chrono::milliseconds SHORT_TIMEOUT{600};

TEST(ProcessSSDPThread, NewThreadIsIdle) {
    ProcessSSDPThread thread(SHORT_TIMEOUT);
    EXPECT_TRUE(thread.stop_flag.is_set());
    EXPECT_FALSE(thread.task_in_process());
    thread.start();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(thread.task_in_process());
}

TEST(ProcessSSDPThread, BusyUntilItsTimeIsUpOrUntilStopped) {
    const struct Case {
        const char* what;
        std::chrono::milliseconds timeout;
        bool returns_at_once;  // else the task listens until its stop flag
        bool stop;             // stop_thread while the task runs
        // Until the thread is idle, from the task's start or from the stop:
        // at least its promised time, below it plus the slack.
        std::chrono::milliseconds at_least, below;
    } cases[] = {
        {"a listening task left alone runs for its whole time", SHORT_TIMEOUT, false, false,
         SHORT_TIMEOUT - 50ms, SHORT_TIMEOUT + LOAD_SLACK},
        // The thread ends after its task, but that is no stop: the address
        // still counts as searching until its time is up.
        {"a task that returns early stays busy until the time is up", SHORT_TIMEOUT, true, false,
         SHORT_TIMEOUT - 50ms, SHORT_TIMEOUT + LOAD_SLACK},
        // A closing program must not wait for the rest of a listening window (10 s).
        {"a stop cuts the time at once", LONG_TIMEOUT, false, true, 0ms, LOAD_SLACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessSSDPThread thread(c.timeout);
        thread.start();
        auto start = Clock::now();
        if (c.returns_at_once) {
            thread.add_task([] {});
            std::this_thread::sleep_for(100ms);  // the task has returned, the time runs on
        } else {
            std::promise<void> began;
            auto began_future = began.get_future();
            thread.add_task(listen_until_stopped(thread, &began));
            began_future.wait();
            if (c.stop) std::this_thread::sleep_for(200ms);
        }
        EXPECT_TRUE(thread.task_in_process());
        if (c.stop) {
            start = Clock::now();
            thread.stop_thread();
        }
        thread.wait_idle();
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, c.at_least);
        EXPECT_LT(elapsed, c.below);
    }
}

TEST(ProcessSSDPThread, StoppedBeforeTakingTaskNeverRunsIt) {
    ProcessSSDPThread thread(SHORT_TIMEOUT);
    thread.start();
    thread.stop_thread();
    std::atomic<bool> ran{false};
    thread.add_task([&] { ran = true; });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(thread.task_in_process());
}

TEST(ProcessSSDPThread, StopRightAfterTakingNeverLeavesThreadBusyForGood) {
    // A stop that races with the task's start must never leave stop_flag
    // clear with nobody to set it again: every wait on the pool would hang.
    for (int round = 0; round < 200; ++round) {
        auto thread = std::make_unique<ProcessSSDPThread>(LONG_TIMEOUT);
        thread->start();
        thread->add_task([] {});
        thread->stop_thread();
        const auto start = Clock::now();
        thread->wait_idle();
        // At once, not after the 10 s time-out (a hang never returns); 2 s of slack.
        ASSERT_LT(seconds_since(start), 2.0) << "round " << round;
    }
}

TEST(ProcessSSDPThread, EscapingFailureStillEndsOnTime) {
    ProcessSSDPThread thread(SHORT_TIMEOUT);
    thread.start();
    const auto start = Clock::now();
    thread.add_task([] { throw std::runtime_error("listening failed"); });
    // Busy once taken, and idle again when its time is up.
    while (!thread.task_in_process() && seconds_since(start) < 5.0) std::this_thread::yield();
    EXPECT_TRUE(thread.task_in_process());
    thread.wait_idle();
    EXPECT_LT(Clock::now() - start, SHORT_TIMEOUT + LOAD_SLACK);
}

TEST(ProcessSSDPThread, DestructorDoesNotWaitForTheTimeOut) {
    const auto start = Clock::now();
    {
        ProcessSSDPThread thread(LONG_TIMEOUT);
        thread.start();
        thread.add_task(listen_until_stopped(thread));
        std::this_thread::sleep_for(100ms);
    }
    // 0.1 s, not the 10 s time-out; 1.9 s of slack.
    EXPECT_LT(seconds_since(start), 2.0);
}

TEST(SSDPSearchThread, OnePairPerAddressNothingStarted) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({2, 0, 3}), 700ms, 800ms);
    EXPECT_EQ(pool.size(), 5u);
    EXPECT_NE(pool[4], nullptr);
    EXPECT_NE(pool.notify_thread(4), nullptr);
    EXPECT_NE(pool[0], pool.notify_thread(0));
    EXPECT_EQ(pool[4]->timeout(), 700ms);
    EXPECT_EQ(pool.notify_thread(4)->timeout(), 800ms);
    EXPECT_FALSE(pool.in_process());
}

TEST(SSDPSearchThread, NotifyFlagMakesPoolBusyAtOnce) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({1}), SHORT_TIMEOUT, SHORT_TIMEOUT);
    pool.start_notify();
    EXPECT_TRUE(pool.in_process());
    pool.stop_notify();
    EXPECT_FALSE(pool.in_process());
}

TEST(SSDPSearchThread, NotifyThreadsListenTheirWholeTimeAfterStopNotify) {
    // Devices may answer a search by NOTIFY as late as its answers come:
    // the end of the walk must not cut the NOTIFY listening short.
    SSDPSearchThread pool;
    pool.add_adapters(adapters({1}), 700ms, 900ms);
    pool.start_notify();
    auto notify = pool.notify_thread(0);
    auto search = pool[0];
    const auto start = Clock::now();
    notify->start();
    notify->add_task(listen_until_stopped(*notify));
    search->start();
    search->add_task(listen_until_stopped(*search));
    std::this_thread::sleep_for(200ms);
    pool.stop_notify();
    EXPECT_TRUE(pool.in_process());  // the threads are still busy
    // Each thread for its own whole time (0.7 s and 0.9 s), never less.
    search->wait_idle();
    EXPECT_GT(seconds_since(start), 0.65);
    EXPECT_TRUE(notify->task_in_process());
    notify->wait_idle();
    EXPECT_GT(seconds_since(start), 0.85);
    EXPECT_FALSE(pool.in_process());
}

TEST(SSDPSearchThread, StopAllEndsEveryThreadAtOnce) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({2}), LONG_TIMEOUT, LONG_TIMEOUT);
    for (std::size_t i = 0; i < pool.size(); ++i) {
        for (const auto& thread : {pool[i], pool.notify_thread(i)}) {
            thread->start();
            thread->add_task(listen_until_stopped(*thread));
        }
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(pool.in_process());
    const auto stopped = Clock::now();
    pool.stop_all();
    EXPECT_LT(Clock::now() - stopped, LOAD_SLACK);  // at once, not after the 10 s time-out
    EXPECT_FALSE(pool.in_process());
}

TEST(SSDPSearchThread, StopAllOnNeverStartedPoolReturnsAtOnce) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({4}), LONG_TIMEOUT, LONG_TIMEOUT);
    const auto start = Clock::now();
    pool.stop_all();
    EXPECT_LT(Clock::now() - start, LOAD_SLACK);  // at once, not after the 10 s time-out
}

TEST(SSDPSearchThread, DeleteAllEmptiesThePool) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({3}), SHORT_TIMEOUT, SHORT_TIMEOUT);
    pool.delete_all();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_FALSE(pool.in_process());
}

}  // namespace
}  // namespace quorvel
