#include "thread/process_thread.h"

#include <iostream>

#include "util/failure.h"

namespace quorvel {

ProcessThread::~ProcessThread() {
    stop_thread();
    join();
}

void ProcessThread::start() {
    _thread = std::thread([this] { run(); });
}

void ProcessThread::add_task(Task task) {
    _task_queue.push(std::move(task));
}

void ProcessThread::stop_thread() {
    _running = false;
    _task_queue.wake();
}

void ProcessThread::join() {
    if (_thread.joinable()) _thread.join();
}

void ProcessThread::run() {
    // Blocks on the queue instead of polling; the in-process flag is set under
    // the queue's lock as the task is taken, so "queued or in process" never
    // has a gap that a close sequence could slip through.
    while (true) {
        auto task = _task_queue.wait_pop([this] { return !_running.load(); },
                                         [this] { _task_in_process.set(); });
        if (!task) break;
        if (!_running) {  // stopped while the task was being taken: drop it
            _task_in_process.clear();
            break;
        }
        try {
            (*task)();
        } catch (...) {
            std::cerr << "Unhandled failure in a worker task: "
                      << failure_details(std::current_exception()) << std::endl;
            _task_in_process.clear();
            break;
        }
        _task_in_process.clear();
    }
    _finished = true;
}

}  // namespace quorvel
