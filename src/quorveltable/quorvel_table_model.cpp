/*
 * Turns discovery results into entries of the shared device list and defines the class-wide mutex.
 * An SSDP entry's type comes from its uuid and MIPAS header; a legacy entry carries no type,
 * properties or uuid.
 */
#include "quorveltable/quorvel_table_model.h"

namespace quorvel {

std::mutex QuorvelTableModel::lock;

void QuorvelTableModel::add_row_ssdp_item(const std::string& name, const std::string& link,
                                          const std::string& ip_address,
                                          const std::optional<std::string>& uuid,
                                          DeviceProperties other_data, QuorvelDeviceTag tag) {
    // The empty text is support too: the device sent a MIPAS header without a value.
    const std::string* mipas = other_data ? other_data->find("mipas") : nullptr;
    // A missing "mipas" entry or the text "Not provided" means no support; any other value, ""
    // included, counts as support.
    const bool mipas_support = mipas != nullptr && *mipas != "Not provided";
    const QuorvelDeviceType type =
        uuid || mipas_support ? QuorvelDeviceType::OUR : QuorvelDeviceType::OTHER;
    device_list.add_device(name, type, link, ip_address, std::move(other_data), uuid, tag, false,
                           mipas_support);
}

void QuorvelTableModel::add_row_old_item(const std::string& name, const std::string& link,
                                         QuorvelDeviceTag tag) {
    // The name also fills the address argument, as a legacy device is named by its address.
    device_list.add_device(name, std::nullopt, link, name, nullptr, std::nullopt, tag, true, false);
}

}  // namespace quorvel
