#pragma once
// Helpers for the table tests, which drive real widgets under Xvfb.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tk/interp.h"

namespace quorvel::testing {

// Processes events until `condition` holds or the generous deadline passes.
inline bool pump_until(const std::function<bool()>& condition,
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

inline int int_of(const tk::Obj& value) {
    return std::stoi(value.str());
}

// The grid manager's info on `path` as "option value" text, or "" when not gridded.
inline std::string grid_option(tk::Interp& tk, const std::string& path, const std::string& option) {
    if (tk("winfo", "manager", path).str() != "grid") return "";
    const tk::Obj info = tk("grid", "info", path);
    return tk("dict", "get", info, option).str();
}

}  // namespace quorvel::testing
