#pragma once
// A fixed number of threads that take tasks from one first-in, first-out
// queue: work that arrives from the network in any amount costs these
// threads, never one thread per piece.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "thread/task_queue.h"

namespace quorvel {

class WorkerPool {
  public:
    // Starts `threads` threads (at least one).
    explicit WorkerPool(std::size_t threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // stop(), then waits for the running tasks and joins every thread.
    ~WorkerPool();

    // Any thread. Queues a task; after stop() it is dropped. A task that
    // throws is reported on standard error; its thread goes on.
    void add_task(Task task);
    // Any thread. True while a task is queued or running.
    bool busy() const;
    // Any thread. Drops every queued task and takes no new ones; running
    // tasks run to their end. Returns at once.
    void stop();

  private:
    void run();

    mutable std::mutex _mutex;  // guards _tasks, _running and _stopping
    std::condition_variable _changed;
    std::deque<Task> _tasks;
    std::size_t _running = 0;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

}  // namespace quorvel
