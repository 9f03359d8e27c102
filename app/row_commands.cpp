// The commands of the window's device rows: a click on a link, the
// information button's properties dialog, the settings button's dialog,
// whose OK hands the change to the finder, and the export of the list.
#include "export/list_export.h"
#include "info/prop_dialog.h"
#include "quorvel2.h"
#include "settings/change_settings.h"
#include "settings/mipas_dialog.h"
#include "tk/message_box.h"
#include "util/log.h"

namespace quorvel {

void Quorvel2::open_link(const std::optional<std::string>& widget_path) {
    if (widget_path) _rows.event = widget_path;
    if (!_rows.event) return;
    open_table_link(root(), *_rows.event, _rows.link_attributes,
                    [this](const std::string& url) { _rows.browser.launch(url); });
}

void Quorvel2::view_prop(DeviceProperties properties, std::string link,
                         std::optional<std::string> found_through,
                         std::vector<std::string> ipv6_addresses) {
    const std::optional<std::string> title =
        properties ? prop_dialog_title(*properties) : std::optional<std::string>();
    if (!title) {
        log::debug("No properties for this device");
        return;
    }
    PropDialog dialog(
        root(), ".", *title, std::move(properties), std::move(link), std::move(found_through),
        _program_dir, [this](const std::string& page) { _rows.browser.launch(page); },
        std::move(ipv6_addresses));
    dialog.show();
}

void Quorvel2::change_ip_click(const std::string& name, const std::string& uuid,
                               const std::string& /*link*/) {
    MIPASDialog dialog(root(), CHANGE_SETTINGS_TITLE, name, uuid, "", ".", _program_dir);
    if (dialog.result) change_ip_multicast(uuid, *dialog.result);
}

void Quorvel2::change_ip_multicast(const std::string& uuid, const MIPASSettings& settings_dict) {
    _finder.start_settings_change(uuid, settings_dict);
    hurry_refresh();
}

void Quorvel2::export_list() {
    const std::optional<std::string> file =
        _rows.choose_export_file ? _rows.choose_export_file(root(), ".") : std::nullopt;
    if (!file) return;
    // The list as it is now, which may have grown while the dialog was open.
    const DeviceSnapshotPtr snapshot = _finder.registry().snapshot();
    try {
        write_device_list(*file, *snapshot);
    } catch (const std::exception& e) {
        tk::message_box(root(), tk::BoxIcon::error, "Error",
                        "The device list could not be saved.\n\n" + std::string(e.what()), ".");
    }
}

}  // namespace quorvel
