#pragma once
// A thread-safe flag that can be set, cleared, tested and waited for from any
// thread.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvel {

class Event {
  public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set() {
        {
            std::lock_guard lock(_mutex);
            _flag = true;
        }
        _changed.notify_all();
    }
    void clear() {
        {
            std::lock_guard lock(_mutex);
            _flag = false;
        }
        _changed.notify_all();
    }
    bool is_set() const {
        std::lock_guard lock(_mutex);
        return _flag;
    }
    // Returns true when the event was set before the time-out.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [this] { return _flag; });
    }
    // Returns true when the event was set before `deadline`.
    template <class Clock, class Duration>
    bool wait_until(std::chrono::time_point<Clock, Duration> deadline) const {
        std::unique_lock lock(_mutex);
        return _changed.wait_until(lock, deadline, [this] { return _flag; });
    }
    // Returns true when the event was clear before the time-out.
    template <class Rep, class Period>
    bool wait_clear_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [this] { return !_flag; });
    }

  private:
    mutable std::mutex _mutex;  // guards _flag
    mutable std::condition_variable _changed;
    bool _flag = false;
};

}  // namespace quorvel
