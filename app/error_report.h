#pragma once
// The error report: failures collected by the tasks of one search or settings
// change, shown to the operator in one box.
#include <mutex>
#include <string>

namespace quorvel {

class ErrorReport {
  public:
    // Any thread. Appends one entry; entries are separated by one blank line.
    void print_i(const std::string& text) {
        std::lock_guard lock(_mutex);
        if (!_text.empty()) _text += "\n\n";
        _text += text;
    }
    // Any thread. A copy of the whole report.
    std::string copy() const {
        std::lock_guard lock(_mutex);
        return _text;
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _text.clear();
    }

  private:
    mutable std::mutex _mutex;  // guards _text
    std::string _text;
};

}  // namespace quorvel
