#pragma once
// The device table's data side: the ordered device list and the two entry
// points through which discovery adds devices to it. The widgets that draw
// it are in QuorvelTable, which derives from this class.
#include <mutex>
#include <optional>
#include <string>

#include "quorveldevice/quorvel_device.h"
#include "quorveldevice/quorvel_device_list.h"

namespace quorvel {

class QuorvelTableModel {
  public:
    virtual ~QuorvelTableModel() = default;

    // Class-wide, not re-entrant: guards the device_list of every table.
    // Held by the callers of the entry points, by the Search command while it
    // clears the list and by the table refresh while it reads it.
    static std::mutex lock;

    // Adds an SSDP device (device admission). The caller holds `lock`.
    // `uuid` absent means no settings change; the device is the maker's (OUR)
    // when it has a uuid or its other_data announces MIPAS support. A
    // duplicate is dropped silently.
    void add_row_ssdp_item(const std::string& name, const std::string& link,
                           const std::string& ip_address, const std::optional<std::string>& uuid,
                           DeviceProperties other_data, QuorvelDeviceTag tag);
    // Adds a legacy-protocol device named by its address (legacy search). The
    // caller holds `lock`. A duplicate link is dropped silently.
    void add_row_old_item(const std::string& name, const std::string& link, QuorvelDeviceTag tag);

    // Owned by the table; read and changed only under `lock`.
    QuorvelDeviceList device_list;
};

}  // namespace quorvel
