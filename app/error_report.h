#pragma once
// The error report: failures collected by the tasks of one search or settings
// change, shown to the operator in one box.
#include <cstddef>
#include <mutex>
#include <string>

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
        if (_entries == MAX_ENTRIES) {
            ++_left_out;
            return;
        }
        append(_text, text);
        ++_entries;
    }
    // Any thread. A copy of the whole report; when entries were left out, its
    // last entry says how many ("… and N more problems were left out.").
    std::string copy() const {
        std::lock_guard lock(_mutex);
        if (_left_out == 0) return _text;
        std::string text = _text;
        append(text, "\u2026 and " + std::to_string(_left_out) + " more problems were left out.");
        return text;
    }
    // Any thread. Empties the report and its count of left-out entries.
    void clear() {
        std::lock_guard lock(_mutex);
        _text.clear();
        _entries = 0;
        _left_out = 0;
    }

  private:
    static void append(std::string& report, const std::string& entry) {
        if (!report.empty()) report += "\n\n";
        report += entry;
    }

    mutable std::mutex _mutex;  // guards _text, _entries and _left_out
    std::string _text;
    std::size_t _entries = 0;
    std::size_t _left_out = 0;
};

}  // namespace quorvel
