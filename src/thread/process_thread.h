#pragma once
// Background workers that run the program's network work as queued tasks.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "thread/event.h"
#include "thread/task_queue.h"

namespace quorvel {

// A long-lived worker with a first-in, first-out queue of tasks, run one at
// a time. Owns its thread: the destructor stops it and joins it (after the
// running task, if any, has returned).
class ProcessThread {
  public:
    ProcessThread() = default;
    ProcessThread(const ProcessThread&) = delete;
    ProcessThread& operator=(const ProcessThread&) = delete;
    ~ProcessThread();

    // Starts the thread. Call once.
    void start();
    // Any thread, never blocks. Accepted also after stop_thread (then never run).
    void add_task(Task task);
    template <class F, class... Args>
    void add_task(F&& f, Args&&... args) {
        add_task(Task(std::bind_front(std::forward<F>(f), std::forward<Args>(args)...)));
    }
    // True when no task is queued; a task that is being run is not counted.
    bool empty() const { return _task_queue.empty(); }
    // True from the moment the worker takes a task until it returns.
    bool task_in_process() const { return _task_in_process.is_set(); }
    // Marks the worker to stop and returns at once; a running task runs to its end.
    void stop_thread();
    // True once the worker's thread has left its loop.
    bool finished() const { return _finished.load(); }
    // Waits for the thread to end (after stop_thread, or after its only task).
    void join();

  private:
    // The worker loop: runs tasks until stopped.
    void run();

    std::atomic<bool> _running{true};
    std::atomic<bool> _finished{false};
    Event _task_in_process;
    TaskQueue _task_queue;
    std::thread _thread;
};

}  // namespace quorvel
