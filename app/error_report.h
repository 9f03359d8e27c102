#pragma once
// The error report: failures collected by the tasks of one search or settings
// change, shown to the operator in one box.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {

class ErrorReport {
  public:
    // Entries kept. A network can produce failures without end (a flood of
    // malformed answers); past this many only their number is kept.
    static constexpr std::size_t MAX_ENTRIES = 100;

    // Any thread. Appends one entry; entries are separated by one blank line.
    // Beyond MAX_ENTRIES the entry is only counted.
    void print_i(const std::string& text) {
        std::lock_guard lock(_mutex);
        if (_entries.size() == MAX_ENTRIES) {
            ++_left_out;
            return;
        }
        _entries.push_back(text);
    }
    // Any thread. The entries in the order they came; when entries were left
    // out, the last one says how many ("… and N more problems were left out.").
    std::vector<std::string> entries() const {
        std::lock_guard lock(_mutex);
        std::vector<std::string> kept = _entries;
        if (_left_out > 0)
            kept.push_back("\u2026 and " + std::to_string(_left_out) +
                           " more problems were left out.");
        return kept;
    }
    // Any thread. A copy of the whole report: the entries, each but the first
    // after a blank line.
    std::string copy() const {
        std::string text;
        for (const std::string& entry : entries()) {
            if (!text.empty()) text += "\n\n";
            text += entry;
        }
        return text;
    }
    // Any thread. Empties the report and its count of left-out entries.
    void clear() {
        std::lock_guard lock(_mutex);
        _entries.clear();
        _left_out = 0;
    }

  private:
    mutable std::mutex _mutex;  // guards _entries and _left_out
    std::vector<std::string> _entries;
    std::size_t _left_out = 0;
};

}  // namespace quorvel
