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
    run_loop(false);
}

void AddDeviceThread::run() {
    run_loop(true);
}

void ProcessThread::run_loop(bool one_shot) {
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
        if (one_shot) stop_thread();
    }
    _finished = true;
}

ParseDevicesThread::~ParseDevicesThread() {
    stop_thread();
    std::lock_guard lock(_lock);
    _threads.clear();  // each destructor joins its worker
}

void ParseDevicesThread::add_task(Task task) {
    auto worker = std::make_unique<AddDeviceThread>();
    worker->start();
    worker->add_task(std::move(task));
    std::vector<std::unique_ptr<AddDeviceThread>> ended;
    {
        std::lock_guard lock(_lock);
        // Reap: move the ended workers out, so the busy test stays short and
        // their threads are joined outside the lock.
        for (auto& known : _threads)
            if (known->finished()) ended.push_back(std::move(known));
        std::erase(_threads, nullptr);
        _threads.push_back(std::move(worker));
    }
}

bool ParseDevicesThread::task_in_process() const {
    std::lock_guard lock(_lock);
    for (const auto& worker : _threads)
        if (worker->task_in_process()) return true;
    return false;
}

void ParseDevicesThread::stop_thread() {
    std::lock_guard lock(_lock);
    for (auto& worker : _threads) worker->stop_thread();
}

std::size_t ParseDevicesThread::worker_count() const {
    std::lock_guard lock(_lock);
    return _threads.size();
}

}  // namespace quorvel
