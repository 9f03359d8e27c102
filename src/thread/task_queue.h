#pragma once
// Unbounded first-in, first-out queue of tasks shared between threads.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace quorvel {

using Task = std::function<void()>;

class TaskQueue {
  public:
    void push(Task task) {
        {
            std::lock_guard lock(_mutex);
            _tasks.push_back(std::move(task));
        }
        _changed.notify_all();
    }
    bool empty() const {
        std::lock_guard lock(_mutex);
        return _tasks.empty();
    }
    // Blocks until a task is queued or `stop()` answers true; takes nothing in
    // the latter case. `on_take` runs under the queue's lock just before the
    // task leaves the queue, so no observer sees the task in neither place.
    // `stop` is tested under the lock too: whoever changes its answer must
    // call wake() afterwards.
    template <class Stop, class OnTake>
    std::optional<Task> wait_pop(Stop stop, OnTake on_take) {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return stop() || !_tasks.empty(); });
        if (stop()) return std::nullopt;
        on_take();
        Task task = std::move(_tasks.front());
        _tasks.pop_front();
        return task;
    }
    void wake() {
        { std::lock_guard lock(_mutex); }
        _changed.notify_all();
    }

  private:
    mutable std::mutex _mutex;  // guards _tasks
    std::condition_variable _changed;
    std::deque<Task> _tasks;
};

}  // namespace quorvel
