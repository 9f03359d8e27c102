#pragma once
// Numbers for the names of toolkit things that come and go (widgets, bind
// tags). Tk keeps every distinct widget name and bind tag it has seen until
// the process ends, so a number whose thing is gone is given back and taken
// again before a new one is made: names made anew for every row of every
// search would grow the program for good. GUI thread only.
#include <vector>

namespace quorvel::tk {

class NamePool {
  public:
    // A number given back earlier (the latest), else one never used (from 1).
    unsigned long take() {
        if (_spare.empty()) return ++_count;
        const unsigned long number = _spare.back();
        _spare.pop_back();
        return number;
    }
    // Only once nothing of the toolkit's still bears a name made with it.
    void give_back(unsigned long number) { _spare.push_back(number); }

  private:
    unsigned long _count = 0;
    std::vector<unsigned long> _spare;
};

}  // namespace quorvel::tk
