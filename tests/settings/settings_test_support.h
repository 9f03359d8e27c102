#pragma once
// Helpers for the settings tests that drive real Tk widgets: running the event
// loop until a condition holds, and recording message boxes and log lines.
#include <tcl.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tk/message_box.h"
#include "util/log.h"

namespace quorvel::testing {

// Processes this thread's events until `condition` holds or the deadline passes.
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

struct Box {
    tk::BoxIcon icon;
    std::string title;
    std::string message;
    std::string parent;
};

// Takes the message boxes (GUI thread) and the log lines (any thread) of a
// test instead of showing them, for as long as it lives.
class Recorder {
  public:
    Recorder() {
        tk::set_message_box_hook([this](tk::BoxIcon icon, const std::string& title,
                                        const std::string& message, const std::string& parent) {
            std::lock_guard lock(_mutex);
            _boxes.push_back(Box{icon, title, message, parent});
        });
        log::set_threshold(log::Level::debug);
        log::set_sink([this](log::Level level, std::string_view text) {
            std::lock_guard lock(_mutex);
            _lines.push_back(std::string(log::level_name(level)) + ": " + std::string(text));
        });
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder() {
        tk::set_message_box_hook(nullptr);
        log::set_sink(nullptr);
        log::set_threshold(log::Level::error);
    }
    std::vector<Box> boxes() const {
        std::lock_guard lock(_mutex);
        return _boxes;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }

  private:
    mutable std::mutex _mutex;  // guards _boxes and _lines
    std::vector<Box> _boxes;
    std::vector<std::string> _lines;
};

}  // namespace quorvel::testing
