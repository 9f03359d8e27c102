#include "quorveldevice/quorvel_device_list.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "quorveldevice/unicode_case.h"
#include "util/log.h"

namespace quorvel {
namespace {

// Without a UUID, the description's UDN tells devices at one address apart.
std::string uuid_part(const std::optional<std::string>& uuid, const DeviceProperties& other_data) {
    if (uuid) return *uuid;
    if (!other_data) return "";
    const std::optional<std::string_view> udn = other_data->find("UDN");
    if (!udn) return "";
    return udn->size() > 5 ? std::string(udn->substr(5)) : "";  // the text after "uuid:"
}
std::string uuid_part(const QuorvelDeviceDict& device) {
    return uuid_part(device.uuid, device.other_data);
}
// Straight from the row: no copy of its whole map form.
std::string uuid_part(const QuorvelDeviceRow& row) {
    return uuid_part(row.uuid, row.other_data);
}

// How well an address shows a device: IPv4 best, then a routable IPv6
// address, then a link-local one (no browser opens it).
int address_rank(const std::string& address) {
    if (address.find(':') == std::string::npos) return 0;
    return address.starts_with("fe80:") || address.starts_with("FE80:") ? 2 : 1;
}

const char* type_name(QuorvelDeviceType type) {
    return type == QuorvelDeviceType::OUR ? "OUR" : "OTHER";
}

// Whether two rows' descriptions name the same device. Any device can claim
// a UUID in its answers; one that describes itself otherwise is another
// device and never takes or grows a listed device's row.
bool same_device(const QuorvelDeviceRow& a, const QuorvelDeviceRow& b) {
    static constexpr const char* IDENTITY_KEYS[] = {"friendlyName", "manufacturer", "modelName",
                                                    "serialNumber"};
    const auto value = [](const QuorvelDeviceRow& row,
                          const char* key) -> std::optional<std::string_view> {
        return row.other_data ? row.other_data->find(key) : std::nullopt;
    };
    for (const char* key : IDENTITY_KEYS) {
        if (value(a, key) != value(b, key)) return false;
    }
    return true;
}

}  // namespace

void QuorvelDeviceList::clear_all() {
    ssdp_devices.clear();
    old_devices.clear();
    ssdp_dict = {};
    legacy_dict.clear();
    ip_dict_whole.clear();
    _by_uuid.clear();
    _our_keys_upper.clear();
    _other_keys_upper.clear();
}

Listing QuorvelDeviceList::add_row_ssdp_item(const std::string& name, const std::string& link,
                                             const std::string& ip_address,
                                             const std::optional<std::string>& uuid,
                                             DeviceProperties other_data, QuorvelDeviceTag tag,
                                             const std::string& adapter,
                                             const std::string& identity) {
    // The empty text is support too: the device sent a MIPAS header without a value.
    const std::optional<std::string_view> mipas =
        other_data ? other_data->find("mipas") : std::nullopt;
    const bool mipas_support = mipas && *mipas != NOT_PROVIDED_TEXT;
    const QuorvelDeviceType type =
        uuid || mipas_support ? QuorvelDeviceType::OUR : QuorvelDeviceType::OTHER;
    return add_device(name, type, link, ip_address, std::move(other_data), uuid, tag, false,
                      mipas_support, adapter, identity);
}

Listing QuorvelDeviceList::add_row_old_item(const std::string& name, const std::string& link,
                                            QuorvelDeviceTag tag, const std::string& adapter) {
    return add_device(name, std::nullopt, link, name, nullptr, std::nullopt, tag, true, false,
                      adapter);
}

Listing QuorvelDeviceList::add_device(std::string name,
                                      std::optional<QuorvelDeviceType> device_type,
                                      std::string link, std::string ip_address,
                                      DeviceProperties other_data, std::optional<std::string> uuid,
                                      QuorvelDeviceTag tag, bool legacy, bool mipas_support,
                                      std::string adapter, std::string identity) {
    QuorvelDeviceRow device(std::move(name), device_type, std::move(other_data), std::move(link),
                            std::move(ip_address), std::move(uuid), tag, legacy, mipas_support,
                            std::move(adapter));
    device.identity = std::move(identity);
    return insert_row(std::move(device));
}

Listing QuorvelDeviceList::insert_row(QuorvelDeviceRow device) {
    if (ssdp_devices.size() + old_devices.size() >= MAX_ROWS) {
        log::debug("Device " + device.name + " rejected: the list is full");
        return {};
    }
    if (!device.legacy) {
        const std::string uuid_key = uuid_part(device);
        if (address_rank(device.ip_address) > 0 &&
            std::find(device.ipv6_addresses.begin(), device.ipv6_addresses.end(),
                      device.ip_address) == device.ipv6_addresses.end())
            device.ipv6_addresses.push_back(device.ip_address);
        bool gave_way = false;
        if (!uuid_key.empty())
            if (std::optional<Listing> merged = merge_address(device, uuid_key, gave_way))
                return std::move(*merged);
        const std::optional<int> row = add_device_to_ssdp_dict(device);
        if (!row) return {};
        device.set_row(*row);
        log::debug("Add ssdp device " + device.name + " to row " + std::to_string(*row));
        auto listed = std::make_shared<const QuorvelDeviceRow>(std::move(device));
        if (!uuid_key.empty() && !_by_uuid.contains(uuid_key)) _by_uuid.emplace(uuid_key, listed);
        ssdp_devices.insert(ssdp_devices.begin() + (*row - 1), listed);
        return {true, std::move(listed), gave_way};
    }
    const std::optional<int> row = add_device_to_legacy_dict(device);
    if (!row) return {};
    device.set_row(*row);
    auto listed = std::make_shared<const QuorvelDeviceRow>(std::move(device));
    old_devices.insert(old_devices.begin() + (*row - 1), listed);
    return {true, std::move(listed)};
}

DeviceRowPtr QuorvelDeviceList::remove_ssdp_device(std::size_t index) {
    DeviceRowPtr row = ssdp_devices.at(index);
    ssdp_devices.erase(ssdp_devices.begin() + static_cast<std::ptrdiff_t>(index));
    const QuorvelDeviceDict device = row->get_dict();
    const std::string uuid_key = uuid_part(device);
    // A merged row stands for each of its addresses: a key left behind
    // would refuse the device at that address for the rest of the search.
    ip_dict_whole.erase(device.ip_address + uuid_key);
    for (const std::string& address : row->ipv6_addresses) ip_dict_whole.erase(address + uuid_key);
    // The device's other addresses merge into its next row, if it keeps one
    // (a multi-homed device has a row per IPv4 address).
    if (const auto known = _by_uuid.find(uuid_key);
        known != _by_uuid.end() && known->second == row) {
        const auto next =
            std::find_if(ssdp_devices.begin(), ssdp_devices.end(),
                         [&](const DeviceRowPtr& other) { return uuid_part(*other) == uuid_key; });
        if (next == ssdp_devices.end())
            _by_uuid.erase(known);
        else
            known->second = *next;
    }
    const std::string name_link = device.name + device.link;
    ssdp_dict.erase(name_link);
    std::vector<std::string>& group =
        device.type == QuorvelDeviceType::OUR ? _our_keys_upper : _other_keys_upper;
    const std::string upper = unicode_upper(name_link);
    if (auto at = std::lower_bound(group.begin(), group.end(), upper);
        at != group.end() && *at == upper)
        group.erase(at);
    return row;
}

void QuorvelDeviceList::replace_ssdp_device(std::size_t index, DeviceRowPtr row) {
    DeviceRowPtr& at = ssdp_devices.at(index);
    // A device found at several addresses is known by its row as it is now.
    if (const auto known = _by_uuid.find(uuid_part(*at));
        known != _by_uuid.end() && known->second == at)
        known->second = row;
    at = std::move(row);
}

std::optional<int> QuorvelDeviceList::add_device_to_ssdp_dict(const QuorvelDeviceRow& row) {
    const QuorvelDeviceDict device = row.get_dict();
    if (!device.type) throw std::invalid_argument("SSDP device " + device.name + " has no type");
    const std::string name_link = device.name + device.link;
    const std::string address_key = device.ip_address + uuid_part(device);

    if (auto known = ip_dict_whole.find(address_key); known != ip_dict_whole.end()) {
        log::debug("Device " + device.name + " rejected: address key " + address_key +
                   " belongs to " + known->second);
        return std::nullopt;
    }
    ip_dict_whole.emplace(address_key, device.name);

    if (const QuorvelDeviceType* known = ssdp_dict.find(name_link)) {
        log::debug("Device " + device.name + " rejected: " + name_link + " is listed as " +
                   type_name(*known));
        return std::nullopt;
    }

    // The newcomer's place in a stable sort of its group with itself appended
    // last: after every key that sorts before it or equal to it.
    std::string upper = unicode_upper(name_link);
    const bool ours = *device.type == QuorvelDeviceType::OUR;
    std::vector<std::string>& group = ours ? _our_keys_upper : _other_keys_upper;
    const auto place = std::upper_bound(group.begin(), group.end(), upper);
    int position = static_cast<int>(place - group.begin()) + 1;
    if (!ours) position += static_cast<int>(_our_keys_upper.size());
    group.insert(place, std::move(upper));

    ssdp_dict.set(name_link, *device.type);
    return position;
}

std::optional<Listing> QuorvelDeviceList::merge_address(QuorvelDeviceRow& device,
                                                        const std::string& uuid_key,
                                                        bool& gave_way) {
    const auto known = _by_uuid.find(uuid_key);
    if (known == _by_uuid.end()) return std::nullopt;
    const DeviceRowPtr row = known->second;
    const int rank = address_rank(device.ip_address);
    const int known_rank = address_rank(row->ip_address);
    // A multi-homed IPv4 device keeps a row per address, as always; another
    // device that claims the UUID gets a row of its own.
    if (rank == 0 && known_rank == 0) return std::nullopt;
    if (!same_device(device, *row)) return std::nullopt;
    // Every IPv6 address of the device, the row's first, in the order found.
    std::vector<std::string> addresses = row->ipv6_addresses;
    for (const std::string& address : device.ipv6_addresses)
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    if (rank >= known_rank) {
        // The row stays as it is shown; it lists the new address.
        if (addresses == row->ipv6_addresses) return Listing{};
        auto grown = std::make_shared<QuorvelDeviceRow>(*row);
        grown->ipv6_addresses = std::move(addresses);
        DeviceRowPtr replacement = grown;
        std::replace(ssdp_devices.begin(), ssdp_devices.end(), row, replacement);
        known->second = std::move(replacement);
        // No row was listed for the report: the device's row only grew.
        return Listing{true, known->second, true};
    }
    // The newcomer shows the device better: it takes the row's place in
    // the order its own name and link give it, with the row's addresses.
    device.ipv6_addresses = std::move(addresses);
    // Listed again as the newcomer, under its own keys; the old row's
    // address is among the newcomer's, so its report again merges.
    const auto at = std::find(ssdp_devices.begin(), ssdp_devices.end(), row);
    if (at != ssdp_devices.end())
        remove_ssdp_device(static_cast<std::size_t>(at - ssdp_devices.begin()));
    else
        _by_uuid.erase(known);
    gave_way = true;
    return std::nullopt;
}

std::optional<int> QuorvelDeviceList::add_device_to_legacy_dict(const QuorvelDeviceRow& row) {
    const QuorvelDeviceDict device = row.get_dict();
    if (auto known = ip_dict_whole.find(device.link); known != ip_dict_whole.end()) {
        log::debug("Legacy device " + device.name + " rejected: " + device.link + " belongs to " +
                   known->second);
        return std::nullopt;
    }
    ip_dict_whole.emplace(device.link, device.name);
    const auto inserted = legacy_dict.insert(device.name).first;
    return static_cast<int>(std::distance(legacy_dict.begin(), inserted)) + 1;
}

}  // namespace quorvel
