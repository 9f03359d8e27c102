#pragma once
// Shared helpers for tests that drive real Tk widgets under Xvfb.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "tk/interp.h"

namespace quorvel::tk::testing {

// Processes events until `condition` holds or the deadline passes.
inline bool pump_until(Interp& /*interp: events are per thread*/, const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Processes events for a while.
inline void pump_for(Interp& interp, std::chrono::milliseconds duration) {
    pump_until(interp, [] { return false; }, duration);
}

}  // namespace quorvel::tk::testing
