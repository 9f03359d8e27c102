#pragma once
// Running the Tk event loop from a test: until a condition holds, or for a while.
#include <tcl.h>

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::testing {

// Processes this thread's events until `condition` holds or the generous
// deadline passes; returns the condition's last answer.
inline bool pump_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Processes events for `duration`.
inline void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

}  // namespace quorvel::testing
