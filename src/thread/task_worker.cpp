/*
 * Implements the shared worker: the thread runs the derived run(), which takes queued tasks
 * through take_task, and stop_thread ends the wait.
 */
#include "thread/task_worker.h"

#include <exception>
#include <iostream>

#include "util/failure.h"

namespace quorvel {

bool run_reporting_failure(const Task& task, std::string_view what) {
    try {
        task();
        return true;
    } catch (...) {
        // Catching everything keeps a failure from leaving the worker's thread, where it would
        // call std::terminate.
        std::cerr << what << failure_details(std::current_exception()) << std::endl;
        return false;
    }
}

void TaskWorker::start() {
    _thread = std::thread([this] { run(); });
}

void TaskWorker::add_task(Task task) {
    _task_queue.push(std::move(task));
}

void TaskWorker::stop_thread() {
    // Cleared before wake(), so the woken wait_pop sees the stop in its predicate.
    _running = false;
    on_stop();
    _task_queue.wake();
}

void TaskWorker::join() {
    if (_thread.joinable()) _thread.join();
}

std::optional<Task> TaskWorker::take_task() {
    auto task = _task_queue.wait_pop([this] { return !_running.load(); },
                                     [this] { _task_in_process.set(); });
    if (task && !_running) {  // stopped while the task was being taken: drop it
        _task_in_process.clear();
        return std::nullopt;
    }
    return task;
}

}  // namespace quorvel
