#pragma once
// When the copies of a request that goes out more than once are due. UDP may
// lose any datagram, so a search is repeated a few times early in its window
// (UDA 1.1: a control point should send its M-SEARCH more than once).
#include <algorithm>
#include <chrono>
#include <optional>

namespace quorvel {

class RepeatSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    // `copies` in all (at least one), the first one at `first`, each further
    // one `interval` after the one before. The first counts as sent.
    RepeatSchedule(int copies, Clock::duration interval, Clock::time_point first)
        : _interval(interval), _first(first), _copies(std::max(copies, 1)) {}

    // True when another copy is due at `now`; it then counts as sent. Call
    // again for a copy that fell due as well (after a long stall).
    bool take_due(Clock::time_point now) {
        const auto next = next_due();
        if (!next || now < *next) return false;
        ++_sent;
        return true;
    }
    // When the next copy is due; absent once every copy was sent.
    std::optional<Clock::time_point> next_due() const {
        if (_sent >= _copies) return std::nullopt;
        return _first + _sent * _interval;
    }
    // When the last copy is due (or was).
    Clock::time_point last_due() const { return _first + (_copies - 1) * _interval; }

  private:
    Clock::duration _interval;
    Clock::time_point _first;
    int _copies;
    int _sent = 1;
};

}  // namespace quorvel
