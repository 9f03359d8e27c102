/*
 * Decides, from the device row alone, the context menu's entries and the clipboard text of each
 * copy action. device_uuid serves both, so "Copy UUID" is listed exactly when copy_text can give a
 * UUID.
 */
#include "export/row_actions.h"

#include "info/open_link.h"
#include "quorveltable/quorvel_table.h"
#include "scan/scan_device.h"
#include "scan/scan_format.h"

namespace quorvel {

namespace {
constexpr const char* NOT_PROVIDED_VALUE = "Not provided";
}  // namespace

std::optional<std::string> device_uuid(const QuorvelDeviceRow& device) {
    // A legacy device has no UUID, whatever its fields hold.
    if (device.legacy) return std::nullopt;
    // The row's own uuid wins over one found among other_data; an empty one counts as none.
    if (device.uuid && !device.uuid->empty()) return device.uuid;
    if (device.other_data) {
        const std::optional<std::string_view> uuid = device.other_data->find("uuid");
        // The placeholder text counts as no UUID.
        if (uuid && !uuid->empty() && *uuid != NOT_PROVIDED_VALUE) return std::string(*uuid);
    }
    return std::nullopt;
}

std::vector<RowMenuEntry> row_menu_entries(const QuorvelDeviceRow& device) {
    std::vector<RowMenuEntry> entries;
    auto add = [&entries](RowAction action, const char* label, bool enabled = true,
                          const char* accelerator = "", bool separator_before = false) {
        entries.push_back({action, label, enabled, accelerator, separator_before});
    };
    add(RowAction::open_page, "Open page", link_opens(device));
    // Greyed for a legacy device: its answer carries no properties to show.
    add(RowAction::properties, "Properties", !device.legacy);
    // The copies form their own group, below a separator.
    add(RowAction::copy_name, "Copy name", true, "", true);
    add(RowAction::copy_link, "Copy link");
    add(RowAction::copy_address, "Copy address");
    if (device_uuid(device)) add(RowAction::copy_uuid, "Copy UUID");
    add(RowAction::copy_row, "Copy row", true, "Ctrl+C");
    // Its accelerator matches the Ctrl+S binding on the main window, which calls the same export
    // action.
    add(RowAction::export_list, "Export list...", true, "Ctrl+S", true);
    return entries;
}

std::optional<std::string> copy_text(const QuorvelDeviceRow& device, RowAction action) {
    switch (action) {
        case RowAction::copy_name:
            return device.name;
        case RowAction::copy_link:
            return device.link;
        case RowAction::copy_address:
            return device.ip_address;
        case RowAction::copy_uuid:
            return device_uuid(device);
        case RowAction::copy_row:
            // Goes through scan_device and csv_record, so the record matches the exported CSV.
            return csv_record(scan_device(device));
        case RowAction::open_page:
        case RowAction::properties:
        case RowAction::export_list:
            // The non-copy actions fall through and give nothing.
            break;
    }
    return std::nullopt;
}

}  // namespace quorvel
