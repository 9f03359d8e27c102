#pragma once
// Helpers for the table tests, which drive real widgets under Xvfb.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/event_loop.h"
#include "tk/interp.h"

namespace quorvel::testing {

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
