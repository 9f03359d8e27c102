#pragma once
// One found device as `quorvel --scan` prints it: what its row in the table
// shows and offers, and what its properties dialog shows.
#include <string>
#include <utility>
#include <vector>

#include "quorveldevice/device_registry.h"
#include "quorveldevice/quorvel_device.h"

namespace quorvel {

struct ScanDevice {
    std::string kind;  // "ssdp" or "legacy"
    std::string name;
    std::string link;
    std::string address;  // the device's address: IPv4, or IPv6 for a device only there
    // A maker's device: the table shows its name in bold (it has a UUID,
    // even the empty one).
    bool maker = false;
    // The UUID a settings change from its row would be addressed to; empty when none.
    std::string uuid;
    // Its row's settings button would be enabled.
    bool settings = false;
    // The local address the device was found through.
    std::string adapter;
    // What its properties dialog shows: key and shown value, in the dialog's
    // order from top to bottom. Empty for a legacy device.
    std::vector<std::pair<std::string, std::string>> properties;
    // Every address it was found at, its IPv4 one first; empty (and not
    // printed) for a device found on IPv4 only, whose list is its address.
    std::vector<std::string> addresses = {};
    bool operator==(const ScanDevice&) const = default;
};

// The device of `row` (an SSDP row unless `row.legacy`). Pure.
ScanDevice scan_device(const QuorvelDeviceRow& row);

// The rows of `snapshot` in the table's order: the SSDP devices, then the
// legacy devices. Pure.
std::vector<DeviceRowPtr> scan_rows(const DeviceSnapshot& snapshot);

}  // namespace quorvel
