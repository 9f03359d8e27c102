/*
 * Implements the pure helpers for one found device: its tag text, its row and the row's map form,
 * its list of addresses, the settings-button decision and whether its link opens. No state is
 * shared; each function reads only its arguments.
 */
#include "quorveldevice/quorvel_device.h"

#include "net/url_reference.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel {
namespace {
// The only mapping of tags to text; tag_value scans it in order.
constexpr std::array<std::pair<QuorvelDeviceTag, std::string_view>, 3> TAG_VALUES{{
    {QuorvelDeviceTag::LOCAL, "local"},
    {QuorvelDeviceTag::NOT_LOCAL, "not_local"},
    {QuorvelDeviceTag::OLD_LOCAL, "old_local"},
}};
}  // namespace

std::string_view tag_value(QuorvelDeviceTag tag) {
    for (const auto& [t, value] : TAG_VALUES) {
        if (t == tag) return value;
    }
    // Reached only for a value outside the table.
    return "";
}

QuorvelDeviceRow::QuorvelDeviceRow(std::string name_, std::optional<QuorvelDeviceType> type_,
                                   DeviceProperties other_data_, std::string link_,
                                   std::string ip_address_, std::optional<std::string> uuid_,
                                   QuorvelDeviceTag tag_, bool legacy_, bool mipas_,
                                   std::string adapter_)
    : name(std::move(name_)),
      type(type_),
      other_data(std::move(other_data_)),
      link(std::move(link_)),
      ip_address(std::move(ip_address_)),
      uuid(std::move(uuid_)),
      tag(tag_),
      legacy(legacy_),
      mipas(mipas_),
      adapter(std::move(adapter_)) {}

QuorvelDeviceDict QuorvelDeviceRow::get_dict() const {
    return {name, type,   other_data, link,    ip_address,    uuid,
            tag,  legacy, mipas,      adapter, ipv6_addresses};
}

std::vector<std::string> all_addresses(const QuorvelDeviceDict& device) {
    std::vector<std::string> out;
    if (device.ip_address.find(':') == std::string::npos) out.push_back(device.ip_address);
    for (const std::string& address : device.ipv6_addresses)
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    return out;
}

RowButtons row_buttons(const std::optional<std::string>& uuid, bool mipas, bool ipv6_only) {
    // The checks run in order, so IPv6-only outranks the empty UUID: uuid "" with ipv6_only gives
    // OUR, "disabled", needs_ipv4 true. Without ipv6_only it gives OUR, "disabled".
    if (!uuid && !mipas) return {QuorvelDeviceType::OTHER, "normal"};
    if (ipv6_only) return {QuorvelDeviceType::OUR, "disabled", true};
    if (uuid && uuid->empty() && !mipas) return {QuorvelDeviceType::OUR, "disabled"};
    return {QuorvelDeviceType::OUR, "normal"};
}

bool link_opens(const QuorvelDeviceRow& device) {
    // A NOT_LOCAL device never opens, whatever its link.
    const bool page_read =
        device.tag == QuorvelDeviceTag::LOCAL || device.tag == QuorvelDeviceTag::OLD_LOCAL;
    // A link to a link-local IPv6 host needs a zone, which no browser opens.
    return page_read && !device.gone && net::is_web_link(device.link) &&
           !links_to_link_local(device.link);
}

}  // namespace quorvel
