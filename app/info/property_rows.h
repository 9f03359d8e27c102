#pragma once
// What the properties dialog shows of a device, decided apart from Tk: the
// keys it knows with their captions and grid rows, the title, and each shown
// value with its look. The dialog draws these; `quorvel --scan` prints them.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorveldevice/quorvel_device.h"

namespace quorvel {

struct PropertyLabel {
    std::string_view key;
    std::string_view caption;
    int row;  // grid row in the dialog
};

// The keys the dialog shows, with their captions and grid rows; other keys
// are never shown. Description fields come first, the SSDP facts below a
// separator row.
inline constexpr std::array<PropertyLabel, 17> labels_dict{{
    {"friendlyName", "Friendly name", 0},
    {"manufacturer", "Manufacturer", 1},
    {"manufacturerURL", "Manufacturer URL", 2},
    {"modelDescription", "Model description", 3},
    {"modelName", "Model name", 4},
    {"modelNumber", "Model number", 5},
    {"modelURL", "Model URL", 6},
    {"serialNumber", "Serial number", 7},
    {"UDN", "UDN", 8},
    {"presentationURL", "Presentation URL", 9},
    {"server", "Product", 32},
    {"uuid", "UUID", 34},
    {"version", "Product version", 33},
    {"ssdp_url", "IP", 35},
    {"os", "OS", 30},
    {"os_version", "OS version", 31},
    {"location", "Location", 36},
}};
// The separator row between description fields and SSDP facts; keys from the
// row of "server" on bring it.
inline constexpr int SEPARATOR_ROW = 29;
inline constexpr int FIRST_ROW_BELOW_SEPARATOR = 32;
// The row of the local address the device was found through, below the
// location. It is no property of the device, so no key of labels_dict.
inline constexpr PropertyLabel FOUND_THROUGH_LABEL{"adapter", "Found through", 37};

// The row of the IPv6 addresses a device was found at, below that: they are
// the row's, not the description's.
inline constexpr PropertyLabel IPV6_ADDRESSES_LABEL{"ipv6_addresses", "IPv6 addresses", 38};

// The entry of labels_dict for `key`, or nullptr.
const PropertyLabel* find_property_label(std::string_view key);

// The dialog's title: friendlyName, or ssdp_server when the friendly name is
// "Not provided", or server when either key is missing. Nothing when even
// server is missing: the device has no properties to show. Pure.
std::optional<std::string> prop_dialog_title(const PropertyMap& properties);

// How a value is drawn: plain text, "Not provided" in italics, or a link
// (blue, underlined, opens in the browser): only a value that passes
// net::is_web_link, the check the table's links pass.
enum class PropertyLook { plain, italic, link };

struct ShownProperty {
    const PropertyLabel* label;  // an entry of labels_dict
    std::string text;
    PropertyLook look;
};

// The values the dialog shows for `properties`, in the map's order (the
// screen orders them by their grid rows): only keys of labels_dict, each as
// shown. The presentationURL shows `link` (the row's link, what the table
// opens; the description's value may be relative), a link only when it is a
// web link, or "Not provided" when the description had none ("-"). Pure.
std::vector<ShownProperty> shown_properties(const PropertyMap& properties, const std::string& link);

}  // namespace quorvel
