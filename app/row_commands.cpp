// The commands of the window's device rows: a click on a link, the
// information button's properties dialog and the settings button's dialog,
// whose OK hands the change to the finder.
#include "info/prop_dialog.h"
#include "quorvel2.h"
#include "settings/change_settings.h"
#include "settings/mipas_dialog.h"
#include "util/log.h"

namespace quorvel {

void Quorvel2::open_link(const std::optional<std::string>& widget_path) {
    if (widget_path) event = widget_path;
    if (!event) return;
    open_table_link(*root, *event, link_attributes,
                    [this](const std::string& url) { browser.launch(url); });
}

void Quorvel2::view_prop(DeviceProperties properties, std::string link,
                         std::optional<std::string> found_through) {
    const std::optional<std::string> title =
        properties ? prop_dialog_title(*properties) : std::optional<std::string>();
    if (!title) {
        log::debug("No properties for this device");
        return;
    }
    PropDialog dialog(*root, ".", *title, std::move(properties), std::move(link),
                      std::move(found_through), program_dir,
                      [this](const std::string& page) { browser.launch(page); });
    dialog.show();
}

void Quorvel2::change_ip_click(const std::string& name, const std::string& uuid,
                               const std::string& /*link*/) {
    MIPASDialog dialog(*root, CHANGE_SETTINGS_TITLE, name, uuid, "", ".", program_dir);
    if (dialog.result) change_ip_multicast(uuid, *dialog.result);
}

void Quorvel2::change_ip_multicast(const std::string& uuid, const MIPASSettings& settings_dict) {
    finder.start_settings_change(uuid, settings_dict);
    hurry_refresh();
}

}  // namespace quorvel
