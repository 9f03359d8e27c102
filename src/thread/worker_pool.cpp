#include "thread/worker_pool.h"

#include "thread/task_worker.h"

namespace quorvel {

WorkerPool::WorkerPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    _threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) _threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    stop();
    for (auto& thread : _threads) thread.join();
}

void WorkerPool::add_task(Task task) {
    {
        std::lock_guard lock(_mutex);
        if (_stopping) return;
        _tasks.push_back(std::move(task));
    }
    _changed.notify_one();
}

bool WorkerPool::busy() const {
    std::lock_guard lock(_mutex);
    return _running > 0 || !_tasks.empty();
}

void WorkerPool::stop() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        dropped.swap(_tasks);
    }
    _changed.notify_all();
    // `dropped` releases what the tasks hold here, outside the lock.
}

void WorkerPool::run() {
    while (true) {
        Task task;
        {
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [this] { return _stopping || !_tasks.empty(); });
            if (_stopping) return;
            task = std::move(_tasks.front());
            _tasks.pop_front();
            ++_running;  // under the lock, so busy() never sees the task nowhere
        }
        run_reporting_failure(task, "Unhandled failure in a worker task: ");
        task = nullptr;  // what it holds goes before it counts as done
        std::lock_guard lock(_mutex);
        --_running;
    }
}

}  // namespace quorvel
