#pragma once
// Timed search threads: each runs one listening task that must end by itself
// after SSDP_TIMEOUT_SEC, and the pool that holds one pair of them per address.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/adapters.h"
#include "thread/event.h"
#include "thread/task_queue.h"

namespace quorvel {

// Runs exactly one task. Just before the task it clears `stop_flag` and starts
// a timer that sets it again after SSDP_TIMEOUT_SEC, or after the running
// half of it once the thread is stopped. The task watches `stop_flag` and
// returns when it is set; it must not clear the flag itself (the thread does,
// before the timer can set it, so a stop can never leave the flag clear).
class ProcessSSDPThread {
  public:
    static constexpr double SSDP_TIMEOUT_SEC = 2.2;
    // One half of the time-out; the timer is never cut short within a half.
    static constexpr std::chrono::milliseconds HALF_TIMEOUT{1100};

    ProcessSSDPThread();
    ProcessSSDPThread(const ProcessSSDPThread&) = delete;
    ProcessSSDPThread& operator=(const ProcessSSDPThread&) = delete;
    // Stops the thread and joins it and its timer (at most one half).
    ~ProcessSSDPThread();

    void start();
    // Any thread. The task is given this thread's stop_flag by its caller.
    void add_task(Task task);
    bool empty() const { return _task_queue.empty(); }
    // Busy: a task is in process, or its time is not yet up.
    bool task_in_process() const { return _task_in_process.is_set() || !stop_flag.is_set(); }
    void stop_thread();
    // Blocks until task_in_process() is false.
    void wait_idle() const;

    // Set at construction; clear while the task's time runs.
    Event stop_flag;

  private:
    void run();
    // The timer thread: sets stop_flag after the time-out or the running half.
    void ssdp_timer_task(std::promise<void>* began);

    std::atomic<bool> _running{true};
    Event _task_in_process;
    TaskQueue _task_queue;
    std::thread _thread;
    std::thread _timer;
};

// The per-address threads of the current search: one search thread and one
// notify thread for every address of every adapter.
class SSDPSearchThread {
  public:
    using ThreadPtr = std::shared_ptr<ProcessSSDPThread>;

    // Appends one pair per address of every adapter, in order. Starts nothing.
    void add_adapters(const std::vector<net::Adapter>& adapters);
    std::size_t size() const;
    // The search thread at `index`; the notify thread at the same index.
    ThreadPtr operator[](std::size_t index) const;
    ThreadPtr notify_thread(std::size_t index) const;

    // Stops every thread (search threads first) and waits until all are idle.
    void stop_all();
    // stop_all, then empties both lists.
    void delete_all();
    // Waits until every thread is idle; stops nothing.
    void wait_all_to_end();
    void start_notify() { _notify_flag = true; }
    // Stops the notify threads without waiting and clears the notify flag.
    void stop_notify();
    // Any thread: a thread is busy, or the search task is still starting them.
    bool in_process() const;

  private:
    struct Lists {
        std::vector<ThreadPtr> threads;
        std::vector<ThreadPtr> notify_threads;
    };
    // A copy to walk without holding the lock; it keeps the threads alive.
    Lists snapshot() const;

    mutable std::mutex _lock;  // guards _threads and notify_threads
    std::vector<ThreadPtr> _threads;
    std::vector<ThreadPtr> notify_threads;
    std::atomic<bool> _notify_flag{false};
};

}  // namespace quorvel
