#include "quorveldevice/device_registry.h"

namespace quorvel {

void DeviceRegistry::add_row_ssdp_item(const std::string& name, const std::string& link,
                                       const std::string& ip_address,
                                       const std::optional<std::string>& uuid,
                                       DeviceProperties other_data, QuorvelDeviceTag tag,
                                       const std::string& adapter) {
    std::lock_guard lock(_lock);
    if (_list.add_row_ssdp_item(name, link, ip_address, uuid, std::move(other_data), tag, adapter))
        changed();
}

void DeviceRegistry::add_row_old_item(const std::string& name, const std::string& link,
                                      QuorvelDeviceTag tag, const std::string& adapter) {
    std::lock_guard lock(_lock);
    if (_list.add_row_old_item(name, link, tag, adapter)) changed();
}

void DeviceRegistry::clear_all() {
    std::lock_guard lock(_lock);
    _list.clear_all();
    changed();
}

void DeviceRegistry::changed() {
    ++_generation;
    _snapshot.reset();
}

DeviceSnapshotPtr DeviceRegistry::snapshot() const {
    std::lock_guard lock(_lock);
    // Made at most once per change: copying the row pointers is all it costs.
    if (!_snapshot) {
        auto made = std::make_shared<DeviceSnapshot>();
        made->generation = _generation;
        made->ssdp_devices = _list.ssdp_devices;
        made->old_devices = _list.old_devices;
        _snapshot = std::move(made);
    }
    return _snapshot;
}

}  // namespace quorvel
