#pragma once
// The shared types that describe one found device: its type, its tag and its
// row in the device list.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/property_map.h"

namespace quorvel {

// What a field holds that a report or description did not provide.
inline constexpr const char* NOT_PROVIDED_TEXT = "Not provided";

// True when `url` is an http(s) URL whose host is an IPv6 link-local
// literal ("http://[fe80::20]:80/"). Pure.
inline bool links_to_link_local(std::string_view url) {
    const std::size_t start = url.find("://[");
    if (start == std::string_view::npos || start > 5) return false;
    const std::string_view host = url.substr(start + 4, 4);
    return host.size() == 4 && (host[0] == 'f' || host[0] == 'F') &&
           (host[1] == 'e' || host[1] == 'E') && host[2] >= '8' &&
           (host[2] <= '9' || host[2] == 'a' || host[2] == 'b' || host[2] == 'A' || host[2] == 'B');
}

// The maker's devices (OUR) are listed first and may offer a settings change.
enum class QuorvelDeviceType { OUR = 0, OTHER = 1 };

// How a device was found; links of LOCAL and OLD_LOCAL devices open in the browser.
enum class QuorvelDeviceTag {
    LOCAL,      // an SSDP device whose description was read
    NOT_LOCAL,  // an SSDP device whose description could not be read
    OLD_LOCAL,  // a device of the legacy broadcast protocol
};

// The tag's text: "local", "not_local" or "old_local".
std::string_view tag_value(QuorvelDeviceTag tag);

// A device's properties, shared read-only between the admission that built
// them and the row (and any dialog) that shows them.
using DeviceProperties = std::shared_ptr<const PropertyMap>;

// The map form of a row: everything but its row number.
struct QuorvelDeviceDict {
    std::string name;
    std::optional<QuorvelDeviceType> type;  // absent for a legacy device
    DeviceProperties other_data;            // null (absent) for a legacy device
    std::string link;
    std::string ip_address;
    // Absent: no settings change; empty: listed product with too old firmware;
    // other text: the UUID a settings change is addressed to.
    std::optional<std::string> uuid;
    QuorvelDeviceTag tag = QuorvelDeviceTag::LOCAL;
    bool legacy = false;
    bool mipas = false;  // the device announced MIPAS support
    // The local IPv4 address the device was found through; empty when unknown.
    std::string adapter;
    // Every IPv6 address the device was found at (with the UUID of its row).
    std::vector<std::string> ipv6_addresses;
};

// One found device.
class QuorvelDeviceRow {
  public:
    QuorvelDeviceRow(std::string name, std::optional<QuorvelDeviceType> type,
                     DeviceProperties other_data, std::string link, std::string ip_address,
                     std::optional<std::string> uuid, QuorvelDeviceTag tag, bool legacy = false,
                     bool mipas = false, std::string adapter = {});

    // The 1-based position the row was inserted at; 0 until the list admits it.
    // Later insertions before it do not change it.
    void set_row(int row) { _row = row; }
    int get_row() const { return _row; }
    QuorvelDeviceDict get_dict() const;

    std::string name;
    std::optional<QuorvelDeviceType> type;
    DeviceProperties other_data;
    std::string link;
    std::string ip_address;
    std::optional<std::string> uuid;
    QuorvelDeviceTag tag;
    bool legacy;
    bool mipas;
    // The local IPv4 address the device was found through: the search
    // socket's for an answer, the receiving interface's for an announcement,
    // the request socket's for a legacy device. Empty when unknown. No part
    // of the device's identity: the list never compares it.
    std::string adapter;
    // Presence, for SSDP devices found with it: who the device is across its
    // answers and announcements (empty: no presence is kept), whether it has
    // left, and the operator's text for why ("Said goodbye at 10:04:05").
    std::string identity;
    bool gone = false;
    std::string gone_reason;
    // Every IPv6 address the same device (by UUID) was found at, in the
    // order found: a device that answers on IPv4 and IPv6 is one row, shown
    // by its IPv4 address, and these are its others.
    std::vector<std::string> ipv6_addresses;

  private:
    int _row = 0;
};

// Whether the row's link opens in the browser, the one decision for the
// table (which draws exactly these links blue), a click on the link and the
// rows' menu: the device's page could be read (an SSDP device with its
// description, or a legacy device), it has not gone, and its link is a web
// link (http or https with a host). Pure.
bool link_opens(const QuorvelDeviceRow& device);

// Rows are shared read-only once listed: the list, its snapshots and the
// window hold the same row.
using DeviceRowPtr = std::shared_ptr<const QuorvelDeviceRow>;

// What a device's row offers: the type of its action cell and whether its
// settings change is available ("normal") or not ("disabled"). The maker's
// devices (a UUID, even the empty one, or MIPAS support) get a settings
// button; it is unavailable only for the empty UUID without MIPAS support.
// Pure: the table and the command-line scan decide alike.
struct RowButtons {
    QuorvelDeviceType type;
    const char* state;
    // Unavailable because the device was found on IPv6 only: the settings
    // request is IPv4 multicast and cannot reach it.
    bool needs_ipv4 = false;
};
// `ipv6_only`: the device is shown by an IPv6 address (it was found on no
// IPv4 address); a maker's device then has its settings button unavailable.
RowButtons row_buttons(const std::optional<std::string>& uuid, bool mipas, bool ipv6_only = false);
// True when the row is shown by an IPv6 address. Pure.
inline bool shown_by_ipv6(const QuorvelDeviceRow& row) {
    return !row.legacy && row.ip_address.find(':') != std::string::npos;
}

// Every address a device was found at: its IPv4 address first (when it is
// shown by one), then its IPv6 addresses. Pure.
std::vector<std::string> all_addresses(const QuorvelDeviceDict& device);
// Whether `buttons` has a settings button that is available.
inline bool settings_available(const RowButtons& buttons) {
    return buttons.type == QuorvelDeviceType::OUR && std::string_view(buttons.state) == "normal";
}

}  // namespace quorvel
