#include "thread/ssdp_search_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

TEST(ProcessSSDPThread, NewThreadIsIdle) {
    ProcessSSDPThread thread;
    EXPECT_TRUE(thread.stop_flag.is_set());
    EXPECT_FALSE(thread.task_in_process());
    thread.start();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(thread.task_in_process());
}

TEST(ProcessSSDPThread, TaskRunsForTheWholeTimeOutWhenLeftAlone) {
    ProcessSSDPThread thread;
    thread.start();
    std::promise<void> began;
    auto began_future = began.get_future();
    thread.add_task(listen_until_stopped(thread, &began));
    began_future.wait();
    const auto start = Clock::now();
    EXPECT_TRUE(thread.task_in_process());
    thread.wait_idle();
    const double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 2.1);
    EXPECT_LT(elapsed, 3.5);
}

TEST(ProcessSSDPThread, EarlyReturnStaysBusyUntilTheTimerIsDone) {
    // The thread stops itself after its task, so the timer ends with the
    // running half: the thread counts as busy for 1.1 s after the task began.
    ProcessSSDPThread thread;
    thread.start();
    const auto start = Clock::now();
    thread.add_task([] {});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(thread.task_in_process());
    thread.wait_idle();
    const double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 1.0);
    EXPECT_LT(elapsed, 2.0);
}

TEST(ProcessSSDPThread, StopInFirstHalfCutsAtOneHalf) {
    ProcessSSDPThread thread;
    thread.start();
    std::promise<void> began;
    auto began_future = began.get_future();
    thread.add_task(listen_until_stopped(thread, &began));
    began_future.wait();
    const auto start = Clock::now();
    std::this_thread::sleep_for(200ms);
    thread.stop_thread();
    thread.wait_idle();
    const double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 1.0);
    EXPECT_LT(elapsed, 2.0);
}

TEST(ProcessSSDPThread, StoppedBeforeTakingTaskNeverRunsIt) {
    ProcessSSDPThread thread;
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
        auto thread = std::make_unique<ProcessSSDPThread>();
        thread->start();
        thread->add_task([] {});
        thread->stop_thread();
        const auto start = Clock::now();
        thread->wait_idle();
        ASSERT_LT(seconds_since(start), 2.0) << "round " << round;
    }
}

TEST(ProcessSSDPThread, EscapingFailureStillEndsOnTime) {
    ProcessSSDPThread thread;
    thread.start();
    thread.add_task([] { throw std::runtime_error("listening failed"); });
    const auto start = Clock::now();
    thread.wait_idle();
    EXPECT_LT(seconds_since(start), 2.0);
}

TEST(SSDPSearchThread, OnePairPerAddressNothingStarted) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({2, 0, 3}));
    EXPECT_EQ(pool.size(), 5u);
    EXPECT_NE(pool[4], nullptr);
    EXPECT_NE(pool.notify_thread(4), nullptr);
    EXPECT_NE(pool[0], pool.notify_thread(0));
    EXPECT_FALSE(pool.in_process());
}

TEST(SSDPSearchThread, NotifyFlagMakesPoolBusyAtOnce) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({1}));
    pool.start_notify();
    EXPECT_TRUE(pool.in_process());
    pool.stop_notify();
    EXPECT_FALSE(pool.in_process());
}

TEST(SSDPSearchThread, StopNotifyCutsNotifyThreadToOneHalfWhileSearchThreadRunsOn) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({1}));
    pool.start_notify();
    auto notify = pool.notify_thread(0);
    auto search = pool[0];
    notify->start();
    notify->add_task(listen_until_stopped(*notify));
    search->start();
    search->add_task(listen_until_stopped(*search));
    const auto start = Clock::now();
    std::this_thread::sleep_for(200ms);
    pool.stop_notify();
    EXPECT_TRUE(pool.in_process());  // the threads are still busy
    notify->wait_idle();
    const double notify_end = seconds_since(start);
    EXPECT_GT(notify_end, 1.0);
    EXPECT_LT(notify_end, 2.0);
    EXPECT_TRUE(pool.in_process());
    pool.wait_all_to_end();
    EXPECT_GT(seconds_since(start), 2.1);
    EXPECT_FALSE(pool.in_process());
}

TEST(SSDPSearchThread, StopAllInSecondHalfReturnsWhenThatHalfEnds) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({2}));
    for (std::size_t i = 0; i < pool.size(); ++i) {
        auto thread = pool[i];
        thread->start();
        thread->add_task(listen_until_stopped(*thread));
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(1300ms);  // into the second half
    pool.stop_all();
    const double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 2.1);
    EXPECT_LT(elapsed, 3.2);
    EXPECT_FALSE(pool.in_process());
}

TEST(SSDPSearchThread, StopAllOnNeverStartedPoolReturnsAtOnce) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({4}));
    const auto start = Clock::now();
    pool.stop_all();
    EXPECT_LT(seconds_since(start), 0.5);
}

TEST(SSDPSearchThread, DeleteAllEmptiesThePool) {
    SSDPSearchThread pool;
    pool.add_adapters(adapters({3}));
    pool.delete_all();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_FALSE(pool.in_process());
}

}  // namespace
}  // namespace quorvel
