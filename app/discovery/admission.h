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
#include "util/property_map.h"
#include "util/text_cut.h"

namespace quorvel {

class DeviceRegistry;
struct Heard;

// One of the maker's products that accept the network settings change.
struct SSDPEnhancedDevice {
    std::string_view ssdp_device_name;  // the product token's name (the record's `server`)
    std::string_view
        enhanced_ssdp_support_min_fw;  // lowest firmware that accepts it; empty: every one
};

inline constexpr std::array<SSDPEnhancedDevice, 3> SSDP_ENHANCED_DEVICES{{
    {"Tarvok-M1", "4.7.9"},
    {"Nimbrel-X4", "1.0.13"},
    {"Pellix", "6.0.1"},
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

// Every property value a device keeps is at most this long (cut, marked
// with CUT_MARK): a description is up to 1 MiB and there may be thousands.
inline constexpr std::size_t MAX_PROPERTY_BYTES = 4096;

// The description entries a device keeps: those the properties dialog can
// show, those the program reads (the name, the link, the UDN that tells
// devices apart, the base of relative links), and the SSDP record's own.
inline constexpr std::array<std::string_view, 12> DESCRIPTION_KEYS{
    "friendlyName", "manufacturer",    "manufacturerURL", "modelDescription",
    "modelName",    "modelNumber",     "modelURL",        "serialNumber",
    "UDN",          "presentationURL", "URLBase",         "ssdp_server"};

// Turns a finished fetch of `url` into the flattened description. Absent on
// any failure (no response, status outside 2xx, not UTF-8, malformed XML),
// after writing "Exception for xml_dict <url> <why>" to `out`.
std::optional<net::FlatXml> parse_upnp_xml(const std::string& url,
                                           const net::HttpResponse& response,
                                           std::ostream& out = std::cout);
// The same line for a description that was not fetched at all.
void report_unread_description(const std::string& url, const std::string& why,
                               std::ostream& out = std::cout);

// What the table shows of a device with a description.
struct DescribedDevice {
    PropertyMap description;  // never holds an absent value
    std::string name;
    std::string link;
};

// Pure. Merges the record into the flattened description, chooses the link
// from presentationURL and the name from friendlyName. Keeps only the
// DESCRIPTION_KEYS entries and the record's, each cut to MAX_PROPERTY_BYTES;
// name and link are cut alike.
DescribedDevice describe_device(net::FlatXml description, const SSDPRecord& data_dict,
                                const net::Sender& addr);

// The record as a device without a description keeps it: values cut to
// MAX_PROPERTY_BYTES.
PropertyMap kept_record(const SSDPRecord& data_dict);

// The error-report entry of a failed admission, with the record written out
// in key order.
std::string admission_failure_entry(const SSDPRecord& data_dict, const net::Sender& addr,
                                    const std::string& details);

// The end of one admission, on the calling (worker) thread: the UUID
// decision, the name and link, and the hand-over to `registry` (with
// `adapter`, the local address the device was found through) unless
// `destroy_flag` is set. `description` absent: the device is listed with its
// record, as one whose description could not be read. Never throws:
// failures go to `report`. `heard`, when given, is the device's presence,
// kept with its row.
void add_new_item(const SSDPRecord& data_dict, const net::Sender& addr, const std::string& adapter,
                  std::optional<net::FlatXml> description, DeviceRegistry& registry,
                  ErrorReport& report, const Event& destroy_flag, const Heard* heard = nullptr);

}  // namespace quorvel
