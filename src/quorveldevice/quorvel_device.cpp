#include "quorveldevice/quorvel_device.h"

#include "net/url_reference.h"

#include <array>
#include <utility>

namespace quorvel {
namespace {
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
    return {name, type, other_data, link, ip_address, uuid, tag, legacy, mipas, adapter};
}

RowButtons row_buttons(const std::optional<std::string>& uuid, bool mipas) {
    if (!uuid && !mipas) return {QuorvelDeviceType::OTHER, "normal"};
    if (uuid && uuid->empty() && !mipas) return {QuorvelDeviceType::OUR, "disabled"};
    return {QuorvelDeviceType::OUR, "normal"};
}

bool link_opens(const QuorvelDeviceRow& device) {
    const bool page_read =
        device.tag == QuorvelDeviceTag::LOCAL || device.tag == QuorvelDeviceTag::OLD_LOCAL;
    return page_read && !device.gone && net::is_web_link(device.link);
}

}  // namespace quorvel
