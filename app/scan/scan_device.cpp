#include "scan/scan_device.h"

#include <algorithm>

#include "info/property_rows.h"

namespace quorvel {

ScanDevice scan_device(const QuorvelDeviceRow& row) {
    ScanDevice device;
    device.kind = row.legacy ? "legacy" : "ssdp";
    device.name = row.name;
    device.link = row.link;
    device.address = row.ip_address;
    device.adapter = row.adapter;
    if (!row.ipv6_addresses.empty()) device.addresses = all_addresses(row.get_dict());
    if (row.legacy) return device;

    device.maker = row.uuid.has_value();
    // The settings button passes this on: a device that offers the change
    // by MIPAS alone has no UUID, and the request then names the empty one.
    device.uuid = row.uuid.value_or("");
    device.settings = settings_available(row_buttons(row.uuid, row.mipas, shown_by_ipv6(row)));
    if (row.other_data) {
        std::vector<ShownProperty> shown = shown_properties(*row.other_data, row.link);
        std::stable_sort(shown.begin(), shown.end(),
                         [](const auto& a, const auto& b) { return a.label->row < b.label->row; });
        for (const ShownProperty& property : shown)
            device.properties.emplace_back(std::string(property.label->key), property.text);
    }
    return device;
}

std::vector<DeviceRowPtr> scan_rows(const DeviceSnapshot& snapshot) {
    std::vector<DeviceRowPtr> rows = snapshot.ssdp_devices;
    rows.insert(rows.end(), snapshot.old_devices.begin(), snapshot.old_devices.end());
    return rows;
}

}  // namespace quorvel
