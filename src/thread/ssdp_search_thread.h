#pragma once
// Timed search threads: each runs one listening task that must end by itself
// after its time-out, and the pool that holds one pair of them per address.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/adapters.h"
#include "thread/event.h"
#include "thread/task_worker.h"

namespace quorvel {

// Runs exactly one task. Just before the task it clears `stop_flag` and starts
// a timer that sets it again when the time-out has passed since the task
// began, or at once when the thread is stopped from outside. The task watches
// `stop_flag` and returns when it is set; it must not clear the flag itself
// (the thread does, before the timer can set it, so a stop can never leave the
// flag clear). A task that returns early leaves the thread busy until its
// time is up.
class ProcessSSDPThread final : public TaskWorker {
  public:
    explicit ProcessSSDPThread(std::chrono::milliseconds timeout);
    // Stops the thread and joins it and its timer (after the task has seen
    // its stop flag).
    ~ProcessSSDPThread() override;

    // add_task: the task is given this thread's stop_flag by its caller.
    // stop_thread: besides what every worker does, a running task has its
    // stop flag set now (the close and a new search must not wait for the
    // rest of its time).

    // Busy: a task is in process, or its time is not yet up.
    bool task_in_process() const { return _task_in_process.is_set() || !stop_flag.is_set(); }
    // Blocks until task_in_process() is false.
    void wait_idle() const;

    // Set at construction; clear while the task's time runs.
    Event stop_flag;

    std::chrono::milliseconds timeout() const { return _timeout; }

  private:
    void run() override;
    void on_stop() override { _cut.set(); }
    // The timer thread: sets stop_flag at `deadline`, or earlier when cut.
    void ssdp_timer_task(std::chrono::steady_clock::time_point deadline);

    const std::chrono::milliseconds _timeout;
    // Set by stop_thread: wakes the timer at once. The thread's own end after
    // its task does not set it, so the task's time still runs out in full.
    Event _cut;
    std::thread _timer;
};

// The per-address threads of the current search: one search thread and one
// notify thread for every address of every adapter.
class SSDPSearchThread {
  public:
    using ThreadPtr = std::shared_ptr<ProcessSSDPThread>;

    // Appends one pair per address of every adapter, in order: search
    // threads whose tasks get `search_timeout`, notify threads whose tasks
    // get `notify_timeout`. Starts nothing.
    void add_adapters(const std::vector<net::Adapter>& adapters,
                      std::chrono::milliseconds search_timeout,
                      std::chrono::milliseconds notify_timeout);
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
    // Clears the notify flag: the search task has started every pair. The
    // notify threads listen on for their own time.
    void stop_notify() { _notify_flag = false; }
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
