#pragma once
// The devices found by the current search, de-duplicated and kept in the
// order the table shows them.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorveldevice/quorvel_device.h"
#include "util/ordered_map.h"

namespace quorvel {

// What an adder made of a report.
struct Listing {
    // The list changed: a row was listed, or a listed row took another address.
    bool changed = false;
    // The row the report changed or listed; null when the list did not change.
    DeviceRowPtr row;
    // The report's device was listed already (same UUID, another address):
    // its row grew by the address, or gave way to this one.
    bool known = false;
    explicit operator bool() const { return changed; }
};

// Not thread-safe and takes no lock: DeviceRegistry owns the list and its lock.
class QuorvelDeviceList {
  public:
    // Rows of both sections together never exceed this: a flood of
    // ever-new devices cannot grow the table (and its memory) without end.
    static constexpr std::size_t MAX_ROWS = 4096;

    // Empties all five containers (the start of a new search).
    void clear_all();

    // The two entry points of discovery. An SSDP device is the maker's (OUR)
    // when it has a uuid (absent: no settings change) or its other_data
    // announces MIPAS support; a legacy device is named by its address.
    // Both tell whether the list changed: the device was listed, or (a
    // device found again on another IPv6 address or family) its row gained
    // an address; and the row listed, so that a caller needs no search for
    // it. Other duplicates are dropped.
    // `adapter` is the local address the device was found through.
    Listing add_row_ssdp_item(const std::string& name, const std::string& link,
                              const std::string& ip_address, const std::optional<std::string>& uuid,
                              DeviceProperties other_data, QuorvelDeviceTag tag,
                              const std::string& adapter = {}, const std::string& identity = {});
    Listing add_row_old_item(const std::string& name, const std::string& link, QuorvelDeviceTag tag,
                             const std::string& adapter = {});

    // Makes a row and admits it to its sequence; a device that is already
    // listed is dropped (logged at debug level only).
    Listing add_device(std::string name, std::optional<QuorvelDeviceType> device_type,
                       std::string link, std::string ip_address, DeviceProperties other_data,
                       std::optional<std::string> uuid, QuorvelDeviceTag tag, bool legacy,
                       bool mipas_support = false, std::string adapter = {},
                       std::string identity = {});
    // Admits a made row to its sequence (as add_device does); unchanged when
    // it is a duplicate or the list is full.
    Listing insert_row(QuorvelDeviceRow device);
    // Takes SSDP row `index` out with every key it holds (its name-link key,
    // the address key of each of its addresses, its UUID's entry in the
    // index of merged rows), so that the device may be listed again with
    // other values. Returns the row taken.
    DeviceRowPtr remove_ssdp_device(std::size_t index);
    // Puts `row` in place of SSDP row `index`: a changed copy of it with the
    // same name, link, address and UUID (its keys stay).
    void replace_ssdp_device(std::size_t index, DeviceRowPtr row);

    // Records an SSDP device and returns its 1-based row in ssdp_devices, or
    // absent when the same address and UUID, or the same name and link, are
    // already listed. The row must have a type.
    std::optional<int> add_device_to_ssdp_dict(const QuorvelDeviceRow& device);
    // Records a legacy device and returns its 1-based row in old_devices, or
    // absent when its link is already listed.
    std::optional<int> add_device_to_legacy_dict(const QuorvelDeviceRow& device);

    // SSDP devices in display order: OUR devices, then OTHER devices, each
    // group by the upper-cased name-link key.
    std::vector<DeviceRowPtr> ssdp_devices;
    // Legacy devices in code-point order of their names.
    std::vector<DeviceRowPtr> old_devices;
    // Name-link key (name followed by link) -> type, in order of acceptance.
    OrderedMap<QuorvelDeviceType> ssdp_dict;
    // Names of the accepted legacy devices.
    std::set<std::string> legacy_dict;
    // Address key -> device name: address + UUID part for SSDP devices (also
    // of those the name-link test rejected), the link for legacy devices.
    std::map<std::string, std::string> ip_dict_whole;

  private:
    // A device with a UUID found on a second family, or at a second IPv6
    // address: one row, shown by its best address (IPv4, then a global IPv6
    // address, then a link-local one), that lists every IPv6 address. Absent
    // when `device` is no such case and is to be listed as usual; else
    // what became of it. `device` gets the IPv6 addresses of the row it
    // replaces; `gave_way` is set when that row was taken out for it.
    std::optional<Listing> merge_address(QuorvelDeviceRow& device, const std::string& uuid_key,
                                         bool& gave_way);

    // The row of each UUID whose row may take further addresses.
    std::map<std::string, DeviceRowPtr> _by_uuid;
    // The upper-cased name-link keys of each group, sorted, so that placing a
    // newcomer costs one binary search instead of upper-casing every key.
    std::vector<std::string> _our_keys_upper;
    std::vector<std::string> _other_keys_upper;
};

}  // namespace quorvel
