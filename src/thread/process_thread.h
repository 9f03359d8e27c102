#pragma once
// Background workers that run the program's network work as queued tasks.
#include <atomic>

#include "thread/task_worker.h"

namespace quorvel {

// A long-lived worker with a first-in, first-out queue of tasks, run one at
// a time. Owns its thread: the destructor stops it and joins it (after the
// running task, if any, has returned).
class ProcessThread final : public TaskWorker {
  public:
    ProcessThread() = default;
    ~ProcessThread() override;

    // True from the moment the worker takes a task until it returns.
    bool task_in_process() const { return _task_in_process.is_set(); }
    // True once the worker's thread has left its loop.
    bool finished() const { return _finished.load(); }
    // Waits for the thread to end (after stop_thread, or after a task failed).
    using TaskWorker::join;

  private:
    // The worker loop: runs tasks until stopped, or until a task fails.
    void run() override;

    std::atomic<bool> _finished{false};
};

}  // namespace quorvel
