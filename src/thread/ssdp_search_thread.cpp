/*
 * Implements the timed search thread and the pool of them, one pair per address. A
 * ProcessSSDPThread takes a single task, clears stop_flag and starts a timer thread that sets
 * stop_flag again at the deadline, or at once when stop_thread sets _cut through on_stop; the task
 * returns when it sees stop_flag set. The pool keeps shared pointers under _lock, and every walk
 * over the threads works on a snapshot copy.
 */
#include "thread/ssdp_search_thread.h"

namespace quorvel {

ProcessSSDPThread::ProcessSSDPThread(std::chrono::milliseconds timeout) : _timeout(timeout) {
    // Set so that a thread that has never taken a task reports idle, since task_in_process() reads
    // a clear stop_flag as time still running.
    stop_flag.set();
}

ProcessSSDPThread::~ProcessSSDPThread() {
    // Stopping first sets _cut, so the timer wakes at once instead of waiting out its deadline;
    // the timer must then be joined, because destroying a joinable std::thread calls
    // std::terminate.
    stop_thread();
    join();
    if (_timer.joinable()) _timer.join();
}

void ProcessSSDPThread::wait_idle() const {
    using namespace std::chrono_literals;
    // Polls in 50 ms steps because being busy depends on two events, and the one that frees the
    // thread may change while the wait is on the other.
    while (task_in_process()) {
        // Both are events: wait on whichever still holds the thread busy.
        if (!stop_flag.is_set())
            stop_flag.wait_for(50ms);
        else
            _task_in_process.wait_clear_for(50ms);
    }
}

void ProcessSSDPThread::run() {
    const std::optional<Task> task = take_task();
    // Absent only after stop_thread; stop_flag then stays set and the thread reports idle.
    if (!task) return;
    // Cleared after take_task has already set _task_in_process, so busy never has a gap, and
    // before the timer exists, so this clear can never undo the timer's set.
    stop_flag.clear();
    // Measured from just before the task; with a 3000 ms time-out, stop_flag is set 3 s after this
    // line.
    const auto deadline = std::chrono::steady_clock::now() + _timeout;
    _timer = std::thread([this, deadline] { ssdp_timer_task(deadline); });
    run_reporting_failure(*task, "Unhandled failure in a search thread task: ");
    _task_in_process.clear();
    // The thread ends here; its timer is left to run out.
}

void ProcessSSDPThread::ssdp_timer_task(std::chrono::steady_clock::time_point deadline) {
    _cut.wait_until(deadline);
    stop_flag.set();
}

// Example: one adapter with two addresses adds two search threads and two notify threads, and
// index i in both lists belongs to the same address.
void SSDPSearchThread::add_adapters(const std::vector<net::Adapter>& adapters,
                                    std::chrono::milliseconds search_timeout,
                                    std::chrono::milliseconds notify_timeout) {
    std::lock_guard lock(_lock);
    for (const auto& adapter : adapters) {
        for (std::size_t i = 0; i < adapter.ips.size(); ++i) {
            _threads.push_back(std::make_shared<ProcessSSDPThread>(search_timeout));
            notify_threads.push_back(std::make_shared<ProcessSSDPThread>(notify_timeout));
        }
    }
}

std::size_t SSDPSearchThread::size() const {
    std::lock_guard lock(_lock);
    return _threads.size();
}

SSDPSearchThread::ThreadPtr SSDPSearchThread::operator[](std::size_t index) const {
    std::lock_guard lock(_lock);
    return _threads.at(index);
}

SSDPSearchThread::ThreadPtr SSDPSearchThread::notify_thread(std::size_t index) const {
    std::lock_guard lock(_lock);
    return notify_threads.at(index);
}

SSDPSearchThread::Lists SSDPSearchThread::snapshot() const {
    std::lock_guard lock(_lock);
    return Lists{_threads, notify_threads};
}

void SSDPSearchThread::stop_all() {
    // Walks a copy so stop_thread and wait_idle run without _lock held, leaving size() and
    // operator[] free for other threads meanwhile.
    const Lists lists = snapshot();
    for (const auto& thread : lists.threads) thread->stop_thread();
    for (const auto& thread : lists.notify_threads) thread->stop_thread();
    wait_all_to_end();
}

void SSDPSearchThread::delete_all() {
    stop_all();
    Lists old;
    {
        std::lock_guard lock(_lock);
        // A caller still holding a pointer from operator[] or a snapshot keeps that thread alive
        // past this swap.
        old.threads.swap(_threads);
        old.notify_threads.swap(notify_threads);
    }
    // `old` releases the threads here, outside the lock; they are idle.
}

void SSDPSearchThread::wait_all_to_end() {
    const Lists lists = snapshot();
    for (const auto& thread : lists.threads) thread->wait_idle();
    for (const auto& thread : lists.notify_threads) thread->wait_idle();
}

bool SSDPSearchThread::in_process() const {
    const Lists lists = snapshot();
    for (const auto& thread : lists.threads)
        if (thread->task_in_process()) return true;
    for (const auto& thread : lists.notify_threads)
        if (thread->task_in_process()) return true;
    // The flag covers the time the search task is still starting pairs, when some threads may not
    // be busy yet.
    return _notify_flag.load();
}

}  // namespace quorvel
