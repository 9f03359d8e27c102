/*
 * Tests a single-thread worker (ProcessThread) and a fixed-size pool (WorkerPool) by queuing
 * lambdas and watching, from the test thread, when they start, overlap and end. Gate holds a task
 * in the middle of its run, so that stop and busy states can be checked while it is still inside.
 * The eventually helper polls shared atomics under a deadline instead of relying on one fixed
 * sleep. Each ProcessThread test calls start before add_task, and then stop_thread or join. The
 * tests pin down that a stop drops queued work without interrupting the running task, and that an
 * exception ends a ProcessThread but not a pool thread.
 */
#include "thread/process_thread.h"
#include "thread/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Polls `condition` until it holds or the generous deadline passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = 5s) {
    // The deadline is taken on steady_clock, so a change to the wall clock can neither shorten nor
    // stretch it.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // This last check lets a condition that became true during the final 1 ms sleep still pass.
    return condition();
}

// A task that blocks until released, so a test controls when it returns.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    // This initializer uses release, so release must stay declared above it; members are built in
    // declaration order.
    std::shared_future<void> released = release.get_future().share();
    // run sets entered first, so the test knows the task is already on the worker thread before it
    // stops the worker or reads its state.
    void run() {
        entered.set_value();
        released.wait();
    }
};

TEST(ProcessThread, RunsTasksOneAtATimeInQueueOrder) {
    ProcessThread worker;
    worker.start();
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 20; ++i) {
        worker.add_task([&, i] {
            // fetch_add returns the count from before the increment, so anything but 0 means
            // another task was inside at the same time.
            if (running.fetch_add(1) != 0) overlapped = true;
            // The sleep widens the window in which an overlapping task would be caught.
            std::this_thread::sleep_for(1ms);
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    }
    // order is written from the worker thread, so it is read here under the same mutex.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 20;
    }));
    EXPECT_FALSE(overlapped);
    // This runs only after the size reached 20, so order[i] is in range.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(ProcessThread, BindsArgumentsWhenQueued) {
    ProcessThread worker;
    worker.start();
    std::promise<std::string> got;
    std::string text = "first";
    // The argument is given after the lambda. The expected "first" means the value is taken at
    // add_task, before text is changed below.
    worker.add_task([&got](const std::string& value) { got.set_value(value); }, text);
    text = "changed";
    EXPECT_EQ(got.get_future().get(), "first");
}

TEST(ProcessThread, TaskQueuedOnStoppedWorkerNeverRuns) {
    ProcessThread worker;
    worker.start();
    worker.stop_thread();
    std::atomic<bool> ran{false};
    worker.add_task([&] { ran = true; });
    // join returns even though a task is queued, so the stop ended the worker without that task
    // ever being taken.
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(worker.task_in_process());
    EXPECT_FALSE(worker.empty());  // it stays queued, never taken
}

TEST(ProcessThread, StopDuringTaskLetsItFinishAndDropsTheQueue) {
    ProcessThread worker;
    worker.start();
    Gate gate;
    std::atomic<bool> second_ran{false};
    worker.add_task([&] { gate.run(); });
    worker.add_task([&] { second_ran = true; });
    // Waiting for entered makes the stop land while the first task runs, not before the worker
    // took it.
    gate.entered.get_future().wait();
    worker.stop_thread();
    // stop_thread neither waits for nor interrupts the running task.
    EXPECT_TRUE(worker.task_in_process());
    gate.release.set_value();
    worker.join();
    EXPECT_FALSE(worker.task_in_process());
    EXPECT_FALSE(second_ran);
}

TEST(ProcessThread, SecondTaskStartsOnlyAfterTheFirstReturned) {
    ProcessThread worker;
    worker.start();
    Gate gate;
    std::atomic<bool> second_started{false};
    worker.add_task([&] { gate.run(); });
    worker.add_task([&] { second_started = true; });
    gate.entered.get_future().wait();
    // A second task wrongly started in these 50 ms would show up here.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second_started);
    gate.release.set_value();
    EXPECT_TRUE(eventually([&] { return second_started.load(); }));
}

TEST(ProcessThread, EscapingFailureEndsWorkerWithoutLeavingItBusy) {
    ProcessThread worker;
    worker.start();
    std::atomic<bool> later_ran{false};
    worker.add_task([] { throw std::runtime_error("boom"); });
    worker.add_task([&] { later_ran = true; });
    // No stop_thread is called, so join returns only because the exception ended the worker's
    // loop.
    worker.join();  // the worker ends by itself
    EXPECT_FALSE(worker.task_in_process());
    EXPECT_FALSE(later_ran);
}

TEST(WorkerPool, RunsAtMostItsThreadsAtOnceAndIsBusyUntilAllEnded) {
    WorkerPool pool(2);
    EXPECT_FALSE(pool.busy());
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::promise<void> open;
    std::shared_future<void> go = open.get_future().share();
    for (int i = 0; i < 5; ++i) {
        pool.add_task([&] {
            // Each task records the highest count seen inside. On failure compare_exchange_weak
            // reloads seen, and the loop ends once most is at least now.
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            go.wait();
            --inside;
        });
    }
    EXPECT_TRUE(eventually([&] { return inside.load() == 2; }));
    // After the count reaches 2, these 50 ms give a third task time to wrongly enter.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(inside.load(), 2) << "five tasks, two threads";
    EXPECT_TRUE(pool.busy());
    open.set_value();
    EXPECT_TRUE(eventually([&] { return !pool.busy(); }));
    EXPECT_EQ(most.load(), 2);
}

TEST(WorkerPool, AFailingTaskLeavesItsThreadWorking) {
    WorkerPool pool(1);
    std::promise<void> ran;
    // With one thread, the second task can run only if that thread survived the throw.
    pool.add_task([] { throw std::runtime_error("boom"); });
    pool.add_task([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(eventually([&] { return !pool.busy(); }));
}

TEST(WorkerPool, StopDropsQueuedTasksAndLetsTheRunningOneEnd) {
    WorkerPool pool(1);
    Gate gate;
    std::atomic<int> later{0};
    auto held = std::make_shared<int>(0);
    pool.add_task([&] { gate.run(); });
    pool.add_task([&, held] { ++later; });
    gate.entered.get_future().wait();
    pool.stop();
    // A use count of 1 means the queued copy of the lambda, which held a copy of held, was
    // destroyed by the stop.
    EXPECT_EQ(held.use_count(), 1) << "a dropped task lets go of what it holds";
    pool.add_task([&] { ++later; });  // after stop: dropped too
    // The pool stays busy after stop because the task held by the gate has not returned yet.
    EXPECT_TRUE(pool.busy());         // the running task
    gate.release.set_value();
    EXPECT_TRUE(eventually([&] { return !pool.busy(); }));
    EXPECT_EQ(later.load(), 0);
}

}  // namespace
}  // namespace quorvel
