#pragma once
// The device table. (Its widgets and rows come with the table itself.)
#include <mutex>

namespace quorvel {

class QuorvelTable {
public:
    virtual ~QuorvelTable() = default;
    // Class-wide, not re-entrant: guards the device list of every table.
    static std::mutex lock;
};

}  // namespace quorvel
