#pragma once
// Helpers for tests that build the whole application object under Xvfb.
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

// Records every message box instead of showing it, for the test's lifetime.
class BoxRecorder {
  public:
    struct Box {
        tk::BoxIcon icon;
        std::string title;
        std::string message;
        std::string parent;
    };
    BoxRecorder() {
        tk::set_message_box_hook([this](tk::BoxIcon icon, const std::string& title,
                                        const std::string& message, const std::string& parent) {
            std::lock_guard lock(_mutex);
            _boxes.push_back({icon, title, message, parent});
        });
    }
    ~BoxRecorder() { tk::set_message_box_hook(nullptr); }
    std::vector<Box> boxes() const {
        std::lock_guard lock(_mutex);
        return _boxes;
    }

  private:
    mutable std::mutex _mutex;  // guards _boxes
    std::vector<Box> _boxes;
};

// Collects log lines at or above `threshold` for the test's lifetime.
class LogRecorder {
  public:
    explicit LogRecorder(log::Level threshold = log::Level::debug) {
        log::set_threshold(threshold);
        log::set_sink([this](log::Level level, std::string_view text) {
            std::lock_guard lock(_mutex);
            _lines.push_back(std::string(log::level_name(level)) + ": " + std::string(text));
        });
    }
    ~LogRecorder() {
        log::set_sink(nullptr);
        log::set_threshold(log::Level::error);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }

  private:
    mutable std::mutex _mutex;  // guards _lines
    std::vector<std::string> _lines;
};

}  // namespace quorvel::testing
