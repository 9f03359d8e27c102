#include "thread/process_thread.h"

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
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// A task that blocks until released, so a test controls when it returns.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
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
            if (running.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(1ms);
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 20;
    }));
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(ProcessThread, BindsArgumentsWhenQueued) {
    ProcessThread worker;
    worker.start();
    std::promise<std::string> got;
    std::string text = "first";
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
    worker.join();  // the worker ends by itself
    EXPECT_FALSE(worker.task_in_process());
    EXPECT_FALSE(later_ran);
}

TEST(AddDeviceThread, EndsAfterItsFirstTask) {
    AddDeviceThread worker;
    worker.start();
    std::atomic<int> runs{0};
    worker.add_task([&] { ++runs; });
    worker.add_task([&] { ++runs; });
    worker.join();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(worker.task_in_process());
}

TEST(ParseDevicesThread, EmptySpawnerIsIdle) {
    ParseDevicesThread spawner;
    EXPECT_FALSE(spawner.task_in_process());
    EXPECT_TRUE(spawner.empty());
}

TEST(ParseDevicesThread, BusyWhileAnyTaskRunsAndIdleWhenAllEnded) {
    ParseDevicesThread spawner;
    Gate first;
    Gate second;
    spawner.add_task([&] { first.run(); });
    spawner.add_task([&] { second.run(); });
    first.entered.get_future().wait();
    second.entered.get_future().wait();
    EXPECT_TRUE(spawner.task_in_process());
    first.release.set_value();
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(spawner.task_in_process());
    second.release.set_value();
    EXPECT_TRUE(eventually([&] { return spawner.empty(); }));
}

TEST(ParseDevicesThread, TasksRunInParallel) {
    std::atomic<int> inside{0};
    std::promise<void> all_in;
    std::shared_future<void> go = all_in.get_future().share();
    ParseDevicesThread spawner;  // declared last: joins its workers before `go` goes
    for (int i = 0; i < 5; ++i) {
        spawner.add_task([&] {
            if (++inside == 5) all_in.set_value();
            go.wait();
        });
    }
    EXPECT_EQ(go.wait_for(5s), std::future_status::ready);
}

TEST(ParseDevicesThread, StillSpawnsAfterStop) {
    ParseDevicesThread spawner;
    spawner.stop_thread();
    std::promise<void> ran;
    spawner.add_task([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(ParseDevicesThread, EndedWorkersAreReaped) {
    ParseDevicesThread spawner;
    for (int i = 0; i < 50; ++i) spawner.add_task([] {});
    ASSERT_TRUE(eventually([&] { return spawner.empty(); }));
    std::this_thread::sleep_for(20ms);
    spawner.add_task([] {});
    // Without reaping the list would hold all 51 workers for the program's life.
    EXPECT_LT(spawner.worker_count(), 10u);
}

}  // namespace
}  // namespace quorvel
