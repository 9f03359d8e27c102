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

#include "support/event_loop.h"
#include "tk/message_box.h"
#include "util/log.h"

namespace quorvel::testing {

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
