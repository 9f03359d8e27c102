#include "thread/process_thread.h"

namespace quorvel {

ProcessThread::~ProcessThread() {
    stop_thread();
    join();
}

void ProcessThread::run() {
    // Blocks on the queue instead of polling.
    while (std::optional<Task> task = take_task()) {
        const bool done = run_reporting_failure(*task, "Unhandled failure in a worker task: ");
        _task_in_process.clear();
        if (!done) break;
    }
    _finished = true;
}

}  // namespace quorvel
