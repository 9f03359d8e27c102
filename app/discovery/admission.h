#pragma once
// Device admission: one SSDP record and its sender become one row of the
// device list, with the device's description, its name, its link and the
// UUID a settings change would go to.
#include <array>
#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/ssdp_parser.h"
#include "error_report.h"
#include "net/http_fetch.h"
#include "net/udp_socket.h"
#include "net/xml_flatten.h"
#include "thread/event.h"
#include "util/ordered_map.h"

namespace quorvel {

class DeviceRegistry;

// One of the maker's products that accept the network settings change.
struct SSDPEnhancedDevice {
    std::string_view ssdp_device_name;  // the product token's name (the record's `server`)
    std::string_view
        enhanced_ssdp_support_min_fw;        // lowest firmware that accepts it; empty: every one
    std::string_view enhanced_ssdp_version;  // kept with the row; nothing reads it
};

inline constexpr std::array<SSDPEnhancedDevice, 3> SSDP_ENHANCED_DEVICES{{
    {"Tarvok-M1", "4.7.9", "1.0.0"},
    {"Nimbrel-X4", "1.0.13", "1.0.0"},
    {"Pellix", "6.0.1", "1.0.0"},
}};

// The index of the first enhanced device whose name equals `device_name`
// when both are lower-cased (whole names, nothing trimmed); absent if none.
std::optional<std::size_t> find_ssdp_enhanced_device(std::string_view device_name);

enum class FirmwareCheck { supported, too_old, unreadable };

// Compares dot-separated decimal versions by their first three components.
// `unreadable` when any piece of either is no integer, or a component the
// comparison reaches is missing. An empty `min_fw` accepts every version.
FirmwareCheck check_firmware(std::string_view version, std::string_view min_fw);

// The UUID decision. Absent: the device offers no settings change. Empty: a
// listed product whose firmware is too old or cannot be read. Other text: the
// UUID a settings change goes to (may be "Not provided" for a device that
// announces MIPAS without a USN).
std::optional<std::string> _get_uuid_of_found(const SSDPRecord& data_dict);

// Fetches and flattens the description at `url`. Absent on any failure (bad
// URL, connection, time-out, status outside 2xx, body too large, not UTF-8,
// malformed XML), after writing "Exception for xml_dict <url> <why>" to `out`.
// `cancelled` ends a fetch under way. Any thread.
std::optional<net::FlatXml> parse_upnp_xml(const std::string& url, std::ostream& out = std::cout,
                                           const net::HttpLimits& limits = {},
                                           const std::function<bool()>& cancelled = {});

// What the table shows of a device with a description.
struct DescribedDevice {
    PropertyMap description;  // never holds an absent value
    std::string name;
    std::string link;
};

// Pure. Merges the record into the flattened description, chooses the link
// from presentationURL and the name from friendlyName.
DescribedDevice describe_device(net::FlatXml description, const SSDPRecord& data_dict,
                                const net::Sender& addr);

// The error-report entry of a failed admission, with the record written out
// in key order.
std::string admission_failure_entry(const SSDPRecord& data_dict, const net::Sender& addr,
                                    const std::string& details);

// The whole admission, on the calling (worker) thread: fetch, then add the
// device to `registry` unless `destroy_flag` is set (a set flag also cancels
// the fetch). Never throws: failures go to `report`; fetch failures to `out`.
void admit_device(const SSDPRecord& data_dict, const net::Sender& addr, DeviceRegistry& registry,
                  ErrorReport& report, const Event& destroy_flag, std::ostream& out = std::cout,
                  const net::HttpLimits& limits = {});

}  // namespace quorvel
