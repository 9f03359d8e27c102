#pragma once
// What a row's context menu offers for a device and what its copies hold,
// decided apart from Tk. Pure.
#include <optional>
#include <string>
#include <vector>

#include "quorveldevice/quorvel_device.h"

namespace quorvel {

enum class RowAction {
    open_page,   // what a click on the row's link does
    properties,  // what the row's information button does
    copy_name,
    copy_link,
    copy_address,  // the device's IPv4 address
    copy_uuid,
    copy_row,     // the row's CSV record, as the export writes it
    export_list,  // the whole list to a file
};

struct RowMenuEntry {
    RowAction action;
    std::string label;
    bool enabled = true;
    std::string accelerator;        // the key that does the same, shown beside the label
    bool separator_before = false;  // a line above the entry
};

// The entries of the context menu of `device`'s row, top to bottom: "Open
// page" (disabled unless the row's link opens), "Properties" (disabled for a
// legacy device), the copies ("Copy UUID" only when the device has a UUID)
// and "Export list...".
std::vector<RowMenuEntry> row_menu_entries(const QuorvelDeviceRow& device);

// The device's UUID: the one a settings change is addressed to, else the one
// its answer or description named (the properties dialog's "UUID"). Nothing
// for a legacy device, or when the device named none.
std::optional<std::string> device_uuid(const QuorvelDeviceRow& device);

// The text a copy action puts on the clipboard, whole (never cut as on
// screen); nothing for the other actions, and for copy_uuid without a UUID.
// copy_row gives the CSV record of the export (and of `quorvel --scan
// --format csv`) without its line end: one quoting for any text, and the
// same guard against spreadsheet formulas.
std::optional<std::string> copy_text(const QuorvelDeviceRow& device, RowAction action);

}  // namespace quorvel
