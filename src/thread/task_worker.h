#pragma once
// What both kinds of worker share: one thread of their own that takes tasks
// from a first-in, first-out queue, the stop request, and the flag that says
// a task is under way.
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "thread/event.h"
#include "thread/task_queue.h"

namespace quorvel {

// Runs `task`; a failure escaping it is written to standard error after
// `what`. False when it failed. Never throws.
bool run_reporting_failure(const Task& task, std::string_view what);

class TaskWorker {
  public:
    TaskWorker(const TaskWorker&) = delete;
    TaskWorker& operator=(const TaskWorker&) = delete;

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
    // Any thread, returns at once: a task not yet taken never runs; a running
    // task runs to its end.
    void stop_thread();

  protected:
    TaskWorker() = default;
    // The derived destructor stops and joins the thread: it runs the derived
    // class's run().
    virtual ~TaskWorker() = default;

    // The thread's body.
    virtual void run() = 0;
    // Called by stop_thread(), before the queue is woken.
    virtual void on_stop() {}
    // Blocks until a task is queued or the worker is stopped (then absent).
    // `_task_in_process` is set under the queue's lock as the task leaves it,
    // so "queued or in process" never has a gap that a close could slip
    // through; a task taken as the stop came is dropped.
    std::optional<Task> take_task();
    // Waits for the thread to end.
    void join();

    // Set from the moment a task is taken until the derived run() clears it.
    Event _task_in_process;

  private:
    std::atomic<bool> _running{true};
    TaskQueue _task_queue;
    std::thread _thread;
};

}  // namespace quorvel
